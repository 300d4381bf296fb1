/*
 * Runs the engine's operations against a converter simulated in the same process and checks three
 * things: the result given to the caller, the frames that went out, and the state left in the
 * converter and in the engine's model. Tests that need an open connection start from Connected,
 * which discards the traffic of connecting so that frame checks see just the operation under test.
 * The others build the engine themselves, because they change the converter or the definition
 * before connecting, or never connect. Faults are injected per command byte, and tables of cases
 * pair a fault with the expected result. Many tests change the converter after connecting, so that
 * a value read back can be told from one the model already held.
 */
#include <algorithm>
#include <sstream>

#include "engine_fixture.h"

namespace enginetest {
namespace {

// Builds a test image whose bytes differ within every run of 256, because 7 is odd and i * 7 + 3
// therefore takes each value modulo 256 once. A lost, doubled or swapped packet then shows in a
// byte comparison, which an image of equal bytes would hide.
std::string Image(size_t size) {
  std::string image(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    // The cast keeps the low eight bits: index 0 gives 3, index 1 gives 10, index 36 gives 255,
    // and index 37 gives 262, stored as 6.
    image[i] = static_cast<char>(i * 7 + 3);
  }
  return image;
}

// Turns the text an image is built in into the byte type the simulator records, so that the two
// can be compared directly.
sim::Bytes AsBytes(const std::string& text) {
  return sim::Bytes(text.begin(), text.end());
}

// An engine connected to the simulated QIVO-3G of the known identity.
class Connected : public EngineTest {
protected:
  // The identity has to be in the converter before Connect, which reads it into the model; later
  // tests rely on finding version 5.6 for FPGA 0 and 7.8 for its table 0 there. If Connect fails,
  // the fatal assertion leaves SetUp and the test body is not run.
  void SetUp() override {
    EngineTest::SetUp();
    Build();
    GiveKnownIdentity(device);
    ASSERT_EQ(engine->Connect(""), kEngineSuccess);
    // Clearing comes last, so that frame and event checks in the tests start from an empty record.
    device.ClearFrames();
    link.ClearEvents();
  }
};

// What configuring the QIVO-3G sends: the type, the release, the module
// information read again, the description, the version read-back and the
// block at its factory defaults.
const std::vector<sim::Bytes> kSetModuleTypeFrames = {
    Frame({0x9F, 0x00, 0x04, 0x01}),
    Frame({0x96, 0x00, 0x05, 0x01, 0x00}),
    Frame({0x81, 0x00, 0x03}),
    Frame({0x82, 0x00, 0x0D, 0x01, 0x00, 0x01, 0x01, 0x40, 0x00, 0x00, 0x10, 0x00, 0x04}),
    Frame({0x84, 0x00, 0x07, 0x01, 0x40, 0x0F, 0x00}),
    Frame({0xA2, 0x00, 0x0A, 0x01, 0x40, 0x00, 0x00, 0x00, 0x20, 0x01}),
    Frame({0x8B, 0x00, 0x07, 0x00, 0x00, 0x00, 0x04}),
    Frame({0x88, 0x00, 0x09, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}),
    Frame({0x8A, 0x00, 0x03}),
};

// Gives the start of the configuration sequence, for cases in which a failure cuts it short. The
// count must not exceed the nine frames of the sequence, or the end iterator would lie outside the
// vector.
std::vector<sim::Bytes> FirstFrames(size_t count) {
  return std::vector<sim::Bytes>(kSetModuleTypeFrames.begin(),
                                 kSetModuleTypeFrames.begin() + std::ptrdiff_t(count));
}

TEST_F(Connected, SetModuleTypeSendsItsSequence) {
  // The converter starts from a release other than the 1.0 written below, so its earlier value
  // cannot pass for the new one.
  device.state.release = {0, 9};
  ASSERT_EQ(engine->SetModuleType(kModuleTypeQIVO3G, CVersion(1, 0)), kEngineSuccess);
  EXPECT_EQ(Frames(), kSetModuleTypeFrames);
  EXPECT_EQ(engine->GetModuleType().GetReleaseVersion(), CVersion(1, 0));
  EXPECT_EQ(device.state.moduleType, 1);
  // The converter keeps the payload of the 0x82 frame: its 13 bytes less the command byte and the
  // two length bytes leave these 10.
  EXPECT_EQ(device.state.moduleTypeDescription,
            Frame({0x01, 0x00, 0x01, 0x01, 0x40, 0x00, 0x00, 0x10, 0x00, 0x04}));
}

// One way for the sequence to go wrong. Two faults in one case show which of two failures becomes
// the result.
struct SetModuleTypeCase {
  const char* name;
  std::vector<std::pair<uint8_t, sim::Fault>> faults;
  // The failure that came first in sending order, even when a later step fails too.
  CmdEngineError result;
  size_t frames; // how many of the sequence's frames go out
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of a dump of the struct's bytes.
void PrintTo(const SetModuleTypeCase& c, std::ostream* os) {
  *os << c.name;
}

class SetModuleTypeFaults : public Connected,
                            public testing::WithParamInterface<SetModuleTypeCase> {};

// A failed type write or module information read ends the sequence, while a failed release or
// description write lets the later steps run and is remembered as the result. With 0x96 refused
// and 0x81 silent, three frames go out and the result is that of 0x96.
TEST_P(SetModuleTypeFaults, EveryStepRunsAndTheFirstFailureIsTheResult) {
  const SetModuleTypeCase& c = GetParam();
  for (const auto& [command, fault] : c.faults) {
    device.SetFault(command, fault);
  }
  EXPECT_EQ(engine->SetModuleType(kModuleTypeQIVO3G, CVersion(1, 0)), c.result);
  // The comparison is with an exact prefix, so a repeated frame after a refusal or a silence would
  // fail the test as surely as a missing one.
  EXPECT_EQ(Frames(), FirstFrames(c.frames));
}

// Nine. The vector is defined earlier in the same file, so it is initialised before its size is
// taken here.
const size_t kAll = kSetModuleTypeFrames.size();

// The counts follow from the position of the failing frame: 0x8B is the seventh, 0x88 the eighth
// and 0x8A the ninth. A block write stops at its own failure, so a refused 0x8B gives 7, and a
// refused 0x8A still gives all nine because nothing comes after it.
INSTANTIATE_TEST_SUITE_P(
    Faults, SetModuleTypeFaults,
    testing::Values(
        SetModuleTypeCase{"TypeWriteRefused", {{0x9F, Refused()}}, kEngineExchangeBroken, 1},
        SetModuleTypeCase{"TypeWriteSilent", {{0x9F, Silent()}}, kEngineShortRead, 1},
        SetModuleTypeCase{"ReleaseWriteRefused", {{0x96, Refused()}}, kEngineExchangeBroken, kAll},
        SetModuleTypeCase{"ReleaseWriteSilent", {{0x96, Silent()}}, kEngineShortRead, kAll},
        SetModuleTypeCase{
            "ModuleInformationNotRead", {{0x81, Silent()}}, kEngineModuleInfoNotRead, 3},
        SetModuleTypeCase{"ReleaseWriteBeforeTheModuleInformation",
                          {{0x96, Refused()}, {0x81, Silent()}},
                          kEngineExchangeBroken,
                          3},
        SetModuleTypeCase{
            "DescriptionWriteRefused", {{0x82, Refused()}}, kEngineExchangeBroken, kAll},
        // The identity mapping has no code of its own for this status.
        SetModuleTypeCase{
            "DescriptionWriteStatusFA", {{0x82, WithStatus(0xFA)}}, kEngineFailed, kAll},
        SetModuleTypeCase{"BlockWriteRefused", {{0x8B, Refused()}}, kEngineExchangeBroken, 7},
        SetModuleTypeCase{
            "BlockWriteZeroPacketSize", {{0x8B, WithPacketSize(0)}}, kEngineFailed, 7},
        SetModuleTypeCase{"BlockPacketSilent", {{0x88, Silent()}}, kEngineShortRead, 8},
        SetModuleTypeCase{"BlockWriteEndRefused", {{0x8A, Refused()}}, kEngineExchangeBroken, kAll},
        SetModuleTypeCase{"ReleaseWriteBeforeTheBlockWrite",
                          {{0x96, Silent()}, {0x8B, Refused()}},
                          kEngineShortRead,
                          7}),
    [](const testing::TestParamInfo<SetModuleTypeCase>& info) {
      // GoogleTest makes this part of the test's name, so case names must be unique within the
      // suite and consist of letters, digits and underscores.
      return std::string(info.param.name);
    });

// The converter has already accepted the type when reading its module information fails. Nothing
// is rolled back: converter and model both stay on the new type although the call reports a
// failure.
TEST_F(Connected, SetModuleTypeKeepsTheNewTypeAfterItsModuleInformationFails) {
  device.SetFault(0x81, Silent());
  EXPECT_EQ(engine->SetModuleType(kModuleTypeKEMB, CVersion(1, 0)), kEngineModuleInfoNotRead);
  EXPECT_EQ(device.state.moduleType, 2);
  EXPECT_EQ(engine->GetModuleTypeID(), kModuleTypeKEMB);
}

// The description is refused before any of it is sent, yet the steps after it still run, as they
// do after a description write that the converter refuses.
TEST_F(Connected, SetModuleTypeWithADescriptionTooLargeToSendGivesItsRefusal) {
  ModuleDef definition = QivoDefinition();
  // The counter is an int because a UByte would wrap from 255 to 0 and never reach 256. The loop
  // adds blocks 1 to 255 beside block 0.
  for (int id = 1; id < 256; ++id) {
    definition.fpgas[0].blocks.push_back({static_cast<UByte>(id), L"", 0, 4});
  }
  // Set after connecting: the engine takes up the application's definition again while
  // SetModuleType runs. The added blocks have nothing registered for them, so the expected frames
  // still contain a single block write.
  app.definition = definition;
  EXPECT_EQ(engine->SetModuleType(kModuleTypeQIVO3G, CVersion(1, 0)), kEngineFailed);
  std::vector<sim::Bytes> expected = kSetModuleTypeFrames;
  // Index 3 is the 0x82 frame, the description; the other eight frames stay in their order.
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(Frames(), expected) << "everything but the description";
}

TEST_F(EngineTest, SetModuleTypeIsRefusedInTheSafeBootLoader) {
  Build();
  // This must be set before Connect for the engine to know which program runs, which is why the
  // test does not start from Connected.
  device.state.runningProgram = sim::kSafeBootRunning;
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  device.ClearFrames();
  link.ClearEvents();
  EXPECT_EQ(engine->SetModuleType(kModuleTypeQIVO3G, CVersion(1, 0)), kEngineNotInApplication);
  // Events also include flushes of the input, so an empty list says more than an absence of
  // frames: the link was not touched.
  EXPECT_TRUE(link.Events().empty());
}

// Goes through the writes of name, release, serial and board assembly, which differ in when the
// model takes the new value. The separate read calls return what the converter holds and leave the
// model alone.
TEST_F(Connected, IdentityWrites) {
  EXPECT_EQ(engine->SetModuleName("Twelve bytes"), kEngineSuccess);
  EXPECT_EQ(engine->GetModuleType().GetModuleName(), "Twelve bytes");
  // The converter's name field holds eight characters, so the twelve given are cut to "Twelve b",
  // while the model keeps the full text.
  EXPECT_EQ(sim::FieldText(device.state.moduleName), "Twelve b");
  std::string name;
  EXPECT_EQ(engine->GetModuleName(name), kEngineSuccess);
  EXPECT_EQ(name, "Twelve b");
  EXPECT_EQ(engine->GetModuleType().GetModuleName(), "Twelve bytes") << "a read changes nothing";

  // The model takes a new name even when its write gets no answer. The release below behaves the
  // other way round and changes only after a successful write.
  device.SetFault(0x98, Silent());
  EXPECT_EQ(engine->SetModuleName("Kept"), kEngineShortRead);
  EXPECT_EQ(engine->GetModuleType().GetModuleName(), "Kept");

  device.SetFault(0x96, Refused());
  EXPECT_EQ(engine->SetReleaseVersion(4, 5), kEngineExchangeBroken);
  EXPECT_EQ(engine->GetModuleType().GetReleaseVersion(), CVersion(1, 0))
      << "stored only on success";
  device.ClearFaults();
  EXPECT_EQ(engine->SetReleaseVersion(4, 5), kEngineSuccess);
  EXPECT_EQ(engine->GetModuleType().GetReleaseVersion(), CVersion(4, 5));

  EXPECT_EQ(engine->SetSerialID("SN777"), kEngineSuccess);
  EXPECT_EQ(sim::FieldText(device.state.serial), "SN777");
  // Changes the serial behind the engine's back, so that the read must return SN888 from the
  // converter while the model still says SN777.
  device.state.serial = sim::MakeField<sim::kSerialWidth>("SN888");
  std::string serial;
  EXPECT_EQ(engine->GetSerialNumber(serial), kEngineSuccess);
  EXPECT_EQ(serial, "SN888");
  EXPECT_EQ(engine->GetModuleType().GetSerial(), "SN777") << "a read changes nothing";
  EXPECT_EQ(engine->SetBoardAssemblyID("BA-2"), kEngineSuccess);
  EXPECT_EQ(sim::FieldText(device.state.boardAssembly), "BA-2");
}

TEST_F(Connected, ApplicationFirmwareGoesOutByteForByte) {
  // A small packet limit spreads the 1000 bytes over many packets, so that the comparison below
  // also tests how the image is cut up and put together.
  device.state.maxPacket = 10;
  const std::string image = Image(1000);
  std::istringstream stream(image);
  ASSERT_EQ(engine->CNCAppFirmwareUpdate(stream, unsigned(image.size())), kEngineSuccess);
  // Being fatal, this check also guards the indexing of the first image below.
  ASSERT_EQ(device.Images().size(), 1u);
  EXPECT_EQ(device.Images()[0].command, 0x86);
  EXPECT_EQ(device.Images()[0].bytes, AsBytes(image));
  EXPECT_TRUE(device.Images()[0].completed);
  // A finished application update stops at 100/105, about 0.952, and does not report 1. The
  // comparison is exact, so the engine's own arithmetic has to round to the same float.
  EXPECT_EQ(engine->GetProgress(), 100.0f / 105.0f);
}

TEST_F(Connected, SafeBootImageGoesOutByteForByte) {
  device.state.maxPacket = 100;
  const std::string image = Image(1000);
  std::istringstream stream(image);
  ASSERT_EQ(engine->SafeBootFirmwareUpdate(stream, unsigned(image.size())), kEngineSuccess);
  ASSERT_EQ(device.Images().size(), 1u);
  // The same kind of transfer as the application firmware but started by 0x85 instead of 0x86, so
  // a mix-up of the two targets would show here.
  EXPECT_EQ(device.Images()[0].command, 0x85);
  EXPECT_EQ(device.Images()[0].bytes, AsBytes(image));
  EXPECT_EQ(engine->GetProgress(), 1.0f) << "no margin outside the application firmware";
}

// An update that the engine must turn down by itself, before it uses the link.
struct RefusalCase {
  const char* name;
  std::function<CmdEngineError(CCmdEngine&, std::istream&)> update;
  // The length of the stream. The update functions repeat the number as the length they announce,
  // so both must be changed together; otherwise a case could fail for a short stream instead of
  // the reason it is named for.
  unsigned int size;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class Unsendable : public Connected, public testing::WithParamInterface<RefusalCase> {};

// Besides the silent link, the versions in the model must survive: a refused update may neither
// clear nor replace them.
TEST_P(Unsendable, IsRefusedWithNothingSent) {
  const RefusalCase& c = GetParam();
  std::istringstream image(Image(c.size));
  EXPECT_EQ(c.update(*engine, image), kEngineFailed);
  EXPECT_TRUE(link.Events().empty());
  EXPECT_EQ(*engine->GetModuleType().GetFPGAFirmwareVersion(0), CVersion(5, 6));
  EXPECT_EQ(*engine->GetModuleType().GetLUTFirmwareVersion(0, 0), CVersion(7, 8));
}

// 65536 is one more than 65535, the largest length that fits sixteen bits. The cases with an
// unknown FPGA or table use just 10 bytes, so size cannot be what gets them refused.
INSTANTIATE_TEST_SUITE_P(
    Updates, Unsendable,
    testing::Values(
        RefusalCase{"ApplicationImageBeyondSixteenBits",
                    [](CCmdEngine& e, std::istream& i) { return e.CNCAppFirmwareUpdate(i, 65536); },
                    65536},
        RefusalCase{
            "SafeBootImageBeyondSixteenBits",
            [](CCmdEngine& e, std::istream& i) { return e.SafeBootFirmwareUpdate(i, 65536); },
            65536},
        RefusalCase{"FPGAOutsideTheDefinition",
                    [](CCmdEngine& e, std::istream& i) { return e.FPGAFirmwareUpdate(7, i, 10); },
                    10},
        RefusalCase{"TableOutsideTheDefinition",
                    [](CCmdEngine& e, std::istream& i) { return e.LookupTableUpdate(0, 5, i, 10); },
                    10},
        RefusalCase{"TableOfAnFPGAOutsideTheDefinition",
                    [](CCmdEngine& e, std::istream& i) { return e.LookupTableUpdate(3, 0, i, 10); },
                    10}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(Connected, FPGAImageUsesTheProgrammingPathAndReadsTheVersionBack) {
  // The converter reports version 9.1 only once the image has arrived. The model can therefore
  // show 9.1 only if the version was read after the transfer, not before or during it.
  device.onImage = [this](const sim::ImageRecord&) {
    device.state.fpgaVersions[kQivoFPGAVersion] = {9, 1};
  };
  const std::string image = Image(300);
  std::istringstream stream(image);
  ASSERT_EQ(engine->FPGAFirmwareUpdate(0, stream, unsigned(image.size())), kEngineSuccess);
  ASSERT_EQ(device.Images().size(), 1u);
  const sim::ImageRecord& record = device.Images()[0];
  EXPECT_EQ(record.command, 0x87);
  // Programming uses the configuration interface and device 0x41, whereas a lookup table of the
  // same FPGA goes through the control interface and device 0x40.
  EXPECT_EQ(record.iface, kInterfaceSPIConfig);
  EXPECT_EQ(record.device, 0x41);
  EXPECT_EQ(record.start, 0x00010000u);
  EXPECT_EQ(record.bytes, AsBytes(image));
  EXPECT_EQ(*engine->GetModuleType().GetFPGAFirmwareVersion(0), CVersion(9, 1));
  EXPECT_EQ(engine->GetProgress(), 1.0f);
}

TEST_F(Connected, LookupTableGoesToItsRegisterAndItsVersionIsReadBack) {
  // As with the FPGA image, the new version appears on arrival of the table, so 2.3 in the model
  // proves a read that followed the transfer.
  device.onImage = [this](const sim::ImageRecord&) {
    device.state.lutVersions[kQivoLUTVersion] = {2, 3};
  };
  const std::string table = Image(0x400);
  std::istringstream stream(table);
  ASSERT_EQ(engine->LookupTableUpdate(0, 0, stream, unsigned(table.size())), kEngineSuccess);
  ASSERT_EQ(device.Images().size(), 1u);
  const sim::ImageRecord& record = device.Images()[0];
  EXPECT_EQ(record.command, 0xA1);
  EXPECT_EQ(record.iface, kInterfaceSPIControl);
  EXPECT_EQ(record.device, 0x40);
  // The 0xA1 transfer carries two devices: 0x40, through which the FPGA is controlled, and 0x42,
  // which belongs to the table itself.
  EXPECT_EQ(record.tableDevice, 0x42);
  EXPECT_EQ(record.start, 0x2000u);
  EXPECT_EQ(record.registerAddress, 0x0100u);
  EXPECT_EQ(record.bytes, AsBytes(table));
  EXPECT_EQ(*engine->GetModuleType().GetLUTFirmwareVersion(0, 0), CVersion(2, 3));
}

// Versions that a read-back would bring; none must arrive where none belongs.
void GiveOtherVersions(sim::Converter& device) {
  // Called after connecting, when the model already holds 5.6 and 7.8; a read-back that reaches
  // the model would turn them into 9.9.
  device.state.fpgaVersions[kQivoFPGAVersion] = {9, 9};
  device.state.lutVersions[kQivoLUTVersion] = {9, 9};
}

// With both version reads, 0x84 and 0xA2, left unanswered, the updates still succeed, because the
// images themselves arrived complete. The model then keeps its old versions and does not drop
// them.
TEST_F(Connected, TransfersWhoseReadBackFailsKeepTheVersions) {
  GiveOtherVersions(device);
  device.SetFault(0x84, Silent());
  device.SetFault(0xA2, Silent());
  std::istringstream image(Image(100));
  EXPECT_EQ(engine->FPGAFirmwareUpdate(0, image, 100), kEngineSuccess);
  std::istringstream table(Image(100));
  EXPECT_EQ(engine->LookupTableUpdate(0, 0, table, 100), kEngineSuccess);
  ASSERT_EQ(device.Images().size(), 2u);
  EXPECT_TRUE(device.Images()[0].completed);
  EXPECT_TRUE(device.Images()[1].completed);
  EXPECT_EQ(*engine->GetModuleType().GetFPGAFirmwareVersion(0), CVersion(5, 6));
  EXPECT_EQ(*engine->GetModuleType().GetLUTFirmwareVersion(0, 0), CVersion(7, 8));
}

// The versions are the given number followed by the table's index: connecting reads 1.0, 1.1 and
// 1.2, and the converter then changes to 2.0, 2.1 and 2.2. After updating table 1 the model must
// read 1.0, 2.1 and 1.2; reading every table again would also bring in 2.0 and 2.2.
TEST_F(EngineTest, LookupTableUpdateReachesOnlyItsOwnTable) {
  Build();
  app.definition = ThreeTables();
  GiveThreeTablesVersions(device, 1);
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  GiveThreeTablesVersions(device, 2);
  device.ClearFrames();
  std::istringstream image(Image(0x200));
  ASSERT_EQ(engine->LookupTableUpdate(0, 1, image, 0x200), kEngineSuccess);
  ASSERT_EQ(device.Images().size(), 1u);
  EXPECT_EQ(device.Images()[0].tableDevice, 0x4A);
  EXPECT_EQ(device.Images()[0].start, 0x3000u);
  EXPECT_EQ(device.Images()[0].registerAddress, 0x0100u);
  // The version read must be the last frame sent, after the whole image.
  EXPECT_EQ(Frames().back(), Frame({0xA2, 0x00, 0x0A, 0x01, 0x40, 0x01, 0x00, 0x00, 0x30, 0x01}));
  const CModuleType& model = engine->GetModuleType();
  EXPECT_EQ(*model.GetLUTFirmwareVersion(0, 0), CVersion(1, 0));
  EXPECT_EQ(*model.GetLUTFirmwareVersion(0, 1), CVersion(2, 1));
  EXPECT_EQ(*model.GetLUTFirmwareVersion(0, 2), CVersion(1, 2));
}

// One fault tried on both kinds of update, because the engine translates the same status
// differently for each.
struct UpdateFaultCase {
  const char* name;
  // Zero stands for the command that starts the transfer, which differs between the two: 0x87 for
  // the FPGA image and 0xA1 for the table.
  uint8_t command;
  sim::Fault fault;
  CmdEngineError fpgaResult;
  // The result expected from the lookup table update.
  CmdEngineError imageResult;
};

void PrintTo(const UpdateFaultCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdateFaults : public Connected, public testing::WithParamInterface<UpdateFaultCase> {};

// The converter holds 9.9 for both versions throughout, so a read-back made after a failed
// transfer would be seen in the model.
TEST_P(UpdateFaults, MapToTheImageResultsAndLeaveTheVersions) {
  const UpdateFaultCase& c = GetParam();
  GiveOtherVersions(device);
  const std::string image = Image(200);
  device.SetFault(c.command == 0 ? 0x87 : c.command, c.fault);
  std::istringstream fpgaImage(image);
  EXPECT_EQ(engine->FPGAFirmwareUpdate(0, fpgaImage, 200), c.fpgaResult);
  EXPECT_EQ(*engine->GetModuleType().GetFPGAFirmwareVersion(0), CVersion(5, 6));
  // Removes the FPGA update's fault, so that the table update meets only the one set for it.
  device.ClearFaults();
  device.SetFault(c.command == 0 ? 0xA1 : c.command, c.fault);
  // A fresh stream is needed because the first update may have read part of the other one before
  // it failed.
  std::istringstream table(image);
  EXPECT_EQ(engine->LookupTableUpdate(0, 0, table, 200), c.imageResult);
  EXPECT_EQ(*engine->GetModuleType().GetLUTFirmwareVersion(0, 0), CVersion(7, 8));
}

// Statuses FA, F9 and F8 have results of their own for an FPGA image and fall together as
// kEngineFailed for a table. FA on a data packet is translated like FA on the starting command. A
// zero packet size counts as a broken exchange here, while the block write of SetModuleType gives
// kEngineFailed for it.
INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateFaults,
    testing::Values(
        UpdateFaultCase{"StatusFA", 0, WithStatus(0xFA), kEngineFPGARefusedFA, kEngineFailed},
        UpdateFaultCase{"StatusF9", 0, WithStatus(0xF9), kEngineFPGARefusedF9, kEngineFailed},
        UpdateFaultCase{"StatusF8", 0, WithStatus(0xF8), kEngineFPGARefusedF8, kEngineFailed},
        UpdateFaultCase{"Refused", 0, Refused(), kEngineExchangeBroken, kEngineExchangeBroken},
        UpdateFaultCase{"Silence", 0, Silent(), kEngineShortRead, kEngineShortRead},
        UpdateFaultCase{"ZeroPacketSize", 0, WithPacketSize(0), kEngineExchangeBroken,
                        kEngineExchangeBroken},
        UpdateFaultCase{"PacketRefusedFA", 0x88, WithStatus(0xFA), kEngineFPGARefusedFA,
                        kEngineFailed}),
    [](const testing::TestParamInfo<UpdateFaultCase>& info) {
      return std::string(info.param.name);
    });

// The stream holds 50 bytes where 100 are announced. The result is distinct from kEngineFailed, so
// a caller can tell a bad file from an update the engine turned down.
TEST_F(Connected, ShortImageStreamGivesTheStreamResult) {
  std::istringstream stream(Image(50));
  EXPECT_EQ(engine->FPGAFirmwareUpdate(0, stream, 100), kEngineImageStreamFailed);
}

// A plain refusal and an answer with status 0xFF both become kEngineResetRefused, but silence
// stays a short read: no answer is not reported as a refusal.
TEST_F(Connected, ResetResults) {
  EXPECT_EQ(engine->ResetModule(), kEngineSuccess);
  EXPECT_EQ(device.state.resetCount, 1);
  device.SetFault(0xA0, Refused());
  EXPECT_EQ(engine->ResetModule(), kEngineResetRefused);
  device.SetFault(0xA0, WithStatus(0xFF));
  EXPECT_EQ(engine->ResetModule(), kEngineResetRefused);
  device.SetFault(0xA0, Silent());
  EXPECT_EQ(engine->ResetModule(), kEngineShortRead);
}

TEST_F(Connected, PeekAndPoke) {
  // Registers are keyed by interface, device and address; the 0 is the number of kInterfaceI2C.
  device.state.registers[{0, 0x50, 0x1234}] = 0xAB;
  UByte value = 0;
  EXPECT_EQ(engine->PeekData(kInterfaceI2C, 0x50, 0x1234, value), kEngineSuccess);
  EXPECT_EQ(value, 0xAB);
  EXPECT_EQ(engine->PokeData(kInterfaceI2C, 0x50, 0x1235, 0xCD), kEngineSuccess);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((device.state.registers[{0, 0x50, 0x1235}]), 0xCD);

  // A marker that has to survive both failing reads below: the output is written on success only.
  value = 0x11;
  EXPECT_EQ(engine->PeekData(static_cast<InterfaceDefinition>(4), 0x50, 0, value),
            kEngineBadInterface);
  EXPECT_EQ(engine->PokeData(kInterfaceNone, 0x50, 0, 0), kEngineBadInterface);
  device.SetFault(0x9E, Silent());
  EXPECT_EQ(engine->PeekData(kInterfaceI2C, 0x50, 0x1234, value), kEngineShortRead);
  EXPECT_EQ(value, 0x11);
}

// One change sends all four bytes of the block in three steps: 0x8B announces the size, 0x88
// carries the count and the data, and 0x8A ends the write.
TEST_F(Connected, SettingWritesTheWholeRegisteredBlock) {
  ASSERT_NE(app.block, nullptr);
  app.block->bytes = {1, 2, 3, 4};
  EXPECT_EQ(app.block->Change(), 1);
  EXPECT_EQ(Frames(), (std::vector<sim::Bytes>{Frame({0x8B, 0x00, 0x07, 0x00, 0x00, 0x00, 0x04}),
                                               Frame({0x88, 0x00, 0x09, 0x00, 0x04, 1, 2, 3, 4}),
                                               Frame({0x8A, 0x00, 0x03})}));
  EXPECT_EQ((device.state.configBlocks[{0, 0}]), Frame({1, 2, 3, 4}));

  device.ClearFrames();
  // The block is the third argument of Set but the second of SetAll, and the FPGA comes just
  // before it in both.
  EXPECT_EQ(engine->Set(3, 0, 1), 0) << "no block 1";
  EXPECT_EQ(engine->SetAll(1, 0), 0) << "no FPGA 1";
  EXPECT_TRUE(Frames().empty());
}

// What the last setting write gave, for a window that must not show a value
// the converter did not take, and whether it may have taken it all the same.
struct ConfigWriteCase {
  const char* name;
  // A function and not a plain fault, because one case cuts the whole link and others inject
  // nothing.
  std::function<void(sim::Converter&)> fault;
  UByte blockID;
  // Set returns 1 even when the write fails; 0 means that the definition has no such block. How
  // the write went is told by GetLastConfigWrite alone.
  int set;
  CmdEngineError written;
  bool uncertain; // the bytes had started to go out
};

void PrintTo(const ConfigWriteCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfigWrites : public Connected, public testing::WithParamInterface<ConfigWriteCase> {};

// The write is first made to fail at its end, which leaves a short read marked uncertain. Each
// case must then replace both values, including the one for a missing block, which sends nothing.
TEST_P(ConfigWrites, TellHowTheWriteWent) {
  const ConfigWriteCase& c = GetParam();
  // A failure before must not colour this write's result, nor success hide one.
  device.SetFault(0x8A, Silent());
  engine->SetAll(0, 0);
  device.ClearFault(0x8A);
  ASSERT_EQ(engine->GetLastConfigWrite(), kEngineShortRead);
  ASSERT_TRUE(engine->LastConfigWriteUncertain());
  c.fault(device);
  EXPECT_EQ(engine->Set(0, 0, c.blockID), c.set);
  EXPECT_EQ(engine->GetLastConfigWrite(), c.written);
  EXPECT_EQ(engine->LastConfigWriteUncertain(), c.uncertain);
}

// The dividing line is the first data packet. A failure at 0x8B leaves the converter's block
// untouched and is certain, whereas a refused 0x88 or a late or incomplete answer to 0x8A leaves
// open what was stored. A cut link fails at 0x8B already and is therefore certain too.
INSTANTIATE_TEST_SUITE_P(
    Results, ConfigWrites,
    testing::Values(
        ConfigWriteCase{"Taken", [](sim::Converter&) {}, 0, 1, kEngineSuccess, false},
        ConfigWriteCase{"NoAnswer", [](sim::Converter& d) { d.SetFault(0x8B, Silent()); }, 0, 1,
                        kEngineShortRead, false},
        ConfigWriteCase{"Refused", [](sim::Converter& d) { d.SetFault(0x8B, Refused()); }, 0, 1,
                        kEngineExchangeBroken, false},
        ConfigWriteCase{"DataPacketRefused", [](sim::Converter& d) { d.SetFault(0x88, Refused()); },
                        0, 1, kEngineExchangeBroken, true},
        ConfigWriteCase{"EndAnsweredLate",
                        [](sim::Converter& d) { d.SetFault(0x8A, sim::Once(sim::Late())); }, 0, 1,
                        kEngineShortRead, true},
        ConfigWriteCase{"EndAnsweredInPart",
                        [](sim::Converter& d) { d.SetFault(0x8A, sim::Truncated(2)); }, 0, 1,
                        kEngineShortRead, true},
        ConfigWriteCase{"LinkCut", [](sim::Converter& d) { d.CutLink(); }, 0, 1, kEngineShortRead,
                        false},
        ConfigWriteCase{"NoSuchBlock", [](sim::Converter&) {}, 7, 0, kEngineFailed, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A write of unknown outcome is settled by reading the block back: what the
// converter holds, or, when that read fails too, what the block held.
TEST_F(Connected, ABlockReadBackTakesWhatTheConverterHolds) {
  ASSERT_NE(app.block, nullptr);
  device.state.configBlocks[{0, 0}] = Frame({9, 8, 7, 6});
  // Differs from the converter's bytes, so that finding 9, 8, 7, 6 afterwards proves the block was
  // overwritten by the read.
  app.block->bytes = {1, 2, 3, 4};
  device.ClearFrames();
  EXPECT_EQ(engine->ReadConfigBlock(0, 0), kEngineSuccess);
  EXPECT_EQ(app.block->bytes, (std::array<unsigned char, 4>{9, 8, 7, 6}));
  EXPECT_EQ(Frames().front()[0], 0x8C);

  device.state.configBlocks[{0, 0}] = Frame({5, 5, 5, 5});
  // The read is started by 0x8C and its data fetched by 0x89. With the data missing, the block
  // must keep 9, 8, 7, 6 and take nothing of the 5s now in the converter.
  device.SetFault(0x89, Silent());
  EXPECT_EQ(engine->ReadConfigBlock(0, 0), kEngineConfigReadFailed);
  EXPECT_EQ(app.block->bytes, (std::array<unsigned char, 4>{9, 8, 7, 6}));

  device.ClearFrames();
  // A block outside the definition gives kEngineFailed without any traffic, unlike a read that was
  // tried and failed.
  EXPECT_EQ(engine->ReadConfigBlock(0, 1), kEngineFailed) << "no block 1";
  EXPECT_TRUE(Frames().empty());
}

// The end of a write answered late, by a converter still busy with its
// flash: the read-back that follows at once takes what the converter holds
// wherever that answer lands, and fails only when the converter cannot be
// read. A late answer read as the read-back's own is not the end of it.
struct LateEndCase {
  const char* name;
  // When the delayed answer to the end of the write reaches the input, relative to the read-back.
  sim::LateLanding landing;
  std::function<void(sim::Converter&)> readFault;
  CmdEngineError read;
  std::array<unsigned char, 4> block; // afterwards
  // Two when the late answer gets in the way of the first request, which then has to be made
  // again; one otherwise.
  int reads;                          // read-back requests sent
};

void PrintTo(const LateEndCase& c, std::ostream* os) {
  *os << c.name;
}

class LateWriteEnds : public Connected, public testing::WithParamInterface<LateEndCase> {};

// Neither what the block was given nor what the converter holds.
constexpr std::array<unsigned char, 4> kUnread{0xEE, 0xEE, 0xEE, 0xEE};

// Writes 1, 2, 3, 4 with a late answer to the end command, then reads the block back at once. The
// write is uncertain for the engine although the converter has stored it, so the read-back has to
// find those bytes.
TEST_P(LateWriteEnds, LeaveTheBlockWithWhatTheConverterHolds) {
  const LateEndCase& c = GetParam();
  ASSERT_NE(app.block, nullptr);
  link.LandLateAnswers(c.landing);
  // Only the first end command is answered late.
  device.SetFault(0x8A, sim::Once(sim::Late()));
  c.readFault(device);
  app.block->bytes = {1, 2, 3, 4};
  ASSERT_EQ(app.block->Change(), 1);
  ASSERT_TRUE(engine->LastConfigWriteUncertain());
  ASSERT_EQ((device.state.configBlocks[{0, 0}]), Frame({1, 2, 3, 4})) << "the converter took it";
  device.ClearFrames();
  // Overwrites the bytes just written, since otherwise a read-back that did nothing would still
  // leave 1, 2, 3, 4 and pass.
  app.block->bytes = kUnread;

  EXPECT_EQ(engine->ReadConfigBlock(0, 0), c.read);
  EXPECT_EQ(app.block->bytes, c.block);
  const auto frames = Frames();
  // Counts the 0x8C requests, each of which starts a read-back, to tell a repeated read from one
  // that worked the first time.
  EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                          [](const sim::Bytes& frame) { return frame[0] == 0x8C; }),
            c.reads);
  EXPECT_TRUE(device.Violations().empty());

  // Nothing of either exchange is left to spoil the next one.
  device.ClearFaults();
  // Other bytes than before, so that leftovers of the earlier exchanges cannot pass for this
  // round's data.
  app.block->bytes = {5, 6, 7, 8};
  EXPECT_EQ(app.block->Change(), 1);
  EXPECT_EQ(engine->GetLastConfigWrite(), kEngineSuccess);
  EXPECT_EQ(engine->ReadConfigBlock(0, 0), kEngineSuccess);
  EXPECT_EQ(app.block->bytes, (std::array<unsigned char, 4>{5, 6, 7, 8}));
}

// An answer that lands before the read-back or never costs nothing, and one request is enough. One
// that lands during it forces a second request. When the data packet stays silent as well, the
// engine gives up after that second request and the block keeps its marker bytes.
INSTANTIATE_TEST_SUITE_P(Landings, LateWriteEnds,
                         testing::Values(LateEndCase{"BeforeTheReadBack",
                                                     sim::LateLanding::kBehindFlush,
                                                     [](sim::Converter&) {},
                                                     kEngineSuccess,
                                                     {1, 2, 3, 4},
                                                     1},
                                         LateEndCase{"DuringTheReadBack",
                                                     sim::LateLanding::kDuringTheNextExchange,
                                                     [](sim::Converter&) {},
                                                     kEngineSuccess,
                                                     {1, 2, 3, 4},
                                                     2},
                                         LateEndCase{"Never",
                                                     sim::LateLanding::kNever,
                                                     [](sim::Converter&) {},
                                                     kEngineSuccess,
                                                     {1, 2, 3, 4},
                                                     1},
                                         LateEndCase{
                                             "DuringAReadBackThatFailsToo",
                                             sim::LateLanding::kDuringTheNextExchange,
                                             [](sim::Converter& d) { d.SetFault(0x89, Silent()); },
                                             kEngineConfigReadFailed, kUnread, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, SettingWithoutARegisteredBlockSendsNothing) {
  Build(false);
  // Without a connection nothing loads the definition, so the test does it directly. Block 0 is
  // then known but has no bytes registered, and Set still returns 1 while sending nothing.
  FakeModuleTypeReader reader(QivoDefinition());
  engine->GetModuleType().LoadModuleTypeDefinition(reader, L"d.xml");
  EXPECT_EQ(engine->Set(0, 0, 0), 1);
  EXPECT_TRUE(link.Events().empty());
}

// The casts and suffixes select the 8, 16 and 32 bit forms of access. With no parameters to find,
// writing still reports success, reading gives 0, and the link stays unused.
TEST_F(EngineTest, TypedParameterAccessFindsNothingInAnEmptyTable) {
  Build(false);
  FakeModuleTypeReader reader(QivoDefinition());
  engine->GetModuleType().LoadModuleTypeDefinition(reader, L"d.xml");
  EXPECT_EQ(engine->Set(0, 0, 0, UByte(1)), kCommSuccess);
  EXPECT_EQ(engine->Set(0, 0, 0, static_cast<unsigned short>(1)), kCommSuccess);
  EXPECT_EQ(engine->Set(0, 0, 0, 1u), kCommSuccess);
  EXPECT_EQ(engine->Get(0, 0, 0, UByte(0)), 0);
  EXPECT_EQ(engine->Get(0, 0, 0, static_cast<unsigned short>(0)), 0);
  EXPECT_EQ(engine->Get(0, 0, 0, 0u), 0u);
  EXPECT_TRUE(link.Events().empty());
}

// The application deletes its block on every module-type change and, for a
// type other than the two models, registers none. A definition kept across
// that change (here: an installed type whose catalogue has no assembly) must
// not keep pointing at the deleted block.
TEST_F(EngineTest, ModuleTypeChangeDropsTheDeletedBlock) {
  // Makes type 3 an installed type, so that the converter can later change to a type other than
  // the two models.
  Build(true, {{static_cast<ModuleTypeID>(3), L"/resources/types/x/"}});
  CatalogueDef empty;
  empty.type = static_cast<ModuleTypeID>(3);
  // The first connection registers a block; without it the second could not show that the pointer
  // is dropped.
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  ASSERT_NE(app.block, nullptr);
  engine->Disconnect();

  // The type changes while disconnected, so the engine learns of it in the next Connect.
  device.state.moduleType = 3;
  app.catalogue = empty;
  device.ClearFrames();
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  EXPECT_EQ(app.block, nullptr);
  EXPECT_TRUE(engine->GetModuleType().IsValidFPGA(0)) << "the definition was kept";
  for (const sim::Bytes& frame : Frames()) {
    EXPECT_NE(frame[0], 0x8C) << "no block is read";
  }
  // The kept definition still knows block 0, hence the 1. The call also has to get by without the
  // deleted block, which a stale pointer would make it read.
  EXPECT_EQ(engine->SetAll(0, 0), 1);
}

struct RegisterFileCase {
  const char* name;
  const wchar_t* file;
  CmdEngineError result;
  // The codes tell what was wrong with the line: -1 no separator after the interface, -2 an
  // unknown interface, -3 a number missing or unreadable, -4 an address too large, -5 data out of
  // range. 99 means the field was left as it was.
  int errorCode;
  int lineNumber;
  std::vector<sim::Bytes> writes;
};

void PrintTo(const RegisterFileCase& c, std::ostream* os) {
  *os << c.name;
}

class RegisterFile : public EngineTest, public testing::WithParamInterface<RegisterFileCase> {};

// Lines are written as they are read, so the writes before a faulty line have already gone out
// when the error is returned.
TEST_P(RegisterFile, ParsesAndWritesLineByLine) {
  const RegisterFileCase& c = GetParam();
  Build(false);
  std::wistringstream file(c.file);
  // Starting values that no case produces as an error. Success leaves them in place, so a caller
  // must look at the engine's result before reading these fields.
  ParseResult result{99, 99};
  EXPECT_EQ(engine->TransferCSVFile(file, result), c.result);
  EXPECT_EQ(result._errorCode, c.errorCode);
  EXPECT_EQ(result._lineNumber, c.lineNumber);
  EXPECT_EQ(Frames(), c.writes);
}

// The frame expected for one register write: 11 bytes, the length 0x0B in the header counting the
// whole frame, and the address in four bytes with the highest first. Address 0x1234 becomes 00 00
// 12 34.
sim::Bytes Poke(int iface, int device, uint32_t address, int data) {
  return Frame({0x9D, 0x00, 0x0B, iface, device, int(address >> 24), int((address >> 16) & 0xFF),
                int((address >> 8) & 0xFF), int(address & 0xFF), 0x01, data});
}

// Numbers are hexadecimal with or without 0x, spaces may follow a comma but not precede it, and
// text after the data is ignored. FFFFFF is the largest address. 100000010 would become the valid
// 10 if it were cut to 32 bits, so the range has to be checked on the full number. An empty line
// ends the file without an error.
INSTANTIATE_TEST_SUITE_P(
    Files, RegisterFile,
    testing::Values(
        RegisterFileCase{"OnlyComments", L";one\n\"two\n", kEngineSuccess, 99, 99, {}},
        RegisterFileCase{"Empty", L"", kEngineSuccess, 99, 99, {}},
        RegisterFileCase{
            "Writes",
            L"I2C,50,1234,AB\nSPI Control, 0x7, 0x10,1f trailing\r\nJTAG\"1FF,0,0\n",
            kEngineSuccess,
            99,
            99,
            {Poke(0, 0x50, 0x1234, 0xAB), Poke(1, 7, 0x10, 0x1F), Poke(3, 0xFF, 0, 0)}},
        RegisterFileCase{"EmptyLineEndsTheFile",
                         L"I2C,1,2,3\n\nI2C,4,5,6\n",
                         kEngineSuccess,
                         99,
                         99,
                         {Poke(0, 1, 2, 3)}},
        RegisterFileCase{"AddressTooLarge",
                         L";c\nI2C,1,2,3\nI2C,1,1000000,0\n",
                         kEngineRegisterFileLine,
                         -4,
                         3,
                         {Poke(0, 1, 2, 3)}},
        RegisterFileCase{"LargestAddressAndData",
                         L"I2C,1,FFFFFF,FF\n",
                         kEngineSuccess,
                         99,
                         99,
                         {Poke(0, 1, 0xFFFFFF, 0xFF)}},
        RegisterFileCase{
            "AddressAllOnes", L"I2C,1,FFFFFFFF,0\n", kEngineRegisterFileLine, -4, 1, {}},
        RegisterFileCase{
            "AddressBeyond32Bits", L"I2C,1,100000010,0\n", kEngineRegisterFileLine, -4, 1, {}},
        RegisterFileCase{"DataTooLarge", L"I2C,1,2,100\n", kEngineRegisterFileLine, -5, 1, {}},
        RegisterFileCase{"NegativeData", L"I2C,1,2,-1\n", kEngineRegisterFileLine, -5, 1, {}},
        RegisterFileCase{
            "InterfaceInLowerCase", L"i2c,1,2,3\n", kEngineRegisterFileLine, -2, 1, {}},
        RegisterFileCase{"NoSeparator", L"I2C 1 2 3\n", kEngineRegisterFileLine, -1, 1, {}},
        RegisterFileCase{"TwoNumbers", L"I2C,1,2\n", kEngineRegisterFileLine, -3, 1, {}},
        RegisterFileCase{"SpaceBeforeComma", L"I2C,1 ,2,3\n", kEngineRegisterFileLine, -3, 1, {}},
        RegisterFileCase{"NotHex", L"I2C,zz,2,3\n", kEngineRegisterFileLine, -3, 1, {}}),
    [](const testing::TestParamInfo<RegisterFileCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(EngineTest, RegisterFileStopsAtTheFirstFailedWrite) {
  Build(false);
  sim::Fault second;
  // Lets the first write pass and refuses the second. The refused frame still appears among those
  // sent, while the third line never goes out.
  second.skip = 1;
  second.refuse = true;
  device.SetFault(0x9D, second);
  std::wistringstream file(L"I2C,1,2,3\nI2C,1,3,4\nI2C,1,4,5\n");
  ParseResult result;
  EXPECT_EQ(engine->TransferCSVFile(file, result), kEngineExchangeBroken);
  EXPECT_EQ(Frames(), (std::vector<sim::Bytes>{Poke(0, 1, 2, 3), Poke(0, 1, 3, 4)}));
}

TEST_F(EngineTest, OverlongRegisterLineIsCutAndTheNextLineRead) {
  Build(false);
  // The tail of the long line must be thrown away up to its line break. Read as a line of its own,
  // the run of x would have no separator and stop the file with an error.
  std::wstring line = L"I2C,1,2,3," + std::wstring(5000, L'x') + L"\nI2C,1,3,4\n";
  std::wistringstream file(line);
  ParseResult result;
  EXPECT_EQ(engine->TransferCSVFile(file, result), kEngineSuccess);
  EXPECT_EQ(Frames(), (std::vector<sim::Bytes>{Poke(0, 1, 2, 3), Poke(0, 1, 3, 4)}));
}

} // namespace
} // namespace enginetest
