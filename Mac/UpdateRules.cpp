/*
 * Makes the update's decisions in functions that keep no state of their own; OpenImageFile alone
 * looks at the disk. CountCandidates and NeedsConfiguration both walk the assembly's FPGAs and
 * compare their versions with the converter's definition. NewestReleaseNotShown judges by the same
 * two release texts that it puts into its message. The serial number and place checks compare a
 * ConnectionRecord taken earlier with what a converter shows now.
 */
#include "UpdateRules.h"

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "ControllerRules.h"
#include "MacUtils.h"
#include "cmd_engine.h"

int UpdateErrorOf(int engineResult) {
  static constexpr int kKept[] = {
      kEngineSuccess,           kEngineNotConnected,   kEngineShortRead,     kEngineFailed,
      kEngineImageStreamFailed, kEngineExchangeBroken, kEngineNoBuffer,      kEngineAborted,
      kEngineFPGARefusedFA,     kEngineSerialMismatch, kEngineFPGARefusedF9, kEngineFPGARefusedF8,
  };
  return std::find(std::begin(kKept), std::end(kKept), engineResult) != std::end(kKept)
             ? engineResult
             : kEngineFailed;
}

bool ComponentNeeded(bool updateAll, const CVersion& converter, const CVersion& catalogue) {
  return updateAll || converter != catalogue;
}

CandidateCount CountCandidates(const CModuleType& converter, const CAssembly& assembly,
                               bool updateAll) {
  CandidateCount count;
  if (converter.IsSafeBootRunning()) {
    ++count.count;
  }
  if (ComponentNeeded(updateAll, converter.GetCNCAppVersion(), assembly.GetCNCAppVersion())) {
    ++count.count;
  }
  std::vector<UByte> fpgaIDs;
  assembly.GetFPGAIDList(fpgaIDs);
  for (UByte fpgaID : fpgaIDs) {
    const CFPGAInfo* fpga = converter.GetFPGAInfo(fpgaID);
    if (fpga == nullptr) {
      // Skips the reset of the result at the loop's end. The FPGA adds nothing to the count, and
      // neither do its lookup tables.
      count.undefinedFPGAs.push_back(fpgaID);
      count.result = -42;
      continue;
    }
    const bool need =
        ComponentNeeded(updateAll, fpga->GetVersion(), assembly.GetFPGAVersion(fpgaID));
    count.count += need ? 1 : 0;
    std::vector<UByte> lutIDs;
    fpga->GetLUTIDList(lutIDs);
    // The FPGA's own need stands in for updateAll here: once the FPGA is written, each of its
    // tables counts too, even at an equal version. An FPGA at 1.2 against 1.3 with two matching
    // tables adds 3; at equal versions it adds 0.
    for (UByte lutID : lutIDs) {
      count.count += ComponentNeeded(need, fpga->GetLUT(lutID)->GetVersion(),
                                     assembly.GetLUTVersion(fpgaID, lutID))
                         ? 1
                         : 0;
    }
    count.result = 0;
  }
  return count;
}

bool NeedsConfiguration(const CModuleType& converter, ModuleTypeID desiredType,
                        const CAssembly& assembly, bool cncAppWasUpdated, bool configurationRead) {
  if (converter.GetModuleTypeID() != desiredType || cncAppWasUpdated) {
    return true;
  }
  std::vector<UByte> fpgaIDs;
  assembly.GetFPGAIDList(fpgaIDs);
  for (UByte fpgaID : fpgaIDs) {
    const CFPGAInfo* fpga = converter.GetFPGAInfo(fpgaID);
    // The null test has to come first, as a missing definition has no version to compare.
    if (fpga == nullptr || fpga->GetVersion() != assembly.GetFPGAVersion(fpgaID)) {
      return true;
    }
  }
  // Reached only when type and versions all match; an assembly without FPGAs comes straight here.
  return !configurationRead;
}

QString InstalledReleaseText(const CAssemblies& catalogue, const CModuleType& converter) {
  const CVersion release = catalogue.ValidateReleaseVersion(converter);
  return release.IsSet() ? GetNSString(release.GetVersionStr()) : QStringLiteral("Unknown");
}

