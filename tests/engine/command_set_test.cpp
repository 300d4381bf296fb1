/*
 * Checks the protocol's commands against a simulated converter, byte for byte. A table holds for
 * each command its call, the expected request, the rules for its answer and a look at the outcome,
 * and the parameterized suites run those rows through good answers, wrong lengths, short payloads
 * and failed headers. The fixture starts with stray input bytes in the link, which tests of the
 * answer itself must flush before they call. Separate tests cover field padding, count echoes,
 * packet size zero and illegal interface numbers.
 */
#include <functional>
#include <sstream>

#include "protocol_fixture.h"

namespace enginetest {
namespace {

// Everything a command can hand back by reference, preset to values no
// converter of these tests sends, so an untouched output shows.
struct Outputs {
  // The number itself does not matter, but PrepareDevice must not use it for a value read into
  // this field, or a written output would look untouched.
  unsigned char byte = 0xEE;
  ModuleTypeID type = static_cast<ModuleTypeID>(77);
  unsigned char major = 0xEE;
  unsigned char minor = 0xEE;
  std::string text = "untouched";
  CModuleType module;
  unsigned char buffer[16] = {};

  // Compares with a newly constructed object, so the presets stand in one place. The buffer is
  // left out: this is a promise about the reference outputs, not about bytes written through a
  // pointer.
  bool ReferencesUntouched() const {
    const Outputs fresh;
    return byte == fresh.byte && type == fresh.type && major == fresh.major &&
           minor == fresh.minor && text == fresh.text &&
           module.GetSafeBootVersion() == fresh.module.GetSafeBootVersion() &&
           module.GetCNCAppVersion() == fresh.module.GetCNCAppVersion() &&
           module.GetRunningProgram() == fresh.module.GetRunningProgram();
  }
};

// The length is given explicitly, so the string has exactly the three bytes that the update
// commands announce with their count of 3.
std::string ThreeBytes() {
  return std::string("\x01\x02\x03", 3);
}

// How a command judges the total length in the answer's header. None means the length tests skip
// it, Exactly wants one value, and MoreThanFive refuses 5 and accepts from 6 on.
enum class Check { None, Exactly, MoreThanFive };

// One row per command, filled by position. Request and rules are written out by hand and not
// derived from the protocol code, so a change of the wire format shows up as a failing row.
struct CommandCase {
  const char* name;
  std::function<CommError(CCommProtocol&, Outputs&)> call;
  sim::Bytes request;
  // Whether the input is emptied directly before the request goes out. Commands without this take
  // leftover bytes for their answer.
  bool flushFirst;
  Check check;
  // Counts the four header bytes as well: 5 for an answer with one payload byte, 4 for a bare
  // acknowledgement. It has no effect in rows with Check::None.
  unsigned short length; // the total length a good answer must have
  // False for WriteConfigData and for the buffer form of WriteDeviceData, which leave the rest of
  // a refused answer in the input.
  bool flushOnBadLength;
  // Counts what is read in the first answer. For ReadDeviceDataImmediate it is 3: the echoed count
  // and two data bytes.
  unsigned payload; // bytes the command reads behind a good header
  // Looks at the outputs or at the converter, depending on the direction of the command. It may be
  // null, as for SendAbort, so callers test it first.
  std::function<void(const Outputs&, const sim::Converter&)> verify;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<CommandCase> CommandsWhere(bool (*keep)(const CommandCase&));

// Gives each field a value of its own, so that an answer read from the wrong field or with major
// and minor swapped cannot pass by chance.
void PrepareDevice(sim::Converter& device) {
  // A version the engine would not accept. The command hands back whatever the converter says and
  // leaves the judgement to its caller.
  device.state.protocolVersion = 7;
  device.state.safeBoot = {1, 2};
  device.state.cncApp = {3, 4};
  device.state.runningProgram = sim::kCncAppRunning;
  device.state.developmentBoard = true;
  device.state.moduleType = 2;
  device.state.fpgaVersions[{1, 0x40, 0x1234}] = {5, 6};
  device.state.lutVersions[{1, 0x40, 3, 0x2000}] = {7, 8};
  device.state.release = {9, 10};
  device.state.moduleName = sim::MakeField<8>("NAME");
  device.state.boardAssembly = sim::MakeField<9>("BOARD-123");
  device.state.serial = sim::MakeField<8>("SER12345");
  // Four bytes, read whole by ReadConfigData and in part by ReadConfigParameter;
  // WriteConfigParameter overwrites its end.
  device.state.configBlocks[{1, 2}] = {0x11, 0x22, 0x33, 0x44};
  device.state.registers[{1, 2, 0x10}] = 0xA1;
  device.state.registers[{1, 2, 0x11}] = 0xA2;
  device.state.registers[{1, 2, 0x12}] = 0xA3;
  // The same addresses as above but on interface 3, device 0x50, so a read that drops the
  // interface or the device returns 0xA1 instead of 0xB1.
  device.state.registers[{3, 0x50, 0x10}] = 0xB1;
  device.state.registers[{3, 0x50, 0x11}] = 0xB2;
  // Larger than the three- and four-byte transfers but far smaller than the 0x400 bytes of the
  // table image, which therefore needs several packets.
  device.state.maxPacket = 64;
}

// Differs from everything PrepareDevice stores, so finding these bytes on the converter proves a
// write. Rows that need fewer bytes send a prefix.
const unsigned char kFourBytes[] = {0xC1, 0xC2, 0xC3, 0xC4};

// Covers the commands that talk to the converter; the two subblock transfers have a test of their
// own because they send nothing. Both overloads of WriteDeviceData have a row, as their request is
// the same but their handling of a wrong length is not.
std::vector<CommandCase> AllCommands() {
  using P = CCommProtocol;
  using O = Outputs;
  using D = sim::Converter;
  return {
      {"ReadProtocolVersion", [](P& p, O& o) { return p.ReadProtocolVersion(o.byte); },
       Frame({0x80, 0x00, 0x03}), true, Check::Exactly, 5, true, 1,
       [](const O& o, const D&) { EXPECT_EQ(o.byte, 7); }},
      {"ReadModuleInfo", [](P& p, O& o) { return p.ReadModuleInfo(o.module); },
       Frame({0x81, 0x00, 0x03}), false, Check::Exactly, 9, true, 5,
       [](const O& o, const D&) {
         EXPECT_EQ(o.module.GetSafeBootVersion(), CVersion(1, 2));
         EXPECT_EQ(o.module.GetCNCAppVersion(), CVersion(3, 4));
         EXPECT_TRUE(o.module.IsCNCAppRunning());
         EXPECT_TRUE(o.module.IsRunningOnDevelopmentBoard());
       }},
      {"WriteModuleInfo", [](P& p, O& o) { return p.WriteModuleInfo(o.module); },
       Frame({0x82, 0x00, 0x04, 0x00}), false, Check::None, 0, true, 0,
       [](const O&, const D& d) { EXPECT_EQ(d.state.moduleTypeDescription, Frame({0x00})); }},
      {"ReadModuleTypeID", [](P& p, O& o) { return p.ReadModuleTypeID(o.type); },
       Frame({0x83, 0x00, 0x03}), true, Check::Exactly, 5, true, 1,
       [](const O& o, const D&) { EXPECT_EQ(o.type, kModuleTypeKEMB); }},
      {"ReadFPGAFirmwareRevision",
       [](P& p, O& o) {
         // The interface travels as one byte, here 1, and the address as two bytes with the high
         // one first: 0x1234 becomes 12 34.
         return p.ReadFPGAFirmwareRevision(kInterfaceSPIControl, 0x40, 0x1234, o.major, o.minor);
       },
       Frame({0x84, 0x00, 0x07, 0x01, 0x40, 0x12, 0x34}), true, Check::Exactly, 6, true, 2,
       [](const O& o, const D&) {
         EXPECT_EQ(o.major, 5);
         EXPECT_EQ(o.minor, 6);
       }},
      {"SafeBootFirmwareUpdate",
       [](P& p, O&) {
         // The stream is local to the call, so each run reads it from the start. The count goes
         // out as two bytes here, whereas the FPGA update uses four.
         std::istringstream image(ThreeBytes());
         return p.SafeBootFirmwareUpdate(image, 3);
       },
       Frame({0x85, 0x00, 0x05, 0x00, 0x03}), false, Check::MoreThanFive, 5, true, 2,
       [](const O&, const D& d) {
         // A fatal check, because the next lines index the image and would read past an empty
         // list.
         ASSERT_EQ(d.Images().size(), 1u);
         EXPECT_EQ(d.Images()[0].bytes, Frame({1, 2, 3}));
         EXPECT_TRUE(d.Images()[0].completed);
       }},
      {"CNCAppFirmwareUpdate",
       [](P& p, O&) {
         std::istringstream image(ThreeBytes());
         return p.CNCAppFirmwareUpdate(image, 3);
       },
       Frame({0x86, 0x00, 0x05, 0x00, 0x03}), false, Check::MoreThanFive, 5, true, 2,
       [](const O&, const D& d) {
         ASSERT_EQ(d.Images().size(), 1u);
         EXPECT_EQ(d.Images()[0].command, 0x86);
         EXPECT_EQ(d.Images()[0].bytes, Frame({1, 2, 3}));
       }},
      {"FPGAFirmwareUpdate",
       [](P& p, O&) {
         std::istringstream image(ThreeBytes());
         // Thirteen bytes: header, interface 2, device 5, four bytes of start address and four
         // bytes of count.
         return p.FPGAFirmwareUpdate(kInterfaceSPIConfig, 5, 0x01020304, image, 3);
       },
       Frame({0x87, 0x00, 0x0D, 0x02, 0x05, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x03}), true,
       Check::MoreThanFive, 5, true, 2,
       [](const O&, const D& d) {
         ASSERT_EQ(d.Images().size(), 1u);
         EXPECT_EQ(d.Images()[0].iface, 2);
         EXPECT_EQ(d.Images()[0].device, 5);
         EXPECT_EQ(d.Images()[0].start, 0x01020304u);
         EXPECT_EQ(d.Images()[0].bytes, Frame({1, 2, 3}));
       }},
      {"WriteConfigData", [](P& p, O&) { return p.WriteConfigData(1, 2, kFourBytes, 4); },
       Frame({0x8B, 0x00, 0x07, 0x01, 0x02, 0x00, 0x04}), true, Check::Exactly, 6, false, 2,
       [](const O&, const D& d) {
         EXPECT_EQ(d.state.configBlocks.at({1, 2}), Frame({0xC1, 0xC2, 0xC3, 0xC4}));
       }},
      {"ReadConfigData", [](P& p, O& o) { return p.ReadConfigData(1, 2, o.buffer, 4); },
       Frame({0x8C, 0x00, 0x07, 0x01, 0x02, 0x00, 0x04}), false, Check::MoreThanFive, 5, true, 2,
       [](const O& o, const D&) {
         EXPECT_EQ(sim::Bytes(o.buffer, o.buffer + 4), Frame({0x11, 0x22, 0x33, 0x44}));
       }},
      {"WriteConfigParameter",
       [](P& p, O&) { return p.WriteConfigParameter(1, 2, 0x0003, kFourBytes, 2); },
       Frame({0x8D, 0x00, 0x0B, 0x01, 0x02, 0x00, 0x03, 0x00, 0x02, 0xC1, 0xC2}), false,
       Check::None, 0, true, 0,
       [](const O&, const D& d) {
         // The write starts at offset 3 of 11 22 33 44, so it replaces the last byte and lengthens
         // the block by one: 11 22 33 C1 C2.
         EXPECT_EQ(d.state.configBlocks.at({1, 2}), Frame({0x11, 0x22, 0x33, 0xC1, 0xC2}));
       }},
      {"ReadConfigParameter",
       [](P& p, O& o) { return p.ReadConfigParameter(1, 2, 0x0001, o.buffer, 2); },
       Frame({0x8E, 0x00, 0x09, 0x01, 0x02, 0x00, 0x01, 0x00, 0x02}), false, Check::None, 0, true,
       4,
       [](const O& o, const D&) {
         // Offset 1 with a count of 2 skips 0x11 and ends before 0x44.
         EXPECT_EQ(sim::Bytes(o.buffer, o.buffer + 2), Frame({0x22, 0x33}));
       }},
      {"SendAbort", [](P& p, O&) { return p.SendAbort(); }, Frame({0x91, 0x00, 0x03}), true,
       Check::None, 0, true, 0, nullptr},
      {"RefreshFPGA", [](P& p, O&) { return p.RefreshFPGA(1, 2); },
       Frame({0x92, 0x00, 0x05, 0x01, 0x02}), true, Check::None, 0, true, 0,
       [](const O&, const D& d) {
         ASSERT_EQ(d.state.refreshes.size(), 1u);
         EXPECT_EQ(d.state.refreshes[0], sim::BlockKey(1, 2));
       }},
      {"WriteDeviceData stream",
       [](P& p, O&) {
         std::istringstream data(ThreeBytes());
         return p.WriteDeviceData(kInterfaceSPIControl, 2, 0x10, data, 3);
       },
       Frame({0x93, 0x00, 0x0D, 0x01, 0x02, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x03}), true,
       Check::Exactly, 6, true, 2,
       [](const O&, const D& d) {
         // One image of three bytes: the converter records a device write like a firmware
         // transfer.
         ASSERT_EQ(d.Images().size(), 1u);
         EXPECT_EQ(d.Images()[0].bytes, Frame({1, 2, 3}));
       }},
      {"WriteDeviceData buffer",
       [](P& p, O&) { return p.WriteDeviceData(kInterfaceSPIControl, 2, 0x10, kFourBytes, 3); },
       Frame({0x93, 0x00, 0x0D, 0x01, 0x02, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x03}), true,
       Check::Exactly, 6, false, 2,
       [](const O&, const D& d) {
         // Same request and same effect as the stream form, with the first three of the four bytes
         // sent.
         ASSERT_EQ(d.Images().size(), 1u);
         EXPECT_EQ(d.Images()[0].bytes, Frame({0xC1, 0xC2, 0xC3}));
       }},
      {"ReadDeviceData",
       [](P& p, O& o) { return p.ReadDeviceData(kInterfaceSPIControl, 2, 0x10, o.buffer, 3); },
       Frame({0x94, 0x00, 0x0D, 0x01, 0x02, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x03}), true,
       Check::Exactly, 6, true, 2,
       [](const O& o, const D&) {
         // Read from three consecutive addresses, 0x10 to 0x12, of interface 1, device 2.
         EXPECT_EQ(sim::Bytes(o.buffer, o.buffer + 3), Frame({0xA1, 0xA2, 0xA3}));
       }},
      {"ReadReleaseVersion", [](P& p, O& o) { return p.ReadReleaseVersion(o.major, o.minor); },
       Frame({0x95, 0x00, 0x03}), true, Check::Exactly, 6, true, 2,
       [](const O& o, const D&) {
         EXPECT_EQ(o.major, 9);
         EXPECT_EQ(o.minor, 10);
       }},
      {"WriteReleaseVersion", [](P& p, O&) { return p.WriteReleaseVersion(3, 4); },
       Frame({0x96, 0x00, 0x05, 0x03, 0x04}), true, Check::Exactly, 4, true, 0,
       [](const O&, const D& d) {
         EXPECT_EQ(d.state.release, (sim::Version{3, 4}));
       }},
      {"ReadModuleName", [](P& p, O& o) { return p.ReadModuleName(o.text); },
       Frame({0x97, 0x00, 0x03}), true, Check::Exactly, 12, true, 8,
       [](const O& o, const D&) { EXPECT_EQ(o.text, "NAME"); }},
      {"WriteModuleName", [](P& p, O&) { return p.WriteModuleName("AB"); },
       Frame({0x98, 0x00, 0x0B, 'A', 'B', 0, 0, 0, 0, 0, 0}), false, Check::Exactly, 4, true, 0,
       [](const O&, const D& d) { EXPECT_EQ(sim::FieldText(d.state.moduleName), "AB"); }},
      {"ReadBoardAssemblyID", [](P& p, O& o) { return p.ReadBoardAssemblyID(o.text); },
       Frame({0x99, 0x00, 0x03}), true, Check::Exactly, 13, true, 9,
       [](const O& o, const D&) { EXPECT_EQ(o.text, "BOARD-123"); }},
      {"WriteBoardAssemblyID", [](P& p, O&) { return p.WriteBoardAssemblyID("0123456789AB"); },
       Frame({0x9A, 0x00, 0x0C, '0', '1', '2', '3', '4', '5', '6', '7', '8'}), false,
       Check::Exactly, 4, true, 0,
       [](const O&, const D& d) { EXPECT_EQ(sim::FieldText(d.state.boardAssembly), "012345678"); }},
      {"ReadSerialID", [](P& p, O& o) { return p.ReadSerialID(o.text); }, Frame({0x9B, 0x00, 0x03}),
       true, Check::Exactly, 12, true, 8,
       [](const O& o, const D&) { EXPECT_EQ(o.text, "SER12345"); }},
      {"WriteSerialID", [](P& p, O&) { return p.WriteSerialID("ABCDEFGHIJ"); },
       Frame({0x9C, 0x00, 0x0B, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}), false, Check::Exactly, 4,
       true, 0,
       [](const O&, const D& d) { EXPECT_EQ(sim::FieldText(d.state.serial), "ABCDEFGH"); }},
      {"WriteDeviceDataImmediate",
       [](P& p, O&) {
         // The immediate form carries its data in the request itself, with a count of one byte: 3
         // header bytes, 6 of interface, device and address, 1 count and 2 data bytes make 0x0C.
         return p.WriteDeviceDataImmediate(kInterfaceI2C, 0x50, 0x01020304, kFourBytes, 2);
       },
       Frame({0x9D, 0x00, 0x0C, 0x00, 0x50, 0x01, 0x02, 0x03, 0x04, 0x02, 0xC1, 0xC2}), true,
       Check::None, 0, true, 0,
       [](const O&, const D& d) {
         EXPECT_EQ(d.state.registers.at({0, 0x50, 0x01020304}), 0xC1);
         // The second byte lands at the next address, so the converter advances the address by one
         // per byte.
         EXPECT_EQ(d.state.registers.at({0, 0x50, 0x01020305}), 0xC2);
       }},
      {"ReadDeviceDataImmediate",
       [](P& p, O& o) {
         // Uses interface 3, the highest legal one, which appears as 03 in the request.
         return p.ReadDeviceDataImmediate(kInterfaceJTAG, 0x50, 0x10, o.buffer, 2);
       },
       Frame({0x9E, 0x00, 0x0A, 0x03, 0x50, 0x00, 0x00, 0x00, 0x10, 0x02}), true, Check::None, 0,
       true, 3,
       [](const O& o, const D&) {
         EXPECT_EQ(sim::Bytes(o.buffer, o.buffer + 2), Frame({0xB1, 0xB2}));
       }},
      {"WriteModuleTypeID", [](P& p, O&) { return p.WriteModuleTypeID(kModuleTypeKEMB); },
       Frame({0x9F, 0x00, 0x04, 0x02}), true, Check::Exactly, 4, true, 0,
       [](const O&, const D& d) { EXPECT_EQ(d.state.moduleType, 2); }},
      {"ResetModule", [](P& p, O&) { return p.ResetModule(); }, Frame({0xA0, 0x00, 0x03}), true,
       Check::None, 0, true, 0, [](const O&, const D& d) { EXPECT_EQ(d.state.resetCount, 1); }},
      {"LUTFirmwareUpdate",
       [](P& p, O&) {
         // Sixteen times the packet size, so this row also exercises a transfer of more than one
         // packet.
         std::istringstream image(std::string(0x400, '\x5A'));
         // The request does not keep the order of the arguments: after the two devices come the
         // start 0x2000 and the count 0x400, and the register address 0x100 goes last.
         return p.LUTFirmwareUpdate(kInterfaceSPIControl, 0x40, 0x41, 0x100, 0x2000, image, 0x400);
       },
       Frame({0xA1, 0x00, 0x12, 0x01, 0x40, 0x41, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x04, 0x00,
              0x00, 0x00, 0x01, 0x00}),
       true, Check::MoreThanFive, 5, true, 2,
       [](const O&, const D& d) {
         // Several packets, but still a single image on the converter.
         ASSERT_EQ(d.Images().size(), 1u);
         EXPECT_EQ(d.Images()[0].tableDevice, 0x41);
         EXPECT_EQ(d.Images()[0].start, 0x2000u);
         EXPECT_EQ(d.Images()[0].registerAddress, 0x100u);
         EXPECT_EQ(d.Images()[0].bytes, sim::Bytes(0x400, 0x5A));
       }},
      {"ReadLUTFirmwareRevision",
       [](P& p, O& o) {
         return p.ReadLUTFirmwareRevision(kInterfaceSPIControl, 0x40, 3, 0x2000, o.major, o.minor);
       },
       Frame({0xA2, 0x00, 0x0A, 0x01, 0x40, 0x03, 0x00, 0x00, 0x20, 0x00}), true, Check::Exactly, 6,
       true, 2,
       [](const O& o, const D&) {
         EXPECT_EQ(o.major, 7);
         EXPECT_EQ(o.minor, 8);
       }},
  };
}

// Takes a plain function pointer, so the filter has to be a lambda without captures. The rows are
// copied out of a freshly built table and the result does not depend on it.
std::vector<CommandCase> CommandsWhere(bool (*keep)(const CommandCase&)) {
  std::vector<CommandCase> kept;
  for (const CommandCase& c : AllCommands()) {
    if (keep(c)) {
      kept.push_back(c);
    }
  }
  return kept;
}

// GoogleTest accepts letters, digits and underscores in a parameter name, and two rows have a
// space: "WriteDeviceData stream" becomes WriteDeviceData_stream.
std::string CaseName(const testing::TestParamInfo<CommandCase>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // may hold.
    if (!std::isalnum(static_cast<unsigned char>(ch))) {
      ch = '_';
    }
  }
  return name;
}

// Fixture for the table. Two further suite names are aliases of it: GoogleTest registers tests
// under the name written in TEST_P, so each alias can be instantiated with its own selection of
// rows.
class CommandSet : public ProtocolTest, public testing::WithParamInterface<CommandCase> {
protected:
  void SetUp() override {
    PrepareDevice(device);
    // Stray bytes from an earlier exchange: a command that flushes first
    // must not read them as its answer.
    link.InjectInput(Frame({0xEE, 0xEE}));
  }

