#pragma once

// The setup panes' rows as the converter sees them, and a converter of each
// model connected with all-zero configuration bytes, for the tests that make
// choices in the panes.

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace windowtest {

inline constexpr uint8_t kConfigWrite = sim::cmd::kWriteConfigData;

// A setting row: the control, the tag chosen, and the four configuration
// bytes that choice gives over all-zero bytes (which for the QIVO-3G hold the
// centre cut on).
struct RowCase {
  const char* outlet;
  const char* method;
  int tag;
  sim::Bytes bytes;
};

inline void PrintTo(const RowCase& c, std::ostream* os) {
  *os << c.outlet;
}

inline const RowCase kQivoRows[] = {
    {"m_QivoVideoInFormatMatrix", "qivoSelectVideoInFormat", 3, {0x03, 0, 0, 0}},
    {"m_QivoVideoInBitDepthMatrix", "qivoSelectVideoInBitDepth", 3, {0x30, 0, 0, 0}},
    {"m_QivoVideoInColorMatrix", "qivoSelectVideoInColor", 3, {0x0C, 0, 0, 0}},
    {"m_QivoVideoInColorRangeMatrix", "qivoSelectVideoInColorRange", 1, {0x40, 0, 0, 0}},
    {"m_QivoVideoIn3GModeMatrix", "qivoSelectVideoInColor3GMode", 3, {0, 0x03, 0, 0}},
    {"m_QivoOutputFormatMatrix", "qivoSelectOutputFormat", 3, {0, 0, 0x0C, 0}},
    {"m_QivoOutputBitDepthMatrix", "qivoSelectOutputBitDepth", 3, {0, 0, 0x30, 0}},
    {"m_QivoOutputColorRangeMatrix", "qivoSelectOutputColorRange", 3, {0, 0, 0xC0, 0}},
    {"m_QivoOutputHDMIDVIMatrix", "qivoSelectOutputHDMIDVI", 3, {0, 0, 0x03, 0}},
    {"m_QivoOutputAnalogAudioMatrix", "qivoSelectOutputAnalogAudio", 3, {0, 0, 0, 0x0C}},
    {"m_QivoOutputHDMIAudioMatrix", "qivoSelectOutputHDMIAudio", 3, {0, 0, 0, 0x03}},
    {"m_QivoOutput2xHDMatrix", "qivoSelectOutput2xHD", 1, {0, 0, 0, 0x10}},
    // Off is the bit set.
    {"m_QivoOutputCenterCutMatrix", "qivoSelectOutputCenterCut", 0, {0, 0, 0, 0x20}},
};

inline const RowCase kKEMBRows[] = {
    {"m_KEMBVideoOutFormatMatrix", "kembSelectVideoOutFormat", 3, {0, 0x0C, 0, 0}},
    {"m_KEMBVideoOutDeepColorMatrix", "kembSelectVideoOutDeepColor", 3, {0, 0x30, 0, 0}},
    {"m_KEMBVideoOutColorRangeMatrix", "kembSelectVideoOutColorRange", 3, {0, 0xC0, 0, 0}},
    {"m_KEMBVideoOutStandardPopup", "kembSelectVideoOutStandard", 15, {0, 0, 0, 0xF0}},
    {"m_KEMBVideoOutHDMIDVIMatrix", "kembSelectVideoOutHDMIDVI", 3, {0, 0x03, 0, 0}},
    {"m_KEMBVideoOutFrameRatePopup", "kembSelectVideoOutFrameRate", 15, {0, 0, 0, 0x0F}},
    {"m_KEMBVideoOutScalingMatrix", "kembSelectVideoOutScaling", 3, {0, 0, 0x30, 0}},
    {"m_KEMBVideoOutSDFormatMatrix", "kembSelectVideoOutSDFormat", 1, {0x04, 0, 0, 0}},
    {"m_KEMBAudioOutHDMIMatrix", "kembSelectAudioOutHDMI", 3, {0, 0, 0x03, 0}},
    {"m_KEMBAudioOutAnalogMatrix", "kembSelectAudioOutAnalog", 3, {0, 0, 0x0C, 0}},
};

inline const sim::Bytes kZeroBytes{0, 0, 0, 0};

inline void GiveZeroBlock(sim::Converter& device) {
  device.state.configBlocks[sim::BlockKey(0, 0)] = kZeroBytes;
}

// A converter of one model, up to date and connected, its bytes all zero.
class SetupPaneTest : public WindowTest {
protected:
  void ConnectQivo(RunMode mode = kRunModeUser) {
    converter->Converter().With([](sim::Converter& device) {
      GiveQivoRelease(device, kQivoRelease11);
      GiveZeroBlock(device);
    });
    StartAndConnect(mode);
  }
  void ConnectKemb(RunMode mode = kRunModeUser) {
    converter->Converter().With([](sim::Converter& device) {
      GiveCurrentKemb(device);
      GiveZeroBlock(device);
    });
    StartAndConnect(mode);
  }
  void StartAndConnect(RunMode mode) {
    Start(mode);
    ConnectChosen();
    ASSERT_EQ(Text("m_connectButton"), "Disconnect");
    converter->Converter().With([](sim::Converter& device) { device.ClearFrames(); });
  }

  // `choose` makes the row's choice: the converter receives the row's bytes
  // in one write, the setting logs itself and the pane shows the choice.
  void CheckOneWrite(const RowCase& row, const std::function<void()>& choose) {
    const std::vector<std::string> log = LogLinesOf(choose);
    EXPECT_EQ(FramesOf(*converter, kConfigWrite), 1);
    EXPECT_EQ(ConfigBytes(*converter), row.bytes);
    const std::string line = std::string(row.method) + " " + std::to_string(row.tag);
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    EXPECT_EQ(ShownTag(row.outlet), row.tag);
  }

  std::unique_ptr<rig::PluggedConverter> converter = std::make_unique<rig::PluggedConverter>(bed);
};

} // namespace windowtest