QString DesiredReleaseText(const CAssembly* desired) {
  return desired != nullptr ? GetNSString(desired->GetReleaseVersion().GetVersionStr())
                            : QStringLiteral("Unknown");
}

QString NewestReleaseNotShown(const CAssemblies& catalogue, const CModuleType* attached,
                              const CAssembly* desired) {
  if (attached == nullptr) {
    return QString();
  }
  const QString installed = InstalledReleaseText(catalogue, *attached);
  const QString desiredText = DesiredReleaseText(desired);
  if (IsUpToDate(installed, desiredText)) {
    return QString();
  }
  return QStringLiteral("Every component was written, but the converter does not show the "
                        "newest release: it shows %1 (newest: %2).")
      .arg(installed, desiredText);
}

std::optional<ImageFile> OpenImageFile(const QString& resourcePath, const std::wstring& fileName) {
  const std::filesystem::path path =
      QFile::encodeName(resourcePath + "/" + GetNSString(fileName)).toStdString();
  // A folder or a device opens too, but holds no image.
  std::error_code error;
  // The overloads that take an error code do not throw, so a missing file ends in an empty result
  // like any other unusable one.
  if (!std::filesystem::is_regular_file(path, error)) {
    return std::nullopt;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // The upper bound keeps the cast below exact: with a 32-bit unsigned int, a file of
  // 4,294,967,296 bytes would otherwise be handed on with size 0.
  if (error || size == 0 || size > std::numeric_limits<unsigned int>::max()) {
    return std::nullopt;
  }
  ImageFile image;
  image.stream.open(path, std::ios::binary);
  if (!image.stream) {
    return std::nullopt;
  }
  image.size = static_cast<unsigned int>(size);
  // The open stream moves out to the caller, who owns it; it closes when the ImageFile is
  // destroyed.
  return image;
}

bool SerialIdentifies(const std::string& serial) {
  return !serial.empty() && !CCmdEngine::IsUnset(serial);
}

// The loader is asked about first: a connection to it leaves the serial number unread too, and
// would otherwise pass for a failing line.
SerialKnown SerialKnownOf(const CCmdEngine& engine) {
  if (!engine.GetModuleType().IsCNCAppRunning()) {
    return SerialKnown::kNone;
  }
  return engine.IsSerialRead() ? SerialKnown::kRead : SerialKnown::kUnread;
}

bool SerialIdentifies(const ConnectionRecord& record) {
  return record.serialKnown == SerialKnown::kRead && SerialIdentifies(record.serial);
}

bool OldNodeMayBeTaken(const ConnectionRecord& record, const QString& nodeLocationNow) {
  return record.usbLocation.isEmpty() || nodeLocationNow == record.usbLocation;
}

// With no recorded place this is false, where OldNodeMayBeTaken is true. The test for empty is
// needed because two unknown places would compare equal.
bool AtRecordedPlace(const ConnectionRecord& record, const QString& usbLocation) {
  return !record.usbLocation.isEmpty() && usbLocation == record.usbLocation;
}

PlaceProof ProofAtPlace(const ConnectionRecord& record, SerialKnown shownKnown,
                        const std::string& shown) {
  // Comes before the other tests, so a converter in its loader is taken even where a number was
  // recorded.
  if (shownKnown == SerialKnown::kNone || record.serialKnown == SerialKnown::kNone) {
    return PlaceProof::kProved;
  }
  if (shownKnown == SerialKnown::kUnread) {
    return PlaceProof::kNoSerialGiven;
  }
  // An unread record holds an empty serial, which a blank converter's empty text would match;
  // hence the test that the number was read.
  return record.serialKnown == SerialKnown::kRead && shown == record.serial
             ? PlaceProof::kProved
             : PlaceProof::kOtherSerial;
}

bool SameSafeBootConverter(const ConnectionRecord& updated, const ConnectionRecord& now) {
  if (updated.safeBoot != now.safeBoot) {
    return false;
  }
  // One known place is enough to decide by place: known against unknown is a difference and does
  // not fall back to the node.
  if (!updated.usbLocation.isEmpty() || !now.usbLocation.isEmpty()) {
    return updated.usbLocation == now.usbLocation;
  }
  return updated.node == now.node;
}
