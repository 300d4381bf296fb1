/*
 * Turns the start and end events of a definition's parse into module-type records, which hold the
 * records of their FPGAs. Two pointers carry the parse state: a start element sets
 * currentModuleType or currentFPGA, the matching end element clears it, and children are stored
 * into whatever it points to. A child outside an FPGA, or an FPGA outside a ModuleType, is logged
 * and dropped. The queries read the first record, which fills as elements arrive, so it is
 * complete only after the parse.
 */
#include "ModuleParserDelegate.h"

#include "MacLog.h"

namespace {

// The cast keeps the low 8 bits of the clamped number: 300 is stored as 44 and -1 as 255.
uint8_t Decimal8(const XMLAttributes& attributes, const char* name) {
  return static_cast<uint8_t>(DecimalAttribute(attributes, name));
}

// Keeps the low 16 bits: 65537 is stored as 1.
uint16_t Decimal16(const XMLAttributes& attributes, const char* name) {
  return static_cast<uint16_t>(DecimalAttribute(attributes, name));
}

// The children of an FPGA: each sets every field of its own at once, so a
// repeated element replaces the earlier one's values, absent ones included.
struct FPGAChild {
  const char* name;
  const char* warning;
  void (*store)(FPGA& fpga, const XMLAttributes& attributes);
};

const FPGAChild kFPGAChildren[] = {
    {"Firmware", "Warning!!!: No currentFPGA: Firmware",
     [](FPGA& fpga, const XMLAttributes& attributes) {
       fpga.firmwareInterfaceID = TextAttribute(attributes, "interfaceID");
       fpga.firmwareDeviceID = Decimal8(attributes, "deviceID");
       fpga.firmwareStart = Decimal16(attributes, "start");
     }},
    {"FirmwareRevision", "Warning!!!: No currentFPGA: FirmwareRevision",
     [](FPGA& fpga, const XMLAttributes& attributes) {
       fpga.firmwareRevisionStart = Decimal16(attributes, "start");
       fpga.firmwareRevisionLength = Decimal16(attributes, "length");
     }},
    {"ParamBlock", "Warning!!!: No currentFPGA: ParamBlock",
     [](FPGA& fpga, const XMLAttributes& attributes) {
       fpga.paramBlockID = Decimal8(attributes, "id");
       fpga.paramBlockStart = Decimal16(attributes, "start");
       fpga.paramBlockLength = Decimal16(attributes, "length");
     }},
    {"LookupTableRegister", "Warning!!!: No currentFPGA: LookupTableRegister",
     [](FPGA& fpga, const XMLAttributes& attributes) {
       // Read as hexadecimal, unlike the starts above: "10" gives 16 here.
       fpga.LUTRegisterStart = HexAttribute(attributes, "start");
     }},
    {"LookupTable", "Warning!!!: No currentFPGA: LookupTable",
     [](FPGA& fpga, const XMLAttributes& attributes) {
       fpga.LUTID = Decimal8(attributes, "id");
       fpga.LUTName = TextAttribute(attributes, "name");
       fpga.LUTDeviceID = Decimal8(attributes, "deviceID");
       fpga.LUTStart = HexAttribute(attributes, "start");
       fpga.LUTLength = HexAttribute(attributes, "length");
     }},
};

} // namespace

void ModuleParserDelegate::didStartElement(const QString& name, const XMLAttributes& attributes) {
  if (name == u"FPGA") {
    startFPGA(attributes);
    return;
  }
  if (startFPGAChild(name, attributes)) {
    return;
  }
  if (name == u"ModuleType") {
    startModuleType(attributes);
    return;
  }
  // A Module element passes silently and stores nothing; the elements inside it arrive as events
  // of their own.
  if (name != u"Module") {
    MacLog("Unsupported Element: %s %s", name.toUtf8().constData(),
           DescribeAttributes(attributes).toUtf8().constData());
  }
}

void ModuleParserDelegate::didEndElement(const QString& name) {
  if (name == u"FPGA") {
    if (currentFPGA == nullptr) {
      MacLog("Warning!!!: End of assembly with no Assembly allocated");
    }
    currentFPGA = nullptr;
  } else if (name == u"ModuleType") {
    if (currentModuleType == nullptr) {
      MacLog("Warning!!!: End of module with no Mdule allocated");
    }
    currentModuleType = nullptr;
  }
}

const ModuleType* ModuleParserDelegate::moduleType() const {
  return moduleTypeArray.empty() ? nullptr : moduleTypeArray.front().get();
}

std::optional<QString> ModuleParserDelegate::getModuleVersion() const {
  const ModuleType* first = moduleType();
  return first == nullptr ? std::nullopt : first->version;
}

std::optional<QString> ModuleParserDelegate::getModuleType() const {
  const ModuleType* first = moduleType();
  return first == nullptr ? std::nullopt : first->type;
}

// Points into a record the delegate owns, so it must not outlive the delegate; copies of the
// shared entries may.
const FPGARecords* ModuleParserDelegate::getFPGAArray() const {
  const ModuleType* first = moduleType();
  return first == nullptr ? nullptr : &first->FPGAArray;
}

void ModuleParserDelegate::startFPGA(const XMLAttributes& attributes) {
  auto fpga = std::make_shared<FPGA>();
  fpga->FPGAID = Decimal8(attributes, "id");
  fpga->FPGAName = TextAttribute(attributes, "name");
  fpga->FPGAInterfaceID = TextAttribute(attributes, "interfaceID");
  fpga->FPGADeviceID = Decimal8(attributes, "deviceID");
  if (currentModuleType == nullptr) {
    MacLog("Warning!!!: No Module created");
    // Clearing the pointer makes this element's children warn as well, instead of landing in an
    // earlier FPGA.
    currentFPGA = nullptr;
    return;
  }
  // Taken before the move empties fpga. The record itself stays in place on the heap when the
  // array grows.
  currentFPGA = fpga.get();
  currentModuleType->FPGAArray.push_back(std::move(fpga));
}

void ModuleParserDelegate::startModuleType(const XMLAttributes& attributes) {
  auto moduleType = std::make_unique<ModuleType>();
  moduleType->version = TextAttribute(attributes, "version");
  moduleType->type = TextAttribute(attributes, "type");
  moduleType->fpgaID = Decimal8(attributes, "fpgaID");
  moduleType->addr = Decimal16(attributes, "addr");
  currentModuleType = moduleType.get();
  moduleTypeArray.push_back(std::move(moduleType));
}

bool ModuleParserDelegate::startFPGAChild(const QString& name, const XMLAttributes& attributes) {
  for (const FPGAChild& child : kFPGAChildren) {
    if (name != QLatin1String(child.name)) {
      continue;
    }
    // A known child name counts as handled even with no FPGA open, so it gets its own warning and
    // not "Unsupported Element" too.
    if (currentFPGA == nullptr) {
      MacLog("%s", child.warning);
    } else {
      child.store(*currentFPGA, attributes);
    }
    return true;
  }
  return false;
}
