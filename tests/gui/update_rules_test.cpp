#include <gtest/gtest.h>

#include <QFile>

#include <climits>
#include <filesystem>
#include <string>

#include "ControllerRules.h"
#include "MacAssemblyXML.h"
#include "MacModuleTypeXML.h"
#include "MacUtils.h"
#include "UpdateRules.h"
#include "cmd_engine.h"
#include "temp_tree.h"

namespace {

const QString kResources = QStringLiteral(SETWELL_TEST_RESOURCES);

TEST(UpdateErrors, KnownFailuresAreKeptAndTheRestBecomeMinusEleven) {
  for (int kept : {0, -7, -10, -11, -12, -13, -14, -17, -19, -23, -25, -26}) {
    EXPECT_EQ(UpdateErrorOf(kept), kept);
  }
  // The mapping goes by listed value and not by sign or range: -18 lies between the kept -17 and
  // -19 and still becomes -11, as do positive codes and INT_MIN.
  for (int other : {-1, -2, -6, -9, -18, -20, -21, -22, -24, 5, 1, INT_MIN}) {
    EXPECT_EQ(UpdateErrorOf(other), -11) << other;
  }
}

// The fixture's QIVO-3G definition (one FPGA, one lookup table) and its
// catalogue's newest release (CNCApp 1.5, FPGA 2.1, table 1.1), with the
// converter's versions set by each case.
class CandidateRules : public testing::Test {
protected:
  void SetUp() override {
    MacModuleTypeXML definition(kResources);
    converter.LoadModuleTypeDefinition(definition, L"modules/qivo-3g-test.xml");
    ASSERT_TRUE(converter.IsValidFPGA(0));
    MacAssembliesXML reader;
    ASSERT_TRUE(reader.load(L"", GetWideChar(kResources + "/types/qivo-3g/assembly.xml")));
    catalogue.LoadDefinitions(reader);
    newest = catalogue.GetAssembly();
    ASSERT_NE(newest, nullptr);
  }

  // Safe-boot and application versions and which of them runs, as the
  // converter reports them.
  void Runs(bool safeBoot, UByte cncMajor, UByte cncMinor) {
    // Bytes two and three, counted from zero, carry the application version and the last byte is 0
    // while the loader runs. Runs(false, 1, 4) streams 1, 0, 1, 4, 1.
    const unsigned char info[] = {1, 0, cncMajor, cncMinor,
                                  static_cast<unsigned char>(safeBoot ? 0 : 1)};
    converter.StreamIn(info, sizeof info);
  }
  void Holds(const CVersion& fpga, const CVersion& table) {
    converter.GetFPGAInfo(0)->GetVersion() = fpga;
    converter.GetFPGAInfo(0)->GetLUT(0)->GetVersion() = table;
  }