  // Index of the command's request among the link's events.
  std::size_t RequestEvent() const {
    // Searches for the first outgoing event, as flushes may come before it and a transfer may
    // write more after it.
    const auto& events = link.Events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind == sim::LinkEvent::Out) {
        return i;
      }
    }
    // The number of events stands for "not found", so callers have to compare it with the size
    // before they use it as an index.
    return events.size();
  }
};

// Keeps the stray bytes from SetUp in place, which turns them into a probe: a command that flushes
// succeeds, and one that does not reads 0xEE as its answer.
TEST_P(CommandSet, SendsExactlyItsRequestAndReadsItsAnswer) {
  const CommandCase& c = GetParam();
  Outputs out;
  const CommError result = c.call(protocol, out);
  if (!c.flushFirst) {
    // Without a flush the stray bytes stand before the answer.
    EXPECT_EQ(result, kCommWrongResponse);
  } else {
    EXPECT_EQ(result, kCommSuccess);
  }
  const std::size_t request = RequestEvent();
  // Must be fatal: without a request, the index equals the size and the next line would read past
  // the end.
  ASSERT_LT(request, link.Events().size());
  EXPECT_EQ(link.Events()[request].bytes, c.request);
  // The flush must be the event immediately before the request. The test for a position above 0
  // comes first, so that request - 1 cannot wrap around.
  EXPECT_EQ(request > 0 && link.Events()[request - 1].kind == sim::LinkEvent::Flush, c.flushFirst);
}

