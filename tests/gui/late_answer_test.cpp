// A converter at its worst answers only after the port has stopped waiting:
// the action whose answer came late fails, and the answer, which lands in
// the port's input afterwards, must not spoil what the user does next.

#include "fault_builders.h"
#include "window_fixture.h"

namespace windowtest {
namespace {

constexpr uint8_t kSpiControl = 1;
constexpr uint8_t kDevice = 0x2A;

class LateAnswer : public WindowTest {
protected:
  std::unique_ptr<rig::PluggedConverter> converter = std::make_unique<rig::PluggedConverter>(bed);
};

TEST_F(LateAnswer, FailsItsPeekAndTheNextPeekWorksAtOnce) {
  ConnectInDevelopmentMode(*converter);
  converter->Converter().With([](sim::Converter& device) {
    device.state.registers[{kSpiControl, kDevice, 0x10}] = 0x11;
    device.state.registers[{kSpiControl, kDevice, 0x20}] = 0x22;
    device.SetFault(sim::cmd::kReadDeviceImmediate, sim::Once(sim::Late()));
  });
  Type("m_deviceVal", "2a");
  Type("m_address1", "10");
  Type("m_address2", "20");
  Type("m_peekVal1", "--");

  Click("m_peekButton1");
  EXPECT_EQ(Status(), "Connection timed out. Peek cancelled");
  EXPECT_EQ(Text("m_peekVal1"), "--");
  ASSERT_TRUE(WaitUntil([&] { return converter->LateAnswersSent() == 1; }));

  Click("m_peekButton2");
  EXPECT_EQ(Text("m_peekVal2"), "22");
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kReadDeviceImmediate), 2) << "each peek asked once";
}

} // namespace
} // namespace windowtest