  CModuleType converter;
  CAssemblies catalogue;
  const CAssembly* newest = nullptr;
};

struct CountCase {
  const char* name;
  bool safeBoot;
  CVersion cncApp, fpga, table;
  bool all;
  unsigned int count;
};

TEST_F(CandidateRules, CountsWhatDiffers) {
  // An older FPGA adds two, because its table is counted with it even when the table version
  // matches. With the application and table also old the count is 3, not 4, so the table is not
  // counted twice. The running loader then adds one more and gives 4.
  const CountCase cases[] = {
      {"current", false, {1, 5}, {2, 1}, {1, 1}, false, 0},
      {"all of a current one", false, {1, 5}, {2, 1}, {1, 1}, true, 3},
      {"application only", false, {1, 4}, {2, 1}, {1, 1}, false, 1},
      {"table only", false, {1, 5}, {2, 1}, {1, 0}, false, 1},
      {"an FPGA takes its tables", false, {1, 5}, {2, 0}, {1, 1}, false, 2},
      {"everything", false, {1, 4}, {2, 0}, {1, 0}, false, 3},
      {"the loader counts while it runs", true, {1, 4}, {2, 0}, {1, 0}, false, 4},
      {"an unread table differs", false, {1, 5}, {2, 1}, CVersion::GetNullVersion(), false, 1},
  };
  // Runs and Holds together overwrite every version a row names, so no row depends on the one
  // before it.
  for (const CountCase& c : cases) {
    Runs(c.safeBoot, c.cncApp.GetMajorVersion(), c.cncApp.GetMinorVersion());
    Holds(c.fpga, c.table);
    const CandidateCount counted = CountCandidates(converter, *newest, c.all);
    EXPECT_EQ(counted.count, c.count) << c.name;
    EXPECT_EQ(counted.result, 0) << c.name;
    EXPECT_TRUE(counted.undefinedFPGAs.empty()) << c.name;
  }
}

TEST_F(CandidateRules, AnFPGAWithoutDefinitionIsNamedAndNotCounted) {
  // No definition is loaded here, so there is no FPGA 0 to compare. The one component counted is
  // the application, 1.4 against the release's 1.5.
  CModuleType empty;
  const unsigned char info[] = {1, 0, 1, 4, 1};
  empty.StreamIn(info, sizeof info);
  const CandidateCount counted = CountCandidates(empty, *newest, false);
  EXPECT_EQ(counted.count, 1u);
  EXPECT_EQ(counted.result, -42);
  EXPECT_EQ(counted.undefinedFPGAs, std::vector<UByte>{0});
}

struct ConfigureCase {
  const char* name;
  ModuleTypeID converterType;
  CVersion fpga;
  bool cncAppWritten;
  bool configurationRead;
  bool configure;
};

TEST_F(CandidateRules, ConfiguresWhenTypeApplicationFPGAOrConfigurationCallForIt) {
  // Each later row changes exactly one input of the first row, so each condition is shown to be
  // enough by itself.
  const ConfigureCase cases[] = {
      {"nothing calls for it", kModuleTypeQIVO3G, {2, 1}, false, true, false},
      {"another type", kModuleTypeKEMB, {2, 1}, false, true, true},
      {"a new application", kModuleTypeQIVO3G, {2, 1}, true, true, true},
      {"another FPGA version", kModuleTypeQIVO3G, {2, 0}, false, true, true},
      {"an unread configuration", kModuleTypeQIVO3G, {2, 1}, false, false, true},
  };
  for (const ConfigureCase& c : cases) {
    converter.SetModuleTypeID(c.converterType);
    Holds(c.fpga, {1, 1});
    EXPECT_EQ(NeedsConfiguration(converter, kModuleTypeQIVO3G, *newest, c.cncAppWritten,
                                 c.configurationRead),
              c.configure)
        << c.name;
  }
}

TEST_F(CandidateRules, ConfiguresAConverterThatLacksAnFPGA) {
  // The type matches, no application was written and the configuration was read, which leaves the
  // absent FPGA as the only reason to configure.
  CModuleType empty;
  empty.SetModuleTypeID(kModuleTypeQIVO3G);
  EXPECT_TRUE(NeedsConfiguration(empty, kModuleTypeQIVO3G, *newest, false, true));
}

// After an update in which no step failed, what the converter shows of its
// release as the update pane would: only the newest one counts as success.
struct ShownReleaseCase {
  const char* name;
  CVersion release, cncApp, fpga, table;
  const char* installed; // the update pane's text
  bool succeeded;
};

TEST_F(CandidateRules, AnUpdateSucceedsOnlyWhereTheConverterShowsTheNewestRelease) {
  const CVersion unset = CVersion::GetNullVersion();
  const ShownReleaseCase cases[] = {
      {"the newest release", {1, 1}, {1, 5}, {2, 1}, {1, 1}, "1.1", true},
      {"the older release", {1, 0}, {1, 4}, {2, 0}, {1, 0}, "1.0", false},
      {"an FPGA image that kept the older version",
       {1, 1},
       {1, 5},
       {2, 0},
       {1, 1},
       "Unknown",
       false},
      {"an application that reads back another version",
       {1, 1},
       {1, 6},
       {2, 1},
       {1, 1},
       "Unknown",
       false},
      {"the newest versions under the older number",
       {1, 0},
       {1, 5},
       {2, 1},
       {1, 1},
       "Unknown",
       false},
      {"a release the catalogue does not list", {2, 0}, {1, 5}, {2, 1}, {1, 1}, "2.0", false},
      {"no release written", unset, {1, 5}, {2, 1}, {1, 1}, "Unknown", false},
  };
  EXPECT_EQ(DesiredReleaseText(newest), "1.1");
  for (const ShownReleaseCase& c : cases) {
    converter.SetReleaseVersion(c.release.GetMajorVersion(), c.release.GetMinorVersion());
    Runs(false, c.cncApp.GetMajorVersion(), c.cncApp.GetMinorVersion());
    Holds(c.fpga, c.table);
    EXPECT_EQ(InstalledReleaseText(catalogue, converter), c.installed) << c.name;
    const QString told = c.succeeded
                             ? QString()
                             : QStringLiteral("Every component was written, but the converter "
                                              "does not show the newest release: it shows %1 "
                                              "(newest: 1.1).")
                                   .arg(c.installed);
    EXPECT_EQ(NewestReleaseNotShown(catalogue, &converter, newest), told) << c.name;
  }
  // A converter no longer attached shows no release, and the pane no
  // desired one either.
  EXPECT_EQ(NewestReleaseNotShown(catalogue, nullptr, newest), "");
  EXPECT_EQ(DesiredReleaseText(nullptr), "Unknown");
}

TEST(ImageFiles, OnlyARegularFileWithBytesIsAnImage) {
  TempTree tree;
  tree.write("fw/image.bin", "IMAGE");
  tree.write("fw/empty.bin", "");
  std::filesystem::create_directories(tree.root() / "fw/folder.bin");
  const QString root = QFile::decodeName(tree.root().c_str());
  std::optional<ImageFile> image = OpenImageFile(root, L"fw/image.bin");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size, 5u);
  // The stream has to stand at its first byte after the size was taken, or fewer than five
  // characters would come out.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(image->stream), {}), "IMAGE");
  for (const wchar_t* none : {L"fw/empty.bin", L"fw/folder.bin", L"fw/missing.bin", L"", L"fw"}) {
    EXPECT_FALSE(OpenImageFile(root, none)) << QString::fromWCharArray(none).toStdString();
  }
  // This one exists and yields bytes without end, but it is a character device and not a regular
  // file.
  EXPECT_FALSE(OpenImageFile("/dev", L"zero"));
}

