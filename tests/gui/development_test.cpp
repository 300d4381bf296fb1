/*
 * Exercises the development-mode controls and the renaming of the module against one simulated
 * converter, and compares what the window shows or logs with what the converter holds or has
 * received. The fixture plugs the converter in before a test body runs; the test then sets
 * registers, connects, types into fields and clicks. Faults are set after connecting, so that they
 * hit the action under test and not the connection. Failed or cancelled actions must leave the
 * earlier values on screen.
 */
#include <algorithm>

#include "fault_builders.h"
#include "window_fixture.h"

namespace windowtest {
namespace {

// First part of the simulated register key, followed by the device and the address; a peek from
// the window has to arrive with this value to find the byte.
constexpr uint8_t kSpiControl = 1;

class DevelopmentPanes : public WindowTest {
protected:
  // Hides the base class method of the same name, so the call inside has to name WindowTest;
  // unqualified, it would find only this overload and not compile.
  void ConnectInDevelopmentMode() { WindowTest::ConnectInDevelopmentMode(*converter); }

  // Built from the base class's bed, which exists before this member and outlives it.
  std::unique_ptr<rig::PluggedConverter> converter = std::make_unique<rig::PluggedConverter>(bed);
};

bool Logged(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

TEST_F(DevelopmentPanes, APeekShowsTheByteOfTheAddressesLow24Bits) {
  converter->Converter().With([](sim::Converter& device) {
    // The typed address 12345678 loses its top byte 12 and leaves 345678, and "2a" is read as
    // hexadecimal, so the peek lands on this register.
    device.state.registers[{kSpiControl, 0x2A, 0x345678}] = 0x5A;
  });
  ConnectInDevelopmentMode();
  Type("m_deviceVal", "2a");
  Type("m_address3", "12345678");
  const std::vector<std::string> log = LogLinesOf([&] { Click("m_peekButton3"); });
  EXPECT_EQ(Text("m_peekVal3"), "5A");
  EXPECT_EQ(Status(), "Connected to module") << "a peek that works says nothing";
  EXPECT_TRUE(Logged(log, "peek 3"));
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kReadDeviceImmediate), 1);
}

TEST_F(DevelopmentPanes, FieldsThatAreNotHexadecimalReadAsZero) {
  converter->Converter().With([](sim::Converter& device) {
    // Both "xyz" and "zz" have to turn into 0 for the peek to find this byte, so the one result 3C
    // proves both fields.
    device.state.registers[{kSpiControl, 0, 0}] = 0x3C;
  });
  ConnectInDevelopmentMode();
  Type("m_deviceVal", "xyz");
  Type("m_address1", "zz");
  Click("m_peekButton1");
  EXPECT_EQ(Text("m_peekVal1"), "3C");
}

struct PeekFailure {
  const char* name;
  sim::Fault fault;
  const char* status;
};

void PrintTo(const PeekFailure& c, std::ostream* os) {
  *os << c.name;
}

const PeekFailure kPeekFailures[] = {
    {"Silent", sim::Silent(), "Connection timed out. Peek cancelled"},
    {"Refused", sim::Refused(), "Connection broken. Peek cancelled"},
    {"UnknownStatus", sim::WithStatus(0x01), "Unknown error. Peek cancelled"},
};

class PeekFailures : public DevelopmentPanes, public testing::WithParamInterface<PeekFailure> {};

TEST_P(PeekFailures, SayWhatHappened) {
  ConnectInDevelopmentMode();
  converter->Converter().With([](sim::Converter& device) {
    device.SetFault(sim::cmd::kReadDeviceImmediate, GetParam().fault);
  });
  // A mark in the result field: a failed peek must not overwrite it, neither with a value nor with
  // nothing.
  Type("m_peekVal2", "--");
  Click("m_peekButton2");
  EXPECT_EQ(Status(), GetParam().status);
  EXPECT_EQ(Text("m_peekVal2"), "--");
}

INSTANTIATE_TEST_SUITE_P(Faults, PeekFailures, testing::ValuesIn(kPeekFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DevelopmentPanes, APeekWithoutAConverterSendsNothing) {
  converter->Converter().With([](sim::Converter& device) { device.ClearFrames(); });
  Start(kRunModeDevelopment);
  // Drops what the search in Start has sent, so the click is judged by its own traffic.
  converter->Converter().With([](sim::Converter& device) { device.ClearFrames(); });
  Click("m_peekButton1");
  EXPECT_EQ(Status(), "Not connected to a module");
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kReadDeviceImmediate), 0);
}

