#pragma once

// The release update's decisions, which need no window: what counts as a
// component to write, when the module type is configured, how engine results
// are recorded, and how image files are taken from the resources folder.

#include <QString>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "assembly.h"
#include "module_type.h"

// The engine results that the chain records as they are; any other, positive
// ones too, is recorded as -11.
int UpdateErrorOf(int engineResult);

// A component is written when every component is, or when the converter's
// version differs from the catalogue's.
bool ComponentNeeded(bool updateAll, const CVersion& converter, const CVersion& catalogue);

// The components a run writes: the safe-boot loader while it runs (which
// only enlarges the count), the application firmware, and each of the
// assembly's FPGAs with the converter's lookup tables of it. Lookup tables
// come from the converter's definition, FPGAs from the catalogue.
struct CandidateCount {
  unsigned int count = 0;
  // -42 when the last FPGA of the assembly has no definition on the
  // converter, else 0.
  int result = 0;
  // The FPGAs of the assembly that the converter has no definition of.
  std::vector<UByte> undefinedFPGAs;
};
CandidateCount CountCandidates(const CModuleType& converter, const CAssembly& assembly,
                               bool updateAll);

// The module type is configured when the converter's type differs from the
// desired one, after an application firmware write, when it lacks one of the
// assembly's FPGAs or holds another version of one, or when its
// configuration was not read at connection.
bool NeedsConfiguration(const CModuleType& converter, ModuleTypeID desiredType,
                        const CAssembly& assembly, bool cncAppWasUpdated, bool configurationRead);

// The update pane's release texts: the release that the catalogue proves
// the converter holds ("Unknown" where it lists none that the converter's
// versions match), and the desired one ("Unknown" without one).
QString InstalledReleaseText(const CAssemblies& catalogue, const CModuleType& converter);
QString DesiredReleaseText(const CAssembly* desired);

// An update in which no step failed has still not done its work when the
// converter, as the engine holds it now, is not up to date by the update
// pane's texts: an image may carry another version than the catalogue
// names, or a version read back may differ. What the stop sheet says then;
// empty when the converter shows the newest release, or when none is
// attached (the pane then shows neither text).
QString NewestReleaseNotShown(const CAssemblies& catalogue, const CModuleType* attached,
                              const CAssembly* desired);

// What a connection learnt of the converter's serial number: the number it
// read (written, or blank: empty or eight unset bytes), that it could not
// read one (a failing line: the number is unknown, never empty), or that the
// converter runs its safe-boot loader, which gives none.
enum class SerialKnown { kRead, kUnread, kNone };

class CCmdEngine;
// What the engine learnt of the serial number of the converter it reached
// last.
SerialKnown SerialKnownOf(const CCmdEngine& engine);

// Which converter a connection reached, as it was recorded then: the node
// it opened, that node's place on the USB bus (empty when unknown) and what
// it learnt of the serial number (`serial` holds the number when it was
// read, and is empty otherwise), and the version of its safe-boot loader,
// which Setwell never writes. What later acts on "the connected converter"
// acts on this, never on what the window shows.
struct ConnectionRecord {
  // Which of the window's connections it was, counted from 1: converters
  // that look alike (at one place, without serial numbers) under one node
  // name are still told apart.
  std::uint64_t sequence = 0;
  QString node{};
  QString usbLocation{};
  SerialKnown serialKnown = SerialKnown::kNone;
  std::string serial{};
  CVersion safeBoot = CVersion::GetNullVersion();

  bool operator==(const ConnectionRecord&) const = default;
};

// A serial number tells one converter from every other only when it was
// read and was ever written; a converter without one is looked for only
// where it was.
bool SerialIdentifies(const std::string& serial);
bool SerialIdentifies(const ConnectionRecord& record);

// Node names are handed out again: after a restart another converter may
// hold the recorded node. It is the recorded converter's only while it sits
// at the recorded place, where that place is known.
bool OldNodeMayBeTaken(const ConnectionRecord& record, const QString& nodeLocationNow);

// A port at the recorded place on the USB bus, which must be known.
bool AtRecordedPlace(const ConnectionRecord& record, const QString& usbLocation);

// What a converter that answered at the recorded place proves by what it
// showed of its serial number. One in its safe-boot loader gives none and
// is taken, and so is any one where none was recorded; otherwise it must
// show the recorded number again. A number that was never read is shown by
// no converter: a record that lacks it proves no converter that gives one.
enum class PlaceProof { kProved, kOtherSerial, kNoSerialGiven };
PlaceProof ProofAtPlace(const ConnectionRecord& record, SerialKnown shownKnown,
                        const std::string& shown);

// A converter in its safe-boot loader gives no serial number and no model:
// it counts as the one an update ran on only at the same place on the bus,
// where a place was known, and else only on the same node, and only with
// the same loader version, which tells some converters of another model
// plugged in there apart.
bool SameSafeBootConverter(const ConnectionRecord& updated, const ConnectionRecord& now);

// An image file of the resources folder, open for reading: a regular file of
// at least one byte. Anything else is no image and is never handed on.
struct ImageFile {
  std::ifstream stream;
  unsigned int size = 0;
};
std::optional<ImageFile> OpenImageFile(const QString& resourcePath, const std::wstring& fileName);
