/*
 * Builds the record tree of a catalogue from the start and end events of a parse. A Module or
 * Assembly start creates a record and makes it current; the child elements that follow write their
 * attributes into the current assembly, and the matching end clears the pointer. The vectors own
 * the records, while the two current pointers only borrow them. Events out of place are logged and
 * skipped, so the parse goes on.
 */
#include "AssemblyParserDelegate.h"

#include "MacLog.h"

namespace {

// The children of an Assembly: each sets every field of its own at once, so a
// repeated element replaces the earlier one's values, absent ones included.
struct AssemblyChild {
  const char* name;
  const char* warning;
  void (*store)(Assembly& assembly, const XMLAttributes& attributes);
};

// Rows are searched in order by exact name, so a further child element needs only a row here. The
// lambdas capture nothing, which lets them convert to the plain function pointers of `store`.
const AssemblyChild kAssemblyChildren[] = {
    {"Release", "Warning!!!: No currentAssembly: Release",
     [](Assembly& assembly, const XMLAttributes& attributes) {
       assembly.releaseVersion = TextAttribute(attributes, "version");
     }},
    {"ModuleType", "Warning!!!: No currentAssembly: ModuleType",
     [](Assembly& assembly, const XMLAttributes& attributes) {
       assembly.moduleTypeFilename = TextAttribute(attributes, "filename");
     }},
    {"SafeBoot", "Warning!!!: No currentAssembly: SafeBoot",
     [](Assembly& assembly, const XMLAttributes& attributes) {
       assembly.safebootVersion = TextAttribute(attributes, "version");
       assembly.safebootFilename = TextAttribute(attributes, "filename");
     }},
    {"CNCApp", "Warning!!!: No currentAssembly: CNCApp",
     [](Assembly& assembly, const XMLAttributes& attributes) {
       assembly.CNCAppVersion = TextAttribute(attributes, "version");
       assembly.CNCAppFilename = TextAttribute(attributes, "filename");
     }},
    {"FPGA", "Warning!!!: No currentAssembly: FPGA",
     [](Assembly& assembly, const XMLAttributes& attributes) {
       // The record keeps one byte of the id, so only 0 to 255 come through unchanged.
       assembly.FPGAID = static_cast<uint8_t>(DecimalAttribute(attributes, "id"));
       assembly.FPGAVersion = TextAttribute(attributes, "version");
       assembly.FPGAFilename = TextAttribute(attributes, "filename");
     }},
    // The lookup table and the parameter defaults share the FPGA's warning.
    {"LookupTable", "Warning!!!: No currentAssembly: FPGA",
     [](Assembly& assembly, const XMLAttributes& attributes) {
       assembly.LUTID = static_cast<uint8_t>(DecimalAttribute(attributes, "id"));
       assembly.LUTVersion = TextAttribute(attributes, "version");
       assembly.LUTFilename = TextAttribute(attributes, "filename");
     }},
    {"ParameterDefaults", "Warning!!!: No currentAssembly: FPGA",
     [](Assembly& assembly, const XMLAttributes& attributes) {
       assembly.paramDefaultVersion = TextAttribute(attributes, "version");
     }},
};

} // namespace

void AssemblyParserDelegate::didStartElement(const QString& name, const XMLAttributes& attributes) {
  if (name == u"Assembly") {
    startAssembly(attributes);
    return;
  }
  // True also for a known child outside an assembly, which has then logged its own warning and
  // must not be reported as unsupported below.
  if (startAssemblyChild(name, attributes)) {
    return;
  }
  if (name == u"Module") {
    startModule(attributes);
    return;
  }
  if (name != u"Assemblies") {
    MacLog("Unsupported Element: %s %s", name.toUtf8().constData(),
           DescribeAttributes(attributes).toUtf8().constData());
  }
}

void AssemblyParserDelegate::didEndElement(const QString& name) {
  // The ends of child elements need no work, since their start event has stored everything. An
  // assembly refused for want of a module left no current one, so its end logs a second warning
  // here.
  if (name == u"Assembly") {
    if (currentAssembly == nullptr) {
      MacLog("Warning!!!: End of assembly with no Assembly allocated");
    }
    // Without this, a stray child element after the end would overwrite the closed assembly.
    currentAssembly = nullptr;
  } else if (name == u"Module") {
    if (currentModule == nullptr) {
      MacLog("Warning!!!: End of module with no Mdule allocated");
    }
    currentModule = nullptr;
  }
}

const Module* AssemblyParserDelegate::module() const {
  return moduleArray.empty() ? nullptr : moduleArray.front().get();
}

std::optional<QString> AssemblyParserDelegate::getModuleVersion() const {
  const Module* first = module();
  return first == nullptr ? std::nullopt : first->version;
}

std::optional<QString> AssemblyParserDelegate::getModuleType() const {
  const Module* first = module();
  return first == nullptr ? std::nullopt : first->type;
}

// Points into the first module's record, so it is valid only as long as this delegate.
const AssemblyRecords* AssemblyParserDelegate::getAssemblyArray() const {
  const Module* first = module();
  return first == nullptr ? nullptr : &first->assemblyArray;
}

void AssemblyParserDelegate::startAssembly(const XMLAttributes& attributes) {
  auto assembly = std::make_shared<Assembly>();
  assembly->assemblyID = static_cast<uint8_t>(DecimalAttribute(attributes, "id"));
  if (currentModule == nullptr) {
    MacLog("Warning!!!: No Module created");
    // Cleared so that the children of this dropped assembly warn instead of writing into an
    // earlier one.
    currentAssembly = nullptr;
    return;
  }
  // Taken before the move empties `assembly`. The record lives on the heap, so the pointer holds
  // when the vector grows.
  currentAssembly = assembly.get();
  currentModule->assemblyArray.push_back(std::move(assembly));
}

void AssemblyParserDelegate::startModule(const XMLAttributes& attributes) {
  auto module = std::make_unique<Module>();
  module->version = TextAttribute(attributes, "version");
  module->type = TextAttribute(attributes, "type");
  // Growth of `moduleArray` moves only the owning pointers, never the Module itself, so this stays
  // valid.
  currentModule = module.get();
  moduleArray.push_back(std::move(module));
}

bool AssemblyParserDelegate::startAssemblyChild(const QString& name,
                                                const XMLAttributes& attributes) {
  for (const AssemblyChild& child : kAssemblyChildren) {
    if (name != QLatin1String(child.name)) {
      continue;
    }
    if (currentAssembly == nullptr) {
      MacLog("%s", child.warning);
    } else {
      child.store(*currentAssembly, attributes);
    }
    return true;
  }
  return false;
}
