/*
 * Runs the command engine against a simulated converter and compares three things with what is
 * expected: the result code, the state the engine is left in and the exact request frames that
 * reached the converter. The parameterised suites take a table row, let its setUp alter the
 * simulated device, call Connect and check the outcome; the single tests cover version read-back,
 * module-type changes and disconnection. The device, its link, the application callbacks and the
 * registry come from the shared fixture, and Build creates the engine that they serve. Build
 * therefore comes before any use of engine, and the recorded frames are cleared after preparation
 * wherever a test compares traffic.
 */
#include <algorithm>
#include <sstream>

#include "engine_fixture.h"

namespace enginetest {
namespace {

// What the fake application answers about its mode. The tests turn it into two flags, so User is
// the case in which both the manufacturing and the development flag are false.
enum class RunMode { User, Manufacturing, Development };

// One row of the connection table. The members up to expectedSerial prepare the attempt; those
// from result on are what has to be true after Connect returns.
struct ConnectCase {
  const char* name;
  std::function<void(sim::Converter&)> setUp;
  RunMode mode;
  bool qivoInstalled;
  std::string expectedSerial;
  CmdEngineError result;
  // Not implied by result: a type read that fails gives an error and still leaves the engine
  // attached, while a serial number mismatch gives an error and leaves it detached.
  bool attached;
  // Compared with IsConfigHeaderValid. It does not prove a configuration read: the manufacturing
  // and development rows that end at type 0 expect true although their frames contain no
  // configuration request.
  bool configRead;
  // Whether the application is told of the connection, exactly once. ConfigurationReadFails shows
  // that the engine can be attached without this notice.
  bool newConnection;
  ModuleTypeID type; // the engine's module type afterwards
  // The complete traffic of the attempt in order, so the last frame shows the step at which the
  // engine stopped.
  std::vector<sim::Bytes> frames;
};

// GoogleTest finds this overload through the argument's namespace and shows the row's name in
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const ConnectCase& c, std::ostream* os) {
  *os << c.name;
}

// Requests as the converter receives them. The first byte is the command, the same number that
// SetFault takes, and the third equals the length of the whole frame: 0x03 for the three bytes
// here, 0x0A for the ten of kLUTVersion.
const sim::Bytes kProtocolVersion = Frame({0x80, 0x00, 0x03});
const sim::Bytes kModuleInfo = Frame({0x81, 0x00, 0x03});
const sim::Bytes kSerial = Frame({0x9B, 0x00, 0x03});
const sim::Bytes kRelease = Frame({0x95, 0x00, 0x03});
const sim::Bytes kBoard = Frame({0x99, 0x00, 0x03});
const sim::Bytes kModuleType = Frame({0x83, 0x00, 0x03});
const sim::Bytes kName = Frame({0x97, 0x00, 0x03});
const sim::Bytes kFPGAVersion = Frame({0x84, 0x00, 0x07, 0x01, 0x40, 0x0F, 0x00});
const sim::Bytes kLUTVersion = Frame({0xA2, 0x00, 0x0A, 0x01, 0x40, 0x00, 0x00, 0x00, 0x20, 0x01});
// This frame and the next two form one configuration read: start, data request, completion. When
// the start fails the other two are not sent, as the row ConfigurationReadFails expects.
const sim::Bytes kConfigRead = Frame({0x8C, 0x00, 0x07, 0x00, 0x00, 0x00, 0x04});
const sim::Bytes kDataRequest = Frame({0x89, 0x00, 0x05, 0x00, 0x04});
const sim::Bytes kComplete = Frame({0x8A, 0x00, 0x03});

// The point where the connection's paths part. A type that the mode rejects ends here, a type
// accepted as type 0 adds only the name request, and an installed type goes on to the whole of
// kFullConnect.
const std::vector<sim::Bytes> kUpToType = {kProtocolVersion, kModuleInfo, kSerial,
                                           kRelease,         kBoard,      kModuleType};

// Takes head by value, so the shared constants are extended in a copy and stay as they are for the
// other rows.
std::vector<sim::Bytes> Then(std::vector<sim::Bytes> head, const std::vector<sim::Bytes>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Twelve frames: the six up to the type, then name, FPGA version, one table version and the three
// of the configuration read. The version requests follow the loaded definition, so a definition
// with more tables gives a longer list.
const std::vector<sim::Bytes> kFullConnect =
    Then(kUpToType, {kName, kFPGAVersion, kLUTVersion, kConfigRead, kDataRequest, kComplete});

// Captures by value because the returned function is stored in a table and runs long after this
// call has ended. A fault without a limit stays in force, so a repeated request fails as well.
std::function<void(sim::Converter&)> Faulting(uint8_t command, sim::Fault fault) {
  return [command, fault](sim::Converter& d) { d.SetFault(command, fault); };
}

// Changes what the converter reports and leaves the exchange intact, so these rows test the
// engine's judgement of the byte and not its handling of a failed read.
auto TypeByte(uint8_t type) {
  return [type](sim::Converter& d) { d.state.moduleType = type; };
}

// Leaves the fixture's converter as it is: serial number SN000001 and the type byte of a QIVO-3G.
const auto kNothing = [](sim::Converter&) {};

// Roughly in the order of the connection's steps, from an unanswered first request to full
// success. The type rows belong together: in user mode byte 2 is a known type without support and
// gives kEngineTypeNotInstalled, bytes 3 and 7 give kEngineUnknownModuleType, and in manufacturing
// mode byte 7 connects as type 0.
std::vector<ConnectCase> ConnectCases() {
  const auto U = RunMode::User;
  const auto M = RunMode::Manufacturing;
  const auto D = RunMode::Development;
  const auto none = kModuleTypeUnknown;
  const auto qivo = kModuleTypeQIVO3G;
  return {
      {"Silence",
       Faulting(0x80, Silent()),
       U,
       true,
       "",
       kEngineNoProtocolAnswer,
       false,
       false,
       false,
       none,
       {kProtocolVersion}},
      {"Refusal",
       Faulting(0x80, Refused()),
       U,
       true,
       "",
       kEngineNoProtocolAnswer,
       false,
       false,
       false,
       none,
       {kProtocolVersion}},
      {"ProtocolVersion2",
       [](sim::Converter& d) { d.state.protocolVersion = 2; },
       U,
       true,
       "",
       kEngineWrongProtocolVersion,
       false,
       false,
       false,
       none,
       {kProtocolVersion}},
      {"ModuleInformationFails",
       Faulting(0x81, Silent()),
       U,
       true,
       "",
       kEngineModuleInfoNotRead,
       false,
       false,
       false,
       none,
       {kProtocolVersion, kModuleInfo}},
      {"SafeBootLoader",
       [](sim::Converter& d) { d.state.runningProgram = sim::kSafeBootRunning; },
       U,
       true,
       "",
       kEngineSuccess,
       true,
       false,
       true,
       none,
       {kProtocolVersion, kModuleInfo}},
      // A converter whose serial number was never written is not the one
      // expected, or an update's reconnection could take any blank one.
      {"UnsetSerialIsNotTheExpectedOne",
       [](sim::Converter& d) { d.state.serial.fill(0xFF); },
       U,
       true,
       "SN999999",
       kEngineSerialMismatch,
       false,
       false,
       false,
       none,
       {kProtocolVersion, kModuleInfo, kSerial}},
      {"UnsetSerialExpectedAndHeld", [](sim::Converter& d) { d.state.serial.fill(0xFF); }, U, true,
       std::string(8, '\xFF'), kEngineSuccess, true, true, true, qivo, kFullConnect},
      {"SameSerial", kNothing, U, true, "SN000001", kEngineSuccess, true, true, true, qivo,
       kFullConnect},
      {"OtherSerial",
       kNothing,
       U,
       true,
       "SN999999",
       kEngineSerialMismatch,
       false,
       false,
       false,
       none,
       {kProtocolVersion, kModuleInfo, kSerial}},
      {"TypeReadSilent", Faulting(0x83, Silent()), U, true, "", kEngineShortRead, true, false,
       false, none, kUpToType},
      {"TypeReadRefused", Faulting(0x83, Refused()), U, true, "", kEngineExchangeBroken, true,
       false, false, none, kUpToType},
      {"TypeReadWrongLength", Faulting(0x83, WithLength(6)), U, true, "", kEngineExchangeBroken,
       true, false, false, none, kUpToType},
      {"TypeReadUnknownStatus", Faulting(0x83, WithStatus(0x01)), U, true, "", kEngineFailed, true,
       false, false, none, kUpToType},
      {"UninstalledTypeUser", kNothing, U, false, "", kEngineTypeNotInstalled, false, false, false,
       none, kUpToType},
      {"UninstalledKEMBUser", TypeByte(2), U, true, "", kEngineTypeNotInstalled, false, false,
       false, none, kUpToType},
      {"TypeThreeUser", TypeByte(3), U, true, "", kEngineUnknownModuleType, false, false, false,
       none, kUpToType},
      {"TypeAboveTwoUser", TypeByte(7), U, true, "", kEngineUnknownModuleType, false, false, false,
       none, kUpToType},
      {"TypeAboveTwoManufacturing", TypeByte(7), M, true, "", kEngineSuccess, true, true, true,
       none, Then(kUpToType, {kName})},
      {"UninstalledTypeManufacturing", kNothing, M, false, "", kEngineSuccess, true, true, true,
       none, Then(kUpToType, {kName})},
      {"UninstalledTypeDevelopment", kNothing, D, false, "", kEngineSuccess, true, true, true, none,
       Then(kUpToType, {kName})},
      {"ConfigurationReadFails", Faulting(0x8C, WithStatus(0xFD)), U, true, "",
       kEngineConfigReadFailed, true, false, false, qivo,
       Then(kUpToType, {kName, kFPGAVersion, kLUTVersion, kConfigRead})},
      {"FullSuccess", kNothing, U, true, "", kEngineSuccess, true, true, true, qivo, kFullConnect},
  };
}

// GoogleTest creates a new fixture object for each row, so faults and counters held in its members
// start afresh.
class Connect : public EngineTest, public testing::WithParamInterface<ConnectCase> {};

TEST_P(Connect, ResultStateAndTrafficFollowTheConverter) {
  const ConnectCase& c = GetParam();
  app.manufacturing = c.mode == RunMode::Manufacturing;
  app.development = c.mode == RunMode::Development;
  Build(c.qivoInstalled);
  c.setUp(device);
  // Drops whatever was recorded during preparation, so that the comparison with c.frames covers
  // Connect alone.
  device.ClearFrames();
  // Only the difference is checked below, so a notice given while the engine was being built would
  // not be counted as Connect's.
  const int changesBefore = app.moduleTypeChanges;

  EXPECT_EQ(engine->Connect(c.expectedSerial), c.result);
  EXPECT_EQ(engine->IsConnected(), c.attached);
  EXPECT_EQ(engine->IsConfigHeaderValid(), c.configRead);
  EXPECT_EQ(app.newConnections, c.newConnection ? 1 : 0);
  EXPECT_EQ(Frames(), c.frames);
  EXPECT_EQ(engine->GetModuleTypeID(), c.type);
  EXPECT_EQ(app.moduleTypeChanges - changesBefore, c.type == kModuleTypeQIVO3G ? 1 : 0)
      << "only the installed QIVO-3G is a change";
}

INSTANTIATE_TEST_SUITE_P(Converters, Connect, testing::ValuesIn(ConnectCases()),
                         [](const testing::TestParamInfo<ConnectCase>& info) {
                           // Becomes part of the test's name, so row names must be unique within
                           // the table and consist of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// A serial number that a failed line did not give is asked once more, and
// only two failures leave it unread; unread, it is no expected one.
struct SerialReadCase {
  const char* name;
  std::function<void(sim::Converter&)> setUp;
  std::string expectedSerial;
  CmdEngineError result;
  // Kept apart from result because a connection can succeed without it: SilentTwice expects
  // kEngineSuccess and a serial number that was not read.
  bool read;
  std::string serial; // what the module type holds afterwards
  // One request when the first is answered and two when it fails, whatever becomes of the second.
  // The safe boot loader gets none, since Connect ends after the module information.
  int serialRequests;
};

void PrintTo(const SerialReadCase& c, std::ostream* os) {
  *os << c.name;
}

// Once confines a fault to the first request, so the second gets its answer; a bare fault spoils
// both. In UnreadIsNotTheExpectedOne the converter does hold SN000001, yet the engine reports a
// mismatch because it could not read it.
const SerialReadCase kSerialReadCases[] = {
    {"AtOnce", kNothing, "", kEngineSuccess, true, "SN000001", 1},
    {"SilentOnce", Faulting(0x9B, Once(Silent())), "", kEngineSuccess, true, "SN000001", 2},
    {"RefusedOnce", Faulting(0x9B, Once(Refused())), "SN000001", kEngineSuccess, true, "SN000001",
     2},
    {"CutShortOnce", Faulting(0x9B, Once(Truncated(5))), "", kEngineSuccess, true, "SN000001", 2},
    {"SilentTwice", Faulting(0x9B, Silent()), "", kEngineSuccess, false, "", 2},
    {"UnreadIsNotTheExpectedOne", Faulting(0x9B, Refused()), "SN000001", kEngineSerialMismatch,
     false, "", 2},
    {"SafeBootLoaderGivesNone",
     [](sim::Converter& d) { d.state.runningProgram = sim::kSafeBootRunning; }, "", kEngineSuccess,
     false, "", 0},
};

class SerialRead : public EngineTest, public testing::WithParamInterface<SerialReadCase> {};

TEST_P(SerialRead, TellsWhetherTheSerialNumberWasRead) {
  const SerialReadCase& c = GetParam();
  Build(true);
  c.setUp(device);
  device.ClearFrames();
  EXPECT_EQ(engine->Connect(c.expectedSerial), c.result);
  EXPECT_EQ(engine->IsSerialRead(), c.read);
  EXPECT_EQ(engine->GetModuleType().GetSerial(), c.serial);
  // Kept in one vector, because the begin and end given to std::count have to belong to the same
  // container.
  const std::vector<sim::Bytes> frames = Frames();
  EXPECT_EQ(std::count(frames.begin(), frames.end(), kSerial), c.serialRequests);
}

INSTANTIATE_TEST_SUITE_P(Converters, SerialRead, testing::ValuesIn(kSerialReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

using Engine = EngineTest;

// A failure that strikes a second Connect while the engine is still attached from the first.
struct AttachedCase {
  const char* name;
  bool safeBootBefore; // attached without its configuration read
  std::function<void(sim::Converter&)> setUp;
  CmdEngineError result;
};

void PrintTo(const AttachedCase& c, std::ostream* os) {
  *os << c.name;
}

class ConnectWhileAttached : public EngineTest, public testing::WithParamInterface<AttachedCase> {};

// Connects once without a fault, then again with the row's fault. The second attempt has to return
// its error and leave attachment, type, header state and notification counts as the first one set
// them.
TEST_P(ConnectWhileAttached, LeavesTheConnectionAsItWas) {
  const AttachedCase& c = GetParam();
  Build();
  if (c.safeBootBefore) {
    device.state.runningProgram = sim::kSafeBootRunning;
  }
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  const ModuleTypeID type = engine->GetModuleTypeID();
  // Both kinds of row go on with the application running. The second attempt can then fail only
  // through the row's own change, not because of the boot loader.
  device.state.runningProgram = sim::kCncAppRunning;
  c.setUp(device);

  EXPECT_EQ(engine->Connect(""), c.result);
  EXPECT_TRUE(engine->IsConnected());
  // The first connection read the configuration unless it met the safe boot loader, and the failed
  // attempt must not change that answer either way.
  EXPECT_EQ(engine->IsConfigHeaderValid(), !c.safeBootBefore);
  EXPECT_EQ(engine->GetModuleTypeID(), type);
  EXPECT_EQ(app.newConnections, 1);
  EXPECT_EQ(app.disconnections, 0);
}

// Three early failures, each after both kinds of first connection, which makes six rows.
INSTANTIATE_TEST_SUITE_P(
    Failures, ConnectWhileAttached,
    testing::Values(AttachedCase{"SilenceAfterTheApplication", false, Faulting(0x80, Silent()),
                                 kEngineNoProtocolAnswer},
                    AttachedCase{"SilenceAfterTheSafeBootLoader", true, Faulting(0x80, Silent()),
                                 kEngineNoProtocolAnswer},
                    AttachedCase{"ProtocolVersion2AfterTheApplication", false,
                                 [](sim::Converter& d) { d.state.protocolVersion = 2; },
                                 kEngineWrongProtocolVersion},
                    AttachedCase{"ProtocolVersion2AfterTheSafeBootLoader", true,
                                 [](sim::Converter& d) { d.state.protocolVersion = 2; },
                                 kEngineWrongProtocolVersion},
                    AttachedCase{"ModuleInformationAfterTheApplication", false,
                                 Faulting(0x81, Silent()), kEngineModuleInfoNotRead},
                    AttachedCase{"ModuleInformationAfterTheSafeBootLoader", true,
                                 Faulting(0x81, Silent()), kEngineModuleInfoNotRead}),
    [](const testing::TestParamInfo<AttachedCase>& info) { return std::string(info.param.name); });

TEST_F(Engine, SafeBootConnectionAfterAnApplicationOneIsTypeZero) {
  Build();
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  ASSERT_EQ(engine->GetModuleTypeID(), kModuleTypeQIVO3G);
  engine->Disconnect();
  device.state.runningProgram = sim::kSafeBootRunning;
  // The converter now holds another number, so the SN000001 found below can only be the one kept
  // from the first connection. It shows that a safe boot connection does not read the serial
  // number again.
  device.state.serial = sim::MakeField<8>("OTHER");
  device.ClearFrames();

  EXPECT_EQ(engine->Connect(""), kEngineSuccess);
  EXPECT_EQ(engine->GetModuleTypeID(), kModuleTypeUnknown);
  EXPECT_TRUE(engine->IsConnected());
  EXPECT_FALSE(engine->IsConfigHeaderValid());
  EXPECT_EQ(engine->GetModuleType().GetSerial(), "SN000001") << "nothing more is read";
  EXPECT_EQ(Frames(), (std::vector<sim::Bytes>{kProtocolVersion, kModuleInfo}));
}

// Whatever type the engine had, a type without installed support connects as
// type 0 in the modes that allow it.
TEST_F(Engine, AnUninstalledTypeConnectsAsTypeZeroAfterAnother) {
  // Support is installed for KEMB alone, so the type bytes 1 and 7 used below both lack it.
  Build(false, {{kModuleTypeKEMB, L"/resources/types/kemb/"}});
  app.catalogue = QivoCatalogue();
  app.catalogue->type = kModuleTypeKEMB;
  app.definition = QivoDefinition();
  app.definition->type = kModuleTypeKEMB;
  const std::pair<uint8_t, RunMode> cases[] = {{1, RunMode::Manufacturing},
                                               {1, RunMode::Development},
                                               {7, RunMode::Manufacturing},
                                               {7, RunMode::Development}};
  for (const auto& [typeByte, mode] : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(typeByte) << " mode " << int(mode));
    // Each round first connects as KEMB in user mode. The engine then has a type to give up, and
    // the type 0 expected at the end cannot be left over from the round before.
    app.manufacturing = false;
    app.development = false;
    device.state.moduleType = kModuleTypeKEMB;
    ASSERT_EQ(engine->Connect(""), kEngineSuccess);
    ASSERT_EQ(engine->GetModuleTypeID(), kModuleTypeKEMB);
    engine->Disconnect();

    device.state.moduleType = typeByte;
    app.manufacturing = mode == RunMode::Manufacturing;
    app.development = mode == RunMode::Development;
    EXPECT_EQ(engine->Connect(""), kEngineSuccess);
    EXPECT_EQ(engine->GetModuleTypeID(), kModuleTypeUnknown);
    engine->Disconnect();
  }
}

// Two releases of one type, each naming a definition of its own.
CatalogueDef TwoReleases() {
  CatalogueDef catalogue = QivoCatalogue();
  // A copy and not a reference, because push_back may move the vector's storage while the new row
  // is being added.
  AssemblyRow newer = catalogue.assemblies[0];
  newer.id = 2;
  newer.release = CVersion(2, 0);
  newer.moduleTypeFile = L"types/qivo/release-2.xml";
  catalogue.assemblies[0].moduleTypeFile = L"types/qivo/release-1.xml";
  catalogue.assemblies.push_back(newer);
  return catalogue;
}

TEST_F(Engine, ConnectAndSetModuleTypeLoadTheDefinitionOfTheirRelease) {
  Build();
  app.catalogue = TwoReleases();
  // The release that the converter reports selects the assembly row, and that row's file is the
  // definition to load: 1.0 leads to release-1.xml and 2.0 to release-2.xml.
  device.state.release = {1, 0};
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  EXPECT_EQ(app.definitionLog->loads.back(), L"|types/qivo/release-1.xml");
  engine->Disconnect();
  device.state.release = {2, 0};
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  EXPECT_EQ(app.definitionLog->loads.back(), L"|types/qivo/release-2.xml");

  // The release write fails, so the engine's own release stays 2.0: only the
  // release given names the older definition.
  device.SetFault(0x96, Refused());
  EXPECT_EQ(engine->SetModuleType(kModuleTypeQIVO3G, CVersion(1, 0)), kEngineExchangeBroken);
  ASSERT_EQ(engine->GetModuleType().GetReleaseVersion(), CVersion(2, 0));
  EXPECT_EQ(app.definitionLog->loads.back(), L"|types/qivo/release-1.xml");
}

// The version request for one table, differing between tables in the table number and one address
// byte. LUTVersionFrame(0, 0x20) equals kLUTVersion.
sim::Bytes LUTVersionFrame(UByte table, int addressHigh) {
  return Frame({0xA2, 0x00, 0x0A, 0x01, 0x40, table, 0x00, 0x00, addressHigh, 0x01});
}

TEST_F(Engine, EveryTableOfAnFPGAIsReadBackInIdOrder) {
  Build();
  app.definition = ThreeTables();
  GiveThreeTablesVersions(device, 1);
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  const CModuleType& model = engine->GetModuleType();
  // Table n was given version 1.n, so a version stored under the wrong table would show as a wrong
  // minor number.
  for (UByte table : {0, 1, 2}) {
    EXPECT_EQ(*model.GetLUTFirmwareVersion(0, table), CVersion(1, table)) << int(table);
  }

  // The converter now reports 2.n, and a fault with times set to 1 silences only the first table
  // request. Table 0 therefore keeps 1.0, while tables 1 and 2 move on to 2.1 and 2.2.
  GiveThreeTablesVersions(device, 2);
  sim::Fault first;
  first.times = 1;
  first.silent = true;
  device.SetFault(0xA2, first);
  device.ClearFrames();
  engine->ReadFPGAAndLUTVersions();
  EXPECT_EQ(Frames(), (std::vector<sim::Bytes>{kFPGAVersion, LUTVersionFrame(0, 0x20),
                                               LUTVersionFrame(1, 0x30), LUTVersionFrame(2, 0x40)}))
      << "a failed table read goes on to the next table";
  EXPECT_EQ(*model.GetLUTFirmwareVersion(0, 0), CVersion(1, 0));
  EXPECT_EQ(*model.GetLUTFirmwareVersion(0, 1), CVersion(2, 1));
  EXPECT_EQ(*model.GetLUTFirmwareVersion(0, 2), CVersion(2, 2));
}

TEST_F(Engine, ConstructionFindsTypesOnceAndSendsNothing) {
  Build();
  EXPECT_EQ(registry->findCalls, 1);
  EXPECT_TRUE(Frames().empty());
  EXPECT_FALSE(engine->IsConnected());
  EXPECT_EQ(engine->GetProgress(), 0.0f);
  EXPECT_EQ(engine->GetModuleTypeID(), kModuleTypeUnknown);
  EXPECT_EQ(app.moduleTypeChanges, 0) << "type 0 is not installed";
}

TEST_F(Engine, ConnectReadsIdentityAndVersions) {
  Build();
  GiveKnownIdentity(device);
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  ExpectKnownIdentity(engine->GetModuleType(), app.block.get());
}

TEST_F(Engine, FailedIdentityReadsLeaveEmptyTextsAndTheNullRelease) {
  Build();
  // Fills the model first. Only then do the checks below show that a failed read replaces the
  // former value and does not leave it standing.
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  ASSERT_EQ(engine->GetModuleType().GetSerial(), "SN000001");
  engine->Disconnect();
  // Serial number, release, board and name. Connect still succeeds when all four go unanswered,
  // unlike a failed type read, which ends it with an error.
  for (uint8_t command : {0x9B, 0x95, 0x99, 0x97}) {
    device.SetFault(command, Silent());
  }
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  const CModuleType& model = engine->GetModuleType();
  EXPECT_EQ(model.GetSerial(), "");
  EXPECT_EQ(model.GetReleaseVersion(), CVersion::GetNullVersion());
  EXPECT_EQ(model.GetBoardAssembly(), "");
  EXPECT_EQ(model.GetModuleName(), "");
}

TEST_F(Engine, TypeByteOfUnsetKeepsTheDefinitionAndItsBlock) {
  Build();
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  // The address serves as the block's identity: finding the same object afterwards shows that it
  // was not replaced.
  RawBlock* block = app.block.get();
  engine->Disconnect();
  device.state.moduleType = sim::kModuleTypeUnset;
  // New bytes on the converter, so that equal bytes in the old block prove a fresh configuration
  // read and not leftover contents.
  device.state.configBlocks[{0, 0}] = {9, 8, 7, 6};
  // The second round starts from the state that a connection with an unset type byte left behind,
  // and has to end the same way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    device.ClearFrames();
    ASSERT_EQ(engine->Connect(""), kEngineSuccess) << attempt;
    EXPECT_EQ(engine->GetModuleTypeID(), kModuleTypeQIVO3G);
    EXPECT_EQ(app.block.get(), block) << "no module-type change";
    EXPECT_EQ(block->bytes, (std::array<unsigned char, 4>{9, 8, 7, 6}));
    EXPECT_EQ(Frames(), kFullConnect);
    engine->Disconnect();
  }
}

TEST_F(Engine, VersionReadBackStopsAtTheFirstFailedFPGA) {
  ModuleDef definition = QivoDefinition();
  FPGADef second = definition.fpgas[0];
  second.id = 1;
  second.device = 0x50;
  // Without tables the second FPGA adds a single version request, and its absence is easy to see
  // in the frames.
  second.tables.clear();
  definition.fpgas.push_back(second);
  Build();
  app.definition = definition;
  device.state.fpgaVersions[kQivoFPGAVersion] = {1, 1};
  device.state.fpgaVersions[{1, 0x50, 0x0F00}] = {2, 2};
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  EXPECT_EQ(*engine->GetModuleType().GetFPGAFirmwareVersion(1), CVersion(2, 2));

  // Every version differs from the one already stored, so the 1.1 and 2.2 expected below show that
  // nothing was taken over. A failed FPGA read ends the whole read-back, whereas a failed table
  // read moves on to the next table.
  device.state.fpgaVersions[kQivoFPGAVersion] = {3, 3};
  device.state.fpgaVersions[{1, 0x50, 0x0F00}] = {4, 4};
  device.state.lutVersions[kQivoLUTVersion] = {5, 5};
  device.SetFault(0x84, Silent());
  device.ClearFrames();
  engine->ReadFPGAAndLUTVersions();
  EXPECT_EQ(Frames(), std::vector<sim::Bytes>{kFPGAVersion}) << "no table and no later FPGA";
  EXPECT_EQ(*engine->GetModuleType().GetFPGAFirmwareVersion(0), CVersion(1, 1));
  EXPECT_EQ(*engine->GetModuleType().GetFPGAFirmwareVersion(1), CVersion(2, 2));
}

TEST_F(Engine, IsModuleAndDisconnect) {
  Build();
  EXPECT_TRUE(engine->IsModule());
  device.state.protocolVersion = 2;
  EXPECT_TRUE(engine->IsModule()) << "some converter answers";
  device.SetFault(0x80, Silent());
  EXPECT_FALSE(engine->IsModule());
  EXPECT_EQ(engine->CheckModule(), kEngineNoProtocolAnswer);
  device.ClearFaults();
  // IsModule accepts an answer of any version, but Connect would return
  // kEngineWrongProtocolVersion for version 2.
  device.state.protocolVersion = 1;
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);

  device.ClearFrames();
  link.ClearEvents();
  EXPECT_TRUE(engine->IsModule());
  engine->Disconnect();
  EXPECT_TRUE(link.Events().empty()) << "neither IsModule while attached nor Disconnect talk";
  EXPECT_FALSE(engine->IsConnected());
  // Disconnect gives up the attachment only: the header state and the serial number stay as they
  // were last read.
  EXPECT_TRUE(engine->IsConfigHeaderValid());
  EXPECT_EQ(app.disconnections, 1);
  EXPECT_EQ(engine->GetModuleType().GetSerial(), "SN000001");
}

TEST_F(Engine, ModuleTypeChangeLoadsTheCatalogueAndTheDefinitionItNames) {
  Build();
  // Needs no converter. The type selects the folder of the catalogue, and release 1.0 selects the
  // assembly in it that names the definition.
  engine->ChangeModuleType(kModuleTypeQIVO3G, CVersion(1, 0));
  EXPECT_EQ(app.catalogueLog->loads,
            std::vector<std::wstring>{L"|" + kQivoFolder + L"assembly.xml"});
  EXPECT_EQ(app.catalogueLog->errorFetches, 0);
  EXPECT_EQ(app.catalogueLog->deleted.back(), "catalogue");
  EXPECT_EQ(app.definitionLog->loads, std::vector<std::wstring>{L"|types/qivo/qivo-3g.xml"});
  EXPECT_EQ(app.definitionLog->deleted.back(), "definition");
  EXPECT_EQ(engine->GetModuleTypeID(), kModuleTypeQIVO3G);
  EXPECT_TRUE(engine->GetModuleType().IsValidFPGA(0));
  EXPECT_EQ(app.moduleTypeChanges, 1);
  EXPECT_TRUE(Frames().empty());
}

TEST_F(Engine, ModuleTypeChangeToAnUnlistedTypeDoesNothing) {
  Build();
  // Build listed no KEMB type, so the change ends before a reader is even created.
  engine->ChangeModuleType(kModuleTypeKEMB, CVersion::GetNullVersion());
  EXPECT_EQ(app.catalogueReaders, 0);
  EXPECT_EQ(app.moduleReaders, 0);
  EXPECT_EQ(app.moduleTypeChanges, 0);
  EXPECT_EQ(engine->GetModuleTypeID(), kModuleTypeUnknown);
}

TEST_F(Engine, CatalogueThatFailsToLoadIsStillListedAndItsErrorDropped) {
  Build();
  // Only the result of loading turns to failure; the fake reader still lists its assemblies.
  app.catalogue->loads = false;
  engine->ChangeModuleType(kModuleTypeQIVO3G, CVersion(1, 0));
  EXPECT_EQ(app.catalogueLog->errorFetches, 1);
  EXPECT_EQ(app.catalogueLog->deleted.back(), "catalogue");
  EXPECT_EQ(app.moduleReaders, 1) << "what the failed reader lists still names the definition";
  EXPECT_TRUE(errors.messages.empty());
}

TEST_F(Engine, WithoutAReaderOrAnAssemblyTheDefinitionStays) {
  Build();
  engine->ChangeModuleType(kModuleTypeQIVO3G, CVersion(1, 0));
  ASSERT_TRUE(engine->GetModuleType().IsValidFPGA(0));

  // The three obstacles come one after another: no definition reader, then no catalogue reader,
  // then readers restored but no assembly for release 7.7.
  app.definition.reset();
  engine->ChangeModuleType(kModuleTypeQIVO3G, CVersion(1, 0));
  EXPECT_TRUE(engine->GetModuleType().IsValidFPGA(0)) << "no definition reader";
  app.catalogue.reset();
  engine->ChangeModuleType(kModuleTypeQIVO3G, CVersion(1, 0));
  EXPECT_TRUE(engine->GetModuleType().IsValidFPGA(0)) << "no catalogue reader";
  app.catalogue = QivoCatalogue();
  app.definition = QivoDefinition();
  engine->ChangeModuleType(kModuleTypeQIVO3G, CVersion(7, 7));
  EXPECT_TRUE(engine->GetModuleType().IsValidFPGA(0)) << "no assembly of that release";
  // Four calls give four notices, although only the first call got as far as loading a definition.
  EXPECT_EQ(app.moduleTypeChanges, 4) << "the application hears of every change all the same";
  EXPECT_EQ(app.definitionLog->loads.size(), 1u);
}

TEST_F(Engine, ModesAreAskedAgainForATypeAboveTwo) {
  app.development = true;
  Build();
  device.state.moduleType = 7;
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  // Counted over Build and Connect together.
  EXPECT_EQ(app.manufacturingQuestions, 2);
  EXPECT_EQ(app.developmentQuestions, 2);
}

TEST_F(Engine, DisConnectionIsCalledWhileStillAttached) {
  Build();
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  engine->Disconnect();
  // Recorded by the fake application during its callback, so the application can still find the
  // engine attached at that moment.
  EXPECT_TRUE(app.attachedAtDisConnection);
  EXPECT_FALSE(engine->IsConnected());
}

// The length counts as much as the contents: seven or nine bytes of 0xFF are not an unset number,
// eight are.
TEST(EngineStatics, IsUnsetIsExactlyEightFFs) {
  EXPECT_TRUE(CCmdEngine::IsUnset(std::string(8, '\xFF')));
  EXPECT_FALSE(CCmdEngine::IsUnset(std::string(7, '\xFF')));
  EXPECT_FALSE(CCmdEngine::IsUnset(std::string(9, '\xFF')));
  EXPECT_FALSE(CCmdEngine::IsUnset(""));
  EXPECT_FALSE(CCmdEngine::IsUnset("SN000001"));
}

} // namespace
} // namespace enginetest