TEST(ModuleNames, TheConverterKeepsEightBytesAndNoHalfCharacter) {
  // The cut is made on UTF-8 bytes. Three euro signs take nine bytes, and cutting at eight would
  // split the third, so two are kept and the result has six bytes.
  const std::pair<QString, std::string> cases[] = {
      {"Studio A", "Studio A"},
      {"Studio B2", "Studio B"},
      {"", ""},
      {QString::fromUtf8("Studio \xC3\x84"), "Studio "},       // Ä would take bytes 8 and 9
      {QString::fromUtf8("Caf\xC3\xA9 12"), "Caf\xC3\xA9 12"}, // é fits whole
      {QString::fromUtf8("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"), "\xE2\x82\xAC\xE2\x82\xAC"},
  };
  for (const auto& [name, kept] : cases) {
    EXPECT_EQ(ModuleNameBytes(name), kept) << name.toStdString();
  }
}

TEST(PeekResults, EachFailureHasItsText) {
  const std::pair<int, const char*> cases[] = {
      {kEngineExchangeBroken, "Connection broken. Peek cancelled"},
      {kEngineBadInterface, "Bad interface specified. Peek cancelled"},
      {kEngineShortRead, "Connection timed out. Peek cancelled"},
      {kEngineFailed, "Unknown error. Peek cancelled"},
      {-1, "Unknown error. Peek cancelled"},
  };
  for (const auto& [result, text] : cases) {
    EXPECT_EQ(PeekFailureText(result), text) << result;
  }
}

// Where the restarted converter may be taken from: its old node while that
// is at the recorded place (or the place was never known), and another node
// only at the recorded place, which must be known.
struct PlaceCase {
  const char* recorded; // the place the connection recorded
  const char* now;      // where a node sits now
  bool oldNode;         // the old node may be taken
  bool atPlace;         // another node counts as at the recorded place
};

TEST(ReconnectionPlaces, AreProvedAgainstTheRecordedPlace) {
  const PlaceCase cases[] = {
      {"1-3", "1-3", true, true}, {"1-3", "1-5", false, false}, {"1-3", "", false, false},
      {"", "1-3", true, false},   {"", "", true, false},
  };
  for (const PlaceCase& c : cases) {
    const ConnectionRecord record{.node = "/dev/ttyUSB1", .usbLocation = c.recorded};
    EXPECT_EQ(OldNodeMayBeTaken(record, c.now), c.oldNode) << c.recorded << " / " << c.now;
    EXPECT_EQ(AtRecordedPlace(record, c.now), c.atPlace) << c.recorded << " / " << c.now;
  }
}

TEST(ReconnectionSerials, OnlyAWrittenSerialNumberTellsAConverter) {
  EXPECT_TRUE(SerialIdentifies("SER00042"));
  EXPECT_FALSE(SerialIdentifies(""));
  EXPECT_FALSE(SerialIdentifies(std::string(8, '\xFF')));
}