TEST_P(CommandSet, ParsesAGoodAnswer) {
  const CommandCase& c = GetParam();
  // Removes the stray bytes so that commands without a flush of their own also meet a clean input.
  // The events are cleared afterwards, so this flush is not among them.
  link.FlushInput();
  link.ClearEvents();
  Outputs out;
  ASSERT_EQ(c.call(protocol, out), kCommSuccess);
  // The first write is the request; transfers follow it with packets, so the number of writes is
  // not fixed here.
  EXPECT_EQ(link.Writes().front(), c.request);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(device.Violations().empty()) << device.Violations().front();
  if (c.verify) {
    c.verify(out, device);
  }
}

using CheckedCommand = CommandSet;
using CommandWithPayload = CommandSet;

// Runs for the rows that have a length check. A refused length must reach the caller before any
// output is written and before a transfer sends its first packet.
TEST_P(CheckedCommand, RefusesAnAnswerOfTheWrongLength) {
  const CommandCase& c = GetParam();
  link.FlushInput();
  sim::Fault fault;
  // Picks a length next to the accepted one: a row that wants 5 gets 6, and a row that wants more
  // than 5 gets 5 itself.
  fault.lengthOverride = c.check == Check::Exactly ? c.length + 1 : 5;
  device.SetFault(c.request[0], fault);
  Outputs out;
  EXPECT_EQ(c.call(protocol, out), kCommBadLength);
  EXPECT_TRUE(out.ReferencesUntouched());
  // Compared with the row and not simply expected, because two commands leave their input as it
  // is.
  EXPECT_EQ(FlushedAfterLastWrite(), c.flushOnBadLength);
  EXPECT_EQ(link.Writes().size(), 1u) << "nothing is sent after a refused answer";
}