TEST_F(DevelopmentPanes, APokeOnlyLogsItsRowAndAStrangerIsNotHandled) {
  ConnectInDevelopmentMode();
  const std::vector<std::string> log = LogLinesOf([&] {
    Click("m_pokeButton2");
    // The connect button belongs to no peek or poke row, so the call ends in the "not handled" log
    // line, which names QivoMatrixSelect.
    controller->PeekPoke(Find("m_connectButton"));
  });
  EXPECT_TRUE(Logged(log, "poke 2"));
  EXPECT_TRUE(Logged(log, "QivoMatrixSelect - Control not handled"));
  // Holds only because connecting leaves the frame record empty; a poke must add nothing to it.
  EXPECT_TRUE(converter->Converter().With([](sim::Converter& d) { return d.Frames().empty(); }));
}

TEST_F(DevelopmentPanes, ACancelledPanelLeavesThePathAsItWas) {
  ConnectInDevelopmentMode();
  Type("m_LUTFilePath", "/earlier/table.bin");
  // An empty answer plays the cancelled file panel. It is set up before the click that asks for
  // it, and Done confirms that it was used.
  const PanelAnswers cancel(*controller, {QString()});
  Click("m_LUTBrowseButton");
  EXPECT_TRUE(cancel.Done());
  EXPECT_EQ(Text("m_LUTFilePath"), "/earlier/table.bin");
}

TEST_F(DevelopmentPanes, ARenameKeepsWhatTheConverterKeeps) {
  ConnectInDevelopmentMode();
  // Bytes 8 and 9 of the name are the two of its last letter.
  Type("m_moduleIDTextField", QString::fromUtf8("Studio \xC3\x84"));
  Click("m_moduleIDSetButton");
  converter->Converter().With([](sim::Converter& device) {
    // "Studio " takes seven bytes and the last letter two, nine in all, where eight fit. Cutting
    // after the eighth would leave half a letter, so the whole letter goes.
    EXPECT_EQ(sim::FieldText(device.state.moduleName), "Studio ");
  });
  // The window shows the name as the converter kept it and not as it was typed.
  EXPECT_EQ(Text("m_moduleNameTextField"), "Studio ");
  EXPECT_EQ(Text("m_releaseStatusTextField"), "");
}

// A name the converter does not take is not shown as its own.
TEST_F(DevelopmentPanes, ARenameTheConverterDoesNotTakeKeepsTheOldName) {
  ConnectInDevelopmentMode();
  converter->Converter().With(
      [](sim::Converter& device) { device.SetFault(sim::cmd::kWriteModuleName, sim::Refused()); });
  Type("m_moduleIDTextField", "Other");
  Click("m_moduleIDSetButton");
  EXPECT_EQ(Text("m_releaseStatusTextField"), "Renaming the module failed: (Unknown error code)");
  EXPECT_EQ(Text("m_moduleNameTextField"), "Studio A");
  // The edit field also goes back from the typed "Other" to the name still in force.
  EXPECT_EQ(Text("m_moduleIDTextField"), "Studio A");
  converter->Converter().With([](sim::Converter& device) {
    EXPECT_EQ(sim::FieldText(device.state.moduleName), "Studio A");
  });
}

TEST_F(DevelopmentPanes, ARenameNeedsAConverter) {
  Start();
  Type("m_moduleIDTextField", "Other");
  Click("m_moduleIDSetButton");
  // This text ends in a full stop, unlike the one a peek gives without a converter, and the
  // comparison is exact.
  EXPECT_EQ(Text("m_releaseStatusTextField"), "Not connected to a module.");
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kWriteModuleName), 0);
}

} // namespace
} // namespace windowtest