// A record tells a converter only by a written number that it read: one
// that could not be read, or that a safe-boot loader did not give, tells
// none, whatever the text left in it.
TEST(ReconnectionSerials, ARecordIdentifiesOnlyByAWrittenNumberItRead) {
  const auto record = [](SerialKnown known, const char* serial) {
    return ConnectionRecord{.node = "/dev/ttyUSB1", .serialKnown = known, .serial = serial};
  };
  EXPECT_TRUE(SerialIdentifies(record(SerialKnown::kRead, "SER00042")));
  EXPECT_FALSE(SerialIdentifies(record(SerialKnown::kRead, "")));
  EXPECT_FALSE(SerialIdentifies(record(SerialKnown::kRead, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF")));
  EXPECT_FALSE(SerialIdentifies(record(SerialKnown::kUnread, "SER00042")));
  EXPECT_FALSE(SerialIdentifies(record(SerialKnown::kNone, "SER00042")));
}

// What a converter that answered at the recorded place proves: the recorded
// number shown again, or no number given by a safe-boot loader, or nothing
// recorded to compare with. A read that failed proves nothing, and another
// number, a blank one too, is another converter.
struct ProofCase {
  SerialKnown recorded;
  const char* recordedSerial;
  SerialKnown shown;
  const char* shownSerial;
  PlaceProof proof;
};

TEST(ReconnectionSerials, AConverterAtThePlaceMustNotShowAnotherNumber) {
  using enum SerialKnown;
  const std::string unset(8, '\xFF');
  const ProofCase cases[] = {
      {kRead, "SER00042", kRead, "SER00042", PlaceProof::kProved},
      {kRead, "SER00042", kRead, "SER00077", PlaceProof::kOtherSerial},
      {kRead, "SER00042", kRead, "", PlaceProof::kOtherSerial},
      {kRead, "SER00042", kUnread, "", PlaceProof::kNoSerialGiven},
      {kRead, "SER00042", kNone, "", PlaceProof::kProved},
      {kRead, "", kRead, "", PlaceProof::kProved},
      {kRead, "", kRead, "SER00077", PlaceProof::kOtherSerial},
      {kRead, unset.c_str(), kRead, unset.c_str(), PlaceProof::kProved},
      {kRead, unset.c_str(), kRead, "", PlaceProof::kOtherSerial},
      {kRead, "", kUnread, "", PlaceProof::kNoSerialGiven},
      {kNone, "", kRead, "SER00077", PlaceProof::kProved},
      {kNone, "", kUnread, "", PlaceProof::kProved},
      {kUnread, "", kRead, "", PlaceProof::kOtherSerial},
      {kUnread, "", kRead, "SER00077", PlaceProof::kOtherSerial},
      {kUnread, "", kNone, "", PlaceProof::kProved},
  };
  for (const ProofCase& c : cases) {
    const ConnectionRecord record{
        .node = "/dev/ttyUSB1", .serialKnown = c.recorded, .serial = c.recordedSerial};
    EXPECT_EQ(ProofAtPlace(record, c.shown, c.shownSerial), c.proof)
        << int(c.recorded) << " " << c.recordedSerial << " / " << int(c.shown) << " "
        << c.shownSerial;
  }
}

// A converter in its safe-boot loader is the one an update ran on only at
// the same place, where one was known, and else on the same node.
struct SameCase {
  const char* updatedNode;
  const char* updatedPlace;
  const char* nowNode;
  const char* nowPlace;
  bool same;
  // The loader version the converter shows now; the updated one showed 1.2.
  CVersion loaderNow = CVersion(1, 2);
};

TEST(SafeBootConverters, AreTheUpdatedOneOnlyWhereThatWas) {
  const SameCase cases[] = {
      {"/dev/ttyUSB0", "1-3", "/dev/ttyUSB0", "1-3", true},
      {"/dev/ttyUSB0", "1-3", "/dev/ttyUSB4", "1-3", true},
      {"/dev/ttyUSB0", "1-3", "/dev/ttyUSB0", "1-5", false},
      {"/dev/ttyUSB0", "1-3", "/dev/ttyUSB0", "", false},
      {"/dev/ttyUSB0", "", "/dev/ttyUSB0", "1-3", false},
      {"/dev/ttyUSB0", "", "/dev/ttyUSB0", "", true},
      {"/dev/ttyUSB0", "", "/dev/ttyUSB4", "", false},
      {"/dev/ttyUSB0", "1-3", "/dev/ttyUSB0", "1-3", false, CVersion(1, 3)},
      {"/dev/ttyUSB0", "", "/dev/ttyUSB0", "", false, CVersion(2, 2)},
  };
  for (const SameCase& c : cases) {
    const ConnectionRecord updated{
        .node = c.updatedNode, .usbLocation = c.updatedPlace, .safeBoot = CVersion(1, 2)};
    const ConnectionRecord now{
        .node = c.nowNode, .usbLocation = c.nowPlace, .safeBoot = c.loaderNow};
    EXPECT_EQ(SameSafeBootConverter(updated, now), c.same)
        << c.updatedNode << " " << c.updatedPlace << " / " << c.nowNode << " " << c.nowPlace << " "
        << c.loaderNow.GetSortValue();
  }
}

} // namespace