// The header is complete and announces the right length, but the last payload byte is missing.
TEST_P(CommandWithPayload, RefusesAShortPayload) {
  const CommandCase& c = GetParam();
  link.FlushInput();
  sim::Fault fault;
  // Header plus payload less one: a command that reads 2 payload bytes gets 4 + 2 - 1 = 5 bytes.
  fault.truncateTo = 4 + c.payload - 1;
  device.SetFault(c.request[0], fault);
  Outputs out;
  EXPECT_EQ(c.call(protocol, out), kCommShortRead);
  EXPECT_TRUE(out.ReferencesUntouched());
  EXPECT_TRUE(FlushedAfterLastWrite());
  // For a transfer this also shows that a half-read start answer does not lead to a first packet.
  EXPECT_EQ(link.Writes().size(), 1u);
}

// Runs for every row, including those without a length check or a payload, since the header is
// judged before either of them.
TEST_P(CommandSet, PassesOnAFailedHeader) {
  const CommandCase& c = GetParam();
  link.FlushInput();
  sim::Fault fault;
  // The status has an error code of its own, so the expected result shows that it is passed on and
  // not folded into a general failure.
  fault.status = 0xFA;
  device.SetFault(c.request[0], fault);
  Outputs out;
  EXPECT_EQ(c.call(protocol, out), kCommStatusFA);
  EXPECT_TRUE(out.ReferencesUntouched());
  EXPECT_TRUE(FlushedAfterLastWrite());
}

INSTANTIATE_TEST_SUITE_P(AllCommands, CommandSet, testing::ValuesIn(AllCommands()), CaseName);
// Rows without a length check are left out, because they have no wrong length to refuse.
INSTANTIATE_TEST_SUITE_P(LengthChecked, CheckedCommand,
                         testing::ValuesIn(CommandsWhere([](const CommandCase& c) {
                           return c.check != Check::None;
                         })),
                         CaseName);
// Rows without payload must stay out: 4 + 0 - 1 would cut into the header, which is a different
// failure.
INSTANTIATE_TEST_SUITE_P(
    WithPayload, CommandWithPayload,
    testing::ValuesIn(CommandsWhere([](const CommandCase& c) { return c.payload > 0; })), CaseName);

using Commands = ProtocolTest;

// The error comes before anything touches the link: there is no request and not even a flush.
TEST_F(Commands, SubblockTransfersAreNotImplementedAndSendNothing) {
  unsigned char data[4] = {};
  EXPECT_EQ(protocol.WriteConfigSubblock(0, 0, 0, data, 4), kCommNotImplemented);
  EXPECT_EQ(protocol.ReadConfigSubblock(0, 0, 0, data, 4), kCommNotImplemented);
  EXPECT_TRUE(link.Events().empty());
}

// The fields have a fixed width and no terminator when full, so eight characters must come back as
// eight. An unset serial is returned as its raw 0xFF bytes; telling that it is unset is left to
// the engine.
TEST_F(Commands, IdentityFieldsReadUpToTheirFirstZero) {
  std::string text;
  device.state.moduleName = sim::MakeField<8>("AB");
  ASSERT_EQ(protocol.ReadModuleName(text), kCommSuccess);
  EXPECT_EQ(text, "AB");
  device.state.moduleName = sim::MakeField<8>("ABCDEFGH");
  ASSERT_EQ(protocol.ReadModuleName(text), kCommSuccess);
  EXPECT_EQ(text, "ABCDEFGH");
  device.state.serial.fill(0xFF);
  ASSERT_EQ(protocol.ReadSerialID(text), kCommSuccess);
  EXPECT_EQ(text, std::string(8, '\xFF'));
}

// The request keeps its length of 3 + 8 = 11 whatever the text: ten characters lose the last two,
// and a shorter text is filled up with zeros.
TEST_F(Commands, IdentityWritesCutAndPadToTheField) {
  ASSERT_EQ(protocol.WriteModuleName("0123456789"), kCommSuccess);
  EXPECT_EQ(link.Writes().back(),
            Frame({0x98, 0x00, 0x0B, '0', '1', '2', '3', '4', '5', '6', '7'}));
  ASSERT_EQ(protocol.WriteModuleName(""), kCommSuccess);
  EXPECT_EQ(link.Writes().back(), Frame({0x98, 0x00, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Commands, UnsetModuleTypeReadsAsUnknown) {
  device.state.moduleType = sim::kModuleTypeUnset;
  // Starts as a real type, so the expected unknown type must have been written by the call.
  ModuleTypeID type = kModuleTypeKEMB;
  EXPECT_EQ(protocol.ReadModuleTypeID(type), kCommSuccess);
  EXPECT_EQ(type, kModuleTypeUnknown);
  // A number without a named type is passed through as it is. The engine depends on that to tell
  // an unknown type from an unset one.
  device.state.moduleType = 7;
  EXPECT_EQ(protocol.ReadModuleTypeID(type), kCommSuccess);
  EXPECT_EQ(type, 7);
}

// The caller's buffer has room for the 4 bytes it asked for, so a shorter answer is accepted and a
// longer one must be refused.
TEST_F(Commands, ReadConfigParameterTakesFewerBytesButNotMore) {
  device.state.configBlocks[{0, 0}] = {1, 2, 3, 4, 5, 6};
  unsigned char data[8] = {};
  sim::Fault fewer;
  fewer.dataAnswerLimit = 3;
  device.SetFault(0x8E, fewer);
  EXPECT_EQ(protocol.ReadConfigParameter(0, 0, 0, data, 4), kCommSuccess);
  // Three bytes arrive; the fourth keeps the zero it had, and the call does not report how many
  // were filled.
  EXPECT_EQ(sim::Bytes(data, data + 4), Frame({1, 2, 3, 0}));

  sim::Fault more;
  // Announces one byte more than fits the request, which ends in a count mismatch and a flush of
  // the remaining input.
  more.announceExtra = 1;
  device.SetFault(0x8E, more);
  EXPECT_EQ(protocol.ReadConfigParameter(0, 0, 0, data, 4), kCommCountMismatch);
  EXPECT_TRUE(FlushedAfterLastWrite());
}

// One byte is asked for but the answer names a different count. Unlike ReadConfigParameter, this
// command is held to the number it sent.
TEST_F(Commands, ReadDeviceDataImmediateChecksTheEchoedCount) {
  unsigned char data[4] = {};
  sim::Fault wrongEcho;
  wrongEcho.announceExtra = 1;
  device.SetFault(0x9E, wrongEcho);
  EXPECT_EQ(protocol.ReadDeviceDataImmediate(kInterfaceI2C, 1, 0, data, 1), kCommCountMismatch);
  EXPECT_TRUE(FlushedAfterLastWrite());
}

// Pins down the missing flush after a bad length: a later command that does not flush would meet
// these bytes first.
TEST_F(Commands, WriteConfigDataLeavesAnOverlongAnswerInTheInput) {
  sim::Fault overlong;
  // The command accepts 6, that is 4 header and 2 payload bytes. With the appended byte the answer
  // really has the 7 bytes it announces.
  overlong.lengthOverride = 7;
  overlong.append = Frame({0x01}); // three payload bytes behind the header, as announced
  device.SetFault(0x8B, overlong);
  EXPECT_EQ(protocol.WriteConfigData(0, 0, kFourBytes, 4), kCommBadLength);
  EXPECT_FALSE(FlushedAfterLastWrite());
  unsigned char rest[8] = {};
  // The buffer has room for 8, so a result of 3 means nothing else was waiting.
  EXPECT_EQ(link.StreamIn(rest, sizeof rest), 3) << "the answer's 3 payload bytes stay";
}

// A packet size of zero would never move any data, so a transfer has to give up once it reads that
// size from the answer to its start.
TEST_F(Commands, ZeroPacketSizeEndsAStartBeforeAnyPacket) {
  device.state.maxPacket = 0;
  std::istringstream image(ThreeBytes());
  EXPECT_EQ(protocol.FPGAFirmwareUpdate(kInterfaceI2C, 0, 0, image, 3), kCommZeroPacketSize);
  EXPECT_EQ(protocol.WriteConfigData(0, 0, kFourBytes, 4), kCommZeroPacketSize);
  unsigned char data[4];
  EXPECT_EQ(protocol.ReadConfigData(0, 0, data, 4), kCommZeroPacketSize);
  EXPECT_TRUE(FlushedAfterLastWrite());
  // Each start request is still sent; what must be missing are the codes 0x88 and 0x89, which
  // would carry the transfer on.
  for (const sim::Bytes& write : link.Writes()) {
    EXPECT_NE(write[0], 0x88);
    EXPECT_NE(write[0], 0x89);
  }
}

// One operation that takes an interface. The enumeration is given as a parameter, so the same call
// can be made with numbers outside its named values.
struct InterfaceCase {
  const char* name;
  std::function<CommError(CCommProtocol&, InterfaceDefinition)> call;
  // True when the operation checks the interface itself and refuses; false when it sends the
  // number on.
  bool tested;
};

void PrintTo(const InterfaceCase& c, std::ostream* os) {
  *os << c.name;
}

class InterfaceValues : public ProtocolTest, public testing::WithParamInterface<InterfaceCase> {};

TEST_P(InterfaceValues, IllegalInterfaceIsRefusedOrSentAsItsLowByte) {
  const InterfaceCase& c = GetParam();
  // The nearest numbers on both sides of the legal range 0 to 3.
  for (int value : {4, -1}) {
    link.ClearEvents();
    const CommError result = c.call(protocol, static_cast<InterfaceDefinition>(value));
    if (c.tested) {
      EXPECT_EQ(result, kCommIllegalInterface) << value;
      // A single event, the flush: the refusal comes after the input is emptied but before a
      // request is written.
      ASSERT_EQ(link.Events().size(), 1u) << value;
      EXPECT_EQ(link.Events()[0].kind, sim::LinkEvent::Flush);
    } else {
      ASSERT_FALSE(link.Writes().empty()) << value;
      // Byte 3 is the first one behind the command and the length. The number is cut to eight
      // bits, so -1 goes out as 0xFF and 4 as 0x04. The result is not checked for these
      // operations.
      EXPECT_EQ(link.Writes().front()[3], static_cast<uint8_t>(value)) << value;
    }
  }
}

// At namespace scope, so the lambdas below can use it without a capture, both as a source and as a
// destination.
unsigned char gScratch[8];

INSTANTIATE_TEST_SUITE_P(
    Operations, InterfaceValues,
    testing::Values(InterfaceCase{"WriteDeviceDataImmediate",
                                  [](CCommProtocol& p, InterfaceDefinition i) {
                                    return p.WriteDeviceDataImmediate(i, 0, 0, gScratch, 1);
                                  },
                                  true},
                    InterfaceCase{"ReadDeviceDataImmediate",
                                  [](CCommProtocol& p, InterfaceDefinition i) {
                                    return p.ReadDeviceDataImmediate(i, 0, 0, gScratch, 1);
                                  },
                                  true},
                    InterfaceCase{"WriteDeviceDataBuffer",
                                  [](CCommProtocol& p, InterfaceDefinition i) {
                                    // The cast names the buffer overload, which checks the
                                    // interface. The stream overload further down does not, so the
                                    // two have opposite expectations.
                                    return p.WriteDeviceData(
                                        i, 0, 0, static_cast<const unsigned char*>(gScratch), 1);
                                  },
                                  true},
                    InterfaceCase{"ReadDeviceData",
                                  [](CCommProtocol& p, InterfaceDefinition i) {
                                    return p.ReadDeviceData(i, 0, 0, gScratch, 1);
                                  },
                                  true},
                    InterfaceCase{"ReadFPGAFirmwareRevision",
                                  [](CCommProtocol& p, InterfaceDefinition i) {
                                    unsigned char major, minor;
                                    return p.ReadFPGAFirmwareRevision(i, 0, 0, major, minor);
                                  },
                                  false},
                    InterfaceCase{"FPGAFirmwareUpdate",
                                  [](CCommProtocol& p, InterfaceDefinition i) {
                                    // Created inside the lambda because the test calls it twice; a
                                    // shared stream would already be at its end for the second
                                    // number.
                                    std::istringstream image(ThreeBytes());
                                    return p.FPGAFirmwareUpdate(i, 0, 0, image, 3);
                                  },
                                  false},
                    InterfaceCase{"WriteDeviceDataStream",
                                  [](CCommProtocol& p, InterfaceDefinition i) {
                                    std::istringstream data(ThreeBytes());
                                    return p.WriteDeviceData(i, 0, 0, data, 3);
                                  },
                                  false},
                    InterfaceCase{"LUTFirmwareUpdate",
                                  [](CCommProtocol& p, InterfaceDefinition i) {
                                    std::istringstream image(ThreeBytes());
                                    return p.LUTFirmwareUpdate(i, 0, 0, 0, 0, image, 3);
                                  },
                                  false},
                    InterfaceCase{"ReadLUTFirmwareRevision",
                                  [](CCommProtocol& p, InterfaceDefinition i) {
                                    unsigned char major, minor;
                                    return p.ReadLUTFirmwareRevision(i, 0, 0, 0, major, minor);
                                  },
                                  false}),
    [](const testing::TestParamInfo<InterfaceCase>& info) { return std::string(info.param.name); });

TEST(LegalInterface, OnlyZeroToThree) {
  // Runs from -3 to 6, past both ends of the range, so an error of one at either limit is caught.
  for (int value = -3; value <= 6; ++value) {
    EXPECT_EQ(IsLegalInterface(static_cast<InterfaceDefinition>(value)), value >= 0 && value <= 3)
        << value;
  }
}

} // namespace
} // namespace enginetest
