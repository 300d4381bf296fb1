/*
 * Checks how the QIVO-3G and KEMB configuration blocks turn their settings into four bytes and
 * back, when those bytes go to the converter, and how the settings are saved to and loaded from a
 * defaults document. Tables of named fields, each with setter, getter and bit width, let the same
 * template helpers test both blocks. Bytes reach the simulated converter by two routes: directly,
 * through StreamIn and StreamOut on the fixture's own protocol object, and through the engine,
 * which writes a block after a setting change once the block is added and the loaded definition
 * lists it. The document tests use fakes that log their stores and fetches, so both values and
 * order can be compared.
 */
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "config_mod_kemb.h"
#include "config_mod_qivo-3g.h"
#include "engine_fixture.h"

namespace enginetest {
namespace {

using Qivo = CConfigModQIVO_3G;
using Kemb = CConfigModKemb;

// One setting of a block, reached through its setter and getter with the
// plain numbers that the setup panes use as tags.
template <typename Block> struct Field {
  std::string name;
  // In bits. Values from 0 to (1 << width) - 1 survive a write and a read; of a larger one only
  // the low bits reach the packed bytes.
  int width;
  std::function<void(Block&, int)> set;
  std::function<int(const Block&)> get;
};

// The compiler deduces Block and Value from both member pointers, so a setter and getter of
// different types do not compile together. The casts let plain integers stand for enumerators; for
// a bool setting any number but 0 means true.
template <typename Block, typename Value>
Field<Block> MakeField(std::string name, int width, void (Block::*setter)(Value),
                       Value (Block::*getter)() const) {
  return {std::move(name), width,
          [setter](Block& block, int value) { (block.*setter)(static_cast<Value>(value)); },
          [getter](const Block& block) { return static_cast<int>((block.*getter)()); }};
}

// In the order of the blocks' members.
std::vector<Field<Qivo>> QivoFields() {
  // Values returns numbers in this order, and kQivoDefaults and the expected lists are compared by
  // position, so a field moved here must move there too. The widths add up to 23 bits.
  return {
      MakeField("input video format", 2, &Qivo::SetInputVideoFormat, &Qivo::GetInputVideoFormat),
      MakeField("input bit depth", 2, &Qivo::SetInputBitDepth, &Qivo::GetInputBitDepth),
      MakeField("input colour", 2, &Qivo::SetInputColor, &Qivo::GetInputColor),
      MakeField("input colour range", 1, &Qivo::SetInputColorRange, &Qivo::GetInputColorRange),
      MakeField("input mode", 2, &Qivo::SetInputMode, &Qivo::GetInputMode),
      MakeField("output video format", 2, &Qivo::SetOutputVideoFormat, &Qivo::GetOutputVideoFormat),
      MakeField("output bit depth", 2, &Qivo::SetOutputBitDepth, &Qivo::GetOutputBitDepth),
      MakeField("output colour range", 2, &Qivo::SetOutputColorRange, &Qivo::GetOutputColorRange),
      MakeField("output video mode", 2, &Qivo::SetOutputVideoMode, &Qivo::GetOutputVideoMode),
      MakeField("HDMI audio", 2, &Qivo::SetHDMIAudio, &Qivo::GetHDMIAudio),
      MakeField("analog audio", 2, &Qivo::SetAnalogAudio, &Qivo::GetAnalogAudio),
      MakeField("2xHD channel", 1, &Qivo::Set2xHDChannel, &Qivo::Get2xHDChannel),
      MakeField("2K centre cut", 1, &Qivo::Set2KCenterCut, &Qivo::Is2KCenterCutOn),
  };
}

std::vector<Field<Kemb>> KembFields() {
  // Also 23 bits in all, but with two four-bit fields. kKembDefaults and the expected value lists
  // depend on this order.
  return {
      MakeField("output video format", 2, &Kemb::SetOutputVideoFormat, &Kemb::GetOutputVideoFormat),
      MakeField("output deep colour", 2, &Kemb::SetOutputDeepColor, &Kemb::GetOutputDeepColor),
      MakeField("output colour range", 2, &Kemb::SetOutputColorRange, &Kemb::GetOutputColorRange),
      MakeField("output video mode", 2, &Kemb::SetOutputVideoMode, &Kemb::GetOutputVideoMode),
      MakeField("HDMI audio", 2, &Kemb::SetHDMIAudio, &Kemb::GetHDMIAudio),
      MakeField("analog audio", 2, &Kemb::SetAnalogAudio, &Kemb::GetAnalogAudio),
      MakeField("output scaling", 2, &Kemb::SetOutputScaling, &Kemb::GetOutputScaling),
      MakeField("output SD format", 1, &Kemb::SetOutputSDFormat, &Kemb::GetOutputSDFormat),
      MakeField("output format", 4, &Kemb::SetOutputFormat, &Kemb::GetOutputFormat),
      MakeField("output frame rate", 4, &Kemb::SetOutputFrameRate, &Kemb::GetOutputFrameRate),
  };
}

// The argument is not read; its type picks the table, which lets a template ask for the fields of
// whatever block it was given.
std::vector<Field<Qivo>> FieldsOf(const Qivo&) {
  return QivoFields();
}
std::vector<Field<Kemb>> FieldsOf(const Kemb&) {
  return KembFields();
}

// The settings as the block holds them, not as they would be packed: a value too wide for its
// field appears here unreduced.
template <typename Block> std::vector<int> Values(const Block& block) {
  std::vector<int> values;
  for (const Field<Block>& field : FieldsOf(block)) {
    values.push_back(field.get(block));
  }
  return values;
}

// Asks the block for its four bytes one at a time. Nothing is sent, so it works just as well for a
// block the engine does not know.
template <typename Block> sim::Bytes Packed(const Block& block) {
  return Frame({block.GetConfigByte(0), block.GetConfigByte(1), block.GetConfigByte(2),
                block.GetConfigByte(3)});
}

sim::Bytes AsBytes(const CConfigBytes& bytes) {
  return sim::Bytes(bytes.begin(), bytes.end());
}

// Goes through the ordinary setters, so on a registered block each field causes a write of its
// own. Tests that count later writes clear the traffic after this call.
template <typename Block> void SetEveryField(Block& block, int value) {
  for (const Field<Block>& field : FieldsOf(block)) {
    field.set(block, value);
  }
}

// The single 1 is the centre cut, which is on by default. Its bit means off, so these defaults
// still pack to four zero bytes.
const std::vector<int> kQivoDefaults = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const std::vector<int> kKembDefaults = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The whole exchange that writes four configuration bytes to FPGA 0, block 0.
std::vector<sim::Bytes> BlockWrite(const sim::Bytes& bytes) {
  // Start, data and completion. The data frame is nine bytes long: three of header, two of count
  // and the four configuration bytes, so the argument must hold at least four.
  return {Frame({0x8B, 0x00, 0x07, 0x00, 0x00, 0x00, 0x04}),
          Frame({0x88, 0x00, 0x09, 0x00, 0x04, bytes[0], bytes[1], bytes[2], bytes[3]}),
          Frame({0x8A, 0x00, 0x03})};
}

// One expected packing. The settings are applied to a new block, so every field they do not touch
// contributes its default.
template <typename Block> struct PackingCase {
  std::string name;
  std::function<void(Block&)> settings;
  sim::Bytes bytes;
};

class ConfigBlockTest : public EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Built without QIVO-3G support; the tests load a definition and add blocks themselves where
    // they need them.
    Build(false);
  }
  // A correct host never sends what a converter would not expect.
  void TearDown() override { EXPECT_EQ(device.Violations(), std::vector<std::string>{}); }

  // Both models keep their settings in the 4-byte block 0 of FPGA 0.
  void LoadDefinition() {
    FPGADef fpga;
    fpga.id = 0;
    // Listing the block here is what makes the engine write it. A block with another FPGA or block
    // number can be added too, but its setters send nothing.
    fpga.blocks = {{0, L"Settings", 0, 4}};
    ModuleDef definition;
    definition.fpgas = {fpga};
    FakeModuleTypeReader reader(definition);
    engine->GetModuleType().LoadModuleTypeDefinition(reader, L"def.xml");
  }

  // A block that the engine writes on every setting change.
  template <typename Block> std::unique_ptr<Block> Registered() {
    LoadDefinition();
    // Created on the heap so that the object keeps its address when the pointer is returned; the
    // engine has been handed this very object.
    auto block = std::make_unique<Block>(*engine, 0, 0);
    engine->AddConfigBlock(*block);
    return block;
  }

  // Empties both records, the frames seen by the converter and the events on the link, since tests
  // check one or the other.
  void ClearTraffic() {
    device.ClearFrames();
    link.ClearEvents();
  }

  template <typename Block> void ExpectPacking(const std::vector<PackingCase<Block>>& cases) {
    for (const PackingCase<Block>& c : cases) {
      // A new block for each case and not added to the engine, so no setting carries over and the
      // setters cause no traffic.
      Block block(*engine, 0, 0);
      c.settings(block);
      EXPECT_EQ(Packed(block), c.bytes) << c.name;
    }
  }

  template <typename Block> void ExpectEveryInWidthValueReadsBack() {
    // The temporary block only selects the table. The fields hold member pointers and not the
    // block, so they stay usable after it is gone.
    for (const Field<Block>& field : FieldsOf(Block(*engine, 0, 0))) {
      // Tries every value the field can hold, four for a width of 2 and sixteen for a width of 4.
      for (int value = 0; value < (1 << field.width); ++value) {
        Block written(*engine, 0, 0);
        field.set(written, value);
        ASSERT_EQ(written.StreamOut(protocol), kCommSuccess);
        // A second block that starts at its defaults, so a value that differs from them must have
        // come from the converter. Comparing all fields also catches bits that landed in a
        // neighbouring one.
        Block read(*engine, 0, 0);
        ASSERT_EQ(read.StreamIn(protocol), 4);
        EXPECT_EQ(Values(read), Values(written)) << field.name << " " << value;
      }
    }
  }

  template <typename Block> void ExpectEverySetterWritesTheBlockOnce() {
    const auto block = Registered<Block>();
    for (const Field<Block>& field : FieldsOf(*block)) {
      ClearTraffic();
      // The largest value that fits. For the centre cut that is 1, which it already has, and a
      // write is expected all the same: a setter does not skip an unchanged value.
      field.set(*block, (1 << field.width) - 1);
      const sim::Bytes packed = Packed(*block);
      EXPECT_EQ(device.Frames(), BlockWrite(packed)) << field.name;
      // The fields set in earlier rounds keep their values, so this also shows that each write
      // carries the whole block and not just the changed field.
      EXPECT_EQ((device.state.configBlocks[{0, 0}]), packed) << field.name;
    }
  }

  template <typename Block> void ExpectFailedReadsChangeNothing() {
    sim::Fault refused;
    refused.status = 0xFD;
    sim::Fault silent;
    silent.silent = true;
    sim::Fault twoOfFourBytes; // header, count, then only two data bytes
    twoOfFourBytes.truncateTo = 8;
    const std::vector<std::tuple<std::string, uint8_t, sim::Fault>> faults = {
        {"start refused with status FD", 0x8C, refused},
        {"start unanswered", 0x8C, silent},
        {"data cut short", 0x89, twoOfFourBytes},
    };
    // All ones on the converter and 1 in every field of the block. If a failed read took over any
    // of these bytes, a two-bit field would jump from 1 to 3.
    device.state.configBlocks[{0, 0}] = Frame({0xFF, 0xFF, 0xFF, 0xFF});
    for (const auto& [name, command, fault] : faults) {
      Block block(*engine, 0, 0);
      SetEveryField(block, 1);
      const std::vector<int> before = Values(block);
      device.SetFault(command, fault);
      EXPECT_EQ(block.StreamIn(protocol), 0) << name;
      EXPECT_EQ(Values(block), before) << name;
      // Faults would otherwise stay set, and the next case would run with two of them.
      device.ClearFaults();
    }
  }

  ProgressLog progress;
  // Must stay below progress, because members are constructed in the order of their declaration
  // and this one is built with a reference to it. It is separate from the engine, so a test can
  // stream a block without connecting.
  CCommProtocol protocol{link, progress};
};

// In byte 0 the colour sits in bits 2 and 3 and the bit depth in bits 4 and 5, the reverse of
// their order in QivoFields. In the combined case format 2 gives 0x02 in byte 0, colour range 1
// shifted by six gives 0x40 in byte 2 and HDMI audio 3 gives 0x03 in byte 3.
TEST_F(ConfigBlockTest, QivoPacksEachFieldAtItsBits) {
  // Values too wide are cut to their field: 5 is binary 101 and leaves 01. With every field at 255
  // the last byte is 0x1F and not 0x3F, because 255 turns the centre cut on and that clears its
  // bit 0x20.
  ExpectPacking<Qivo>({
      {"factory defaults", [](Qivo&) {}, Frame({0x00, 0x00, 0x00, 0x00})},
      {"centre cut off", [](Qivo& b) { b.Set2KCenterCut(false); }, Frame({0x00, 0x00, 0x00, 0x20})},
      {"input format 2, output colour range 1, HDMI audio 3",
       [](Qivo& b) {
         b.SetInputVideoFormat(Qivo::InputVideoFormat{2});
         b.SetOutputColorRange(Qivo::OutputVideoColorRange{1});
         b.SetHDMIAudio(Qivo::OutputHDMIAudioChannels{3});
       },
       Frame({0x02, 0x00, 0x40, 0x03})},
      {"input video format", [](Qivo& b) { b.SetInputVideoFormat(Qivo::InputVideoFormat{3}); },
       Frame({0x03, 0x00, 0x00, 0x00})},
      {"input colour", [](Qivo& b) { b.SetInputColor(Qivo::InputVideoColor{3}); },
       Frame({0x0C, 0x00, 0x00, 0x00})},
      {"input bit depth", [](Qivo& b) { b.SetInputBitDepth(Qivo::InputVideoBitDepth{3}); },
       Frame({0x30, 0x00, 0x00, 0x00})},
      {"input colour range", [](Qivo& b) { b.SetInputColorRange(Qivo::InputVideoColorRange{1}); },
       Frame({0x40, 0x00, 0x00, 0x00})},
      {"input mode", [](Qivo& b) { b.SetInputMode(Qivo::Input3G_BMode{3}); },
       Frame({0x00, 0x03, 0x00, 0x00})},
      {"output video mode", [](Qivo& b) { b.SetOutputVideoMode(Qivo::OutputMode{3}); },
       Frame({0x00, 0x00, 0x03, 0x00})},
      {"output video format", [](Qivo& b) { b.SetOutputVideoFormat(Qivo::OutputVideoFormat{3}); },
       Frame({0x00, 0x00, 0x0C, 0x00})},
      {"output bit depth", [](Qivo& b) { b.SetOutputBitDepth(Qivo::OutputVideoBitDepth{3}); },
       Frame({0x00, 0x00, 0x30, 0x00})},
      {"output colour range",
       [](Qivo& b) { b.SetOutputColorRange(Qivo::OutputVideoColorRange{3}); },
       Frame({0x00, 0x00, 0xC0, 0x00})},
      {"analog audio", [](Qivo& b) { b.SetAnalogAudio(Qivo::OutputAnalogAudio{3}); },
       Frame({0x00, 0x00, 0x00, 0x0C})},
      {"2xHD channel", [](Qivo& b) { b.Set2xHDChannel(Qivo::Output2xHDChannel{1}); },
       Frame({0x00, 0x00, 0x00, 0x10})},
      {"input video format 5 goes out as 1",
       [](Qivo& b) { b.SetInputVideoFormat(Qivo::InputVideoFormat{5}); },
       Frame({0x01, 0x00, 0x00, 0x00})},
      {"2xHD channel 3 leaves the centre cut bit alone",
       [](Qivo& b) { b.Set2xHDChannel(Qivo::Output2xHDChannel{3}); },
       Frame({0x00, 0x00, 0x00, 0x10})},
      {"every field 255, no bit spills into an unused one", [](Qivo& b) { SetEveryField(b, 255); },
       Frame({0x7F, 0x03, 0xFF, 0x1F})},
      {"every field -1", [](Qivo& b) { SetEveryField(b, -1); }, Frame({0x7F, 0x03, 0xFF, 0x1F})},
  });
}

// Byte 0 uses only bit 2, for the SD format. Byte 3 is shared by two four-bit fields, the format
// in the upper half and the frame rate in the lower, so format 5 with frame rate 3 gives 0x53.
// Frame rate 19 is 0x13 and must be cut to 3, or its upper bit would alter the format.
TEST_F(ConfigBlockTest, KembPacksEachFieldAtItsBits) {
  ExpectPacking<Kemb>({
      {"factory defaults", [](Kemb&) {}, Frame({0x00, 0x00, 0x00, 0x00})},
      {"output format 5, frame rate 3, SD format 1, scaling 2",
       [](Kemb& b) {
         b.SetOutputFormat(Kemb::OutputFormat{5});
         b.SetOutputFrameRate(Kemb::OutputFrameRate{3});
         b.SetOutputSDFormat(Kemb::OutputSDFormat{1});
         b.SetOutputScaling(Kemb::OutputScaling{2});
       },
       Frame({0x04, 0x00, 0x20, 0x53})},
      {"output SD format", [](Kemb& b) { b.SetOutputSDFormat(Kemb::OutputSDFormat{1}); },
       Frame({0x04, 0x00, 0x00, 0x00})},
      {"output video mode", [](Kemb& b) { b.SetOutputVideoMode(Kemb::OutputMode{3}); },
       Frame({0x00, 0x03, 0x00, 0x00})},
      {"output video format", [](Kemb& b) { b.SetOutputVideoFormat(Kemb::OutputVideoFormat{3}); },
       Frame({0x00, 0x0C, 0x00, 0x00})},
      {"output deep colour", [](Kemb& b) { b.SetOutputDeepColor(Kemb::OutputVideoDeepColor{3}); },
       Frame({0x00, 0x30, 0x00, 0x00})},
      {"output colour range",
       [](Kemb& b) { b.SetOutputColorRange(Kemb::OutputVideoColorRange{3}); },
       Frame({0x00, 0xC0, 0x00, 0x00})},
      {"HDMI audio", [](Kemb& b) { b.SetHDMIAudio(Kemb::OutputHDMIAudioChannels{3}); },
       Frame({0x00, 0x00, 0x03, 0x00})},
      {"analog audio", [](Kemb& b) { b.SetAnalogAudio(Kemb::OutputAnalogAudio{3}); },
       Frame({0x00, 0x00, 0x0C, 0x00})},
      {"output scaling", [](Kemb& b) { b.SetOutputScaling(Kemb::OutputScaling{3}); },
       Frame({0x00, 0x00, 0x30, 0x00})},
      {"output frame rate", [](Kemb& b) { b.SetOutputFrameRate(Kemb::OutputFrameRate{15}); },
       Frame({0x00, 0x00, 0x00, 0x0F})},
      {"output format", [](Kemb& b) { b.SetOutputFormat(Kemb::OutputFormat{15}); },
       Frame({0x00, 0x00, 0x00, 0xF0})},
      {"frame rate 19 goes out as 3, not into the format",
       [](Kemb& b) { b.SetOutputFrameRate(Kemb::OutputFrameRate{19}); },
       Frame({0x00, 0x00, 0x00, 0x03})},
      {"every field 255, no bit spills into an unused one", [](Kemb& b) { SetEveryField(b, 255); },
       Frame({0x04, 0xFF, 0x3F, 0xFF})},
  });
}

TEST_F(ConfigBlockTest, OnlyFourConfigurationBytesExist) {
  Qivo qivo(*engine, 0, 0);
  Kemb kemb(*engine, 0, 0);
  // Fills the fields first, so that the zeros found beyond index 3 are the answer for an index out
  // of range and not just the look of an empty block.
  SetEveryField(qivo, 255);
  SetEveryField(kemb, 255);
  for (unsigned short index : {4, 5, 255, 0xFFFF}) {
    EXPECT_EQ(qivo.GetConfigByte(index), 0) << index;
    EXPECT_EQ(kemb.GetConfigByte(index), 0) << index;
  }
}

// The setter stores the number as given and only the packing cuts it. Until the next read the
// getter can therefore differ from what the converter holds: 5 goes out as 1, and 19 as 3.
TEST_F(ConfigBlockTest, OutOfWidthValueIsKeptUntilTheNextRead) {
  Qivo qivo(*engine, 0, 0);
  qivo.SetInputVideoFormat(Qivo::InputVideoFormat{5});
  EXPECT_EQ(static_cast<int>(qivo.GetInputVideoFormat()), 5);
  ASSERT_EQ(qivo.StreamOut(protocol), kCommSuccess);
  ASSERT_EQ(qivo.StreamIn(protocol), 4);
  EXPECT_EQ(static_cast<int>(qivo.GetInputVideoFormat()), 1);

  Kemb kemb(*engine, 0, 0);
  kemb.SetOutputFrameRate(Kemb::OutputFrameRate{19});
  EXPECT_EQ(static_cast<int>(kemb.GetOutputFrameRate()), 19);
  ASSERT_EQ(kemb.StreamOut(protocol), kCommSuccess);
  ASSERT_EQ(kemb.StreamIn(protocol), 4);
  EXPECT_EQ(static_cast<int>(kemb.GetOutputFrameRate()), 3);
}

TEST_F(ConfigBlockTest, ReadingAllOnesFillsEveryFieldAndDropsUnusedBits) {
  device.state.configBlocks[{0, 0}] = Frame({0xFF, 0xFF, 0xFF, 0xFF});

  Qivo qivo(*engine, 0, 0);
  ASSERT_EQ(qivo.StreamIn(protocol), 4);
  // The last value is 0 because a set bit turns the centre cut off.
  EXPECT_EQ(Values(qivo), (std::vector<int>{3, 3, 3, 1, 3, 3, 3, 3, 3, 3, 3, 1, 0}));
  // Unused bits are not kept: bit 7 of byte 0, the upper six bits of byte 1 and the top two of
  // byte 3 come back as zero.
  EXPECT_EQ(Packed(qivo), Frame({0x7F, 0x03, 0xFF, 0x3F}));

  Kemb kemb(*engine, 0, 0);
  ASSERT_EQ(kemb.StreamIn(protocol), 4);
  EXPECT_EQ(Values(kemb), (std::vector<int>{3, 3, 3, 3, 3, 3, 3, 1, 15, 15}));
  EXPECT_EQ(Packed(kemb), Frame({0x04, 0xFF, 0x3F, 0xFF}));
}

// What a failed write leaves is put back from the bytes the converter holds,
// without another write: the fields come out as a read would give them.
TEST_F(ConfigBlockTest, ConfigBytesPutBackTheFieldsAsAReadDoesAndWriteNothing) {
  device.ClearFrames();
  Qivo qivo(*engine, 0, 0);
  qivo.SetConfigBytes({0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(Values(qivo), (std::vector<int>{3, 3, 3, 1, 3, 3, 3, 3, 3, 3, 3, 1, 0}));
  EXPECT_EQ(AsBytes(qivo.GetConfigBytes()), Frame({0x7F, 0x03, 0xFF, 0x3F}));
  // Mixed bytes show the position of each field. 0x12 gives format 2, colour 0, depth 1 and range
  // 0; 0x01 gives input mode 1; 0x34 gives mode 0, format 1, depth 3 and range 0; 0x25 gives HDMI
  // 1, analog 1 and channel 0, and its bit 0x20 turns the centre cut off.
  qivo.SetConfigBytes({0x12, 0x01, 0x34, 0x25});
  EXPECT_EQ(Values(qivo), (std::vector<int>{2, 1, 0, 0, 1, 1, 3, 0, 0, 1, 1, 0, 0}));

  Kemb kemb(*engine, 0, 0);
  kemb.SetConfigBytes({0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(Values(kemb), (std::vector<int>{3, 3, 3, 3, 3, 3, 3, 1, 15, 15}));
  EXPECT_EQ(AsBytes(kemb.GetConfigBytes()), Frame({0x04, 0xFF, 0x3F, 0xFF}));
  EXPECT_TRUE(device.Frames().empty());
}

TEST_F(ConfigBlockTest, EveryInWidthValueReadsBackAsWritten) {
  ExpectEveryInWidthValueReadsBack<Qivo>();
  ExpectEveryInWidthValueReadsBack<Kemb>();
}

TEST_F(ConfigBlockTest, FailedReadReturnsZeroAndChangesNoField) {
  ExpectFailedReadsChangeNothing<Qivo>();
  ExpectFailedReadsChangeNothing<Kemb>();
}

TEST_F(ConfigBlockTest, StreamOutGivesTheProtocolsResult) {
  sim::Fault refused;
  refused.refuse = true;
  // Command 0x8B starts the write, so the refusal comes before any data is sent, and the block has
  // to hand the protocol's code on unchanged.
  device.SetFault(0x8B, refused);
  EXPECT_EQ(Qivo(*engine, 0, 0).StreamOut(protocol), kCommRefused);
  EXPECT_EQ(Kemb(*engine, 0, 0).StreamOut(protocol), kCommRefused);
}

TEST_F(ConfigBlockTest, StreamsAddressTheBlocksOwnFPGAAndBlock) {
  device.state.configBlocks[{3, 7}] = Frame({0xFF, 0xFF, 0xFF, 0xFF});
  // No definition is loaded here. Streaming uses the two numbers given to the constructor, while
  // writes caused by setters depend on the definition.
  Qivo qivo(*engine, 3, 7);
  ASSERT_EQ(qivo.StreamIn(protocol), 4);
  EXPECT_EQ(static_cast<int>(qivo.GetInputMode()), 3);
  Kemb kemb(*engine, 3, 7);
  kemb.SetOutputFormat(Kemb::OutputFormat{5});
  ASSERT_EQ(kemb.StreamOut(protocol), kCommSuccess);
  // Format 5 in the upper half of byte 3 is 0x50. The 0xFF bytes are gone, because the write
  // replaces all four bytes with those of a block at its defaults.
  EXPECT_EQ((device.state.configBlocks[{3, 7}]), Frame({0x00, 0x00, 0x00, 0x50}));
  // Uses count, since operator[] would create the very entry that is meant to be absent.
  EXPECT_EQ(device.state.configBlocks.count({0, 0}), 0u);
}

TEST_F(ConfigBlockTest, EverySetterWritesTheWholeBlockOnce) {
  ExpectEverySetterWritesTheBlockOnce<Qivo>();
  ExpectEverySetterWritesTheBlockOnce<Kemb>();
}

TEST_F(ConfigBlockTest, SettersOfABlockTheDefinitionLacksWriteNothing) {
  LoadDefinition();
  // Each of the two blocks misses the definition in one number only, the first in the FPGA and the
  // second in the block, so both parts of the address have to be compared.
  Qivo otherFPGA(*engine, 1, 0);
  Kemb otherBlock(*engine, 0, 1);
  engine->AddConfigBlock(otherFPGA);
  engine->AddConfigBlock(otherBlock);
  otherFPGA.SetHDMIAudio(Qivo::OutputHDMIAudioChannels{2});
  otherBlock.SetOutputFormat(Kemb::OutputFormat{9});
  EXPECT_TRUE(link.Events().empty());
  // The setting still changes in the block itself; only the write is left out.
  EXPECT_EQ(static_cast<int>(otherFPGA.GetHDMIAudio()), 2);
  EXPECT_EQ(static_cast<int>(otherBlock.GetOutputFormat()), 9);
}

TEST_F(ConfigBlockTest, ClearToFactoryDefaultsWritesTheDefaultsOnce) {
  const auto qivo = Registered<Qivo>();
  SetEveryField(*qivo, 1);
  // Setting every field to 1 leaves the centre cut at its default, so it is turned off separately
  // to give the reset something to restore.
  qivo->Set2KCenterCut(false);
  ClearTraffic();
  qivo->ClearToFactoryDefaults();
  EXPECT_EQ(Values(*qivo), kQivoDefaults);
  // One write for the whole reset, not one for each of the fields it changes.
  EXPECT_EQ(device.Frames(), BlockWrite(Frame({0x00, 0x00, 0x00, 0x00})));

  const auto kemb = Registered<Kemb>();
  SetEveryField(*kemb, 1);
  ClearTraffic();
  kemb->ClearToFactoryDefaults();
  EXPECT_EQ(Values(*kemb), kKembDefaults);
  EXPECT_EQ(device.Frames(), BlockWrite(Frame({0x00, 0x00, 0x00, 0x00})));
}

TEST_F(ConfigBlockTest, ConstructingABlockSendsNothingAndStartsAtTheDefaults) {
  LoadDefinition();
  Qivo qivo(*engine, 3, 7);
  Kemb kemb(*engine, 0, 0);
  // Adding a block is silent too, even though the definition lists this one; a write needs a
  // setting change.
  engine->AddConfigBlock(kemb);
  EXPECT_EQ(qivo.GetFPGAID(), 3);
  EXPECT_EQ(qivo.GetBlockID(), 7);
  EXPECT_EQ(Values(qivo), kQivoDefaults);
  EXPECT_EQ(Values(kemb), kKembDefaults);
  EXPECT_TRUE(link.Events().empty());
}

// Records what a block stores into and fetches from a defaults document.
class DocumentRecord {
public:
  // What GetDataFormatVersion returns, on which Load decides whether to take the document.
  std::wstring version;
  std::string refusedField;         // its store returns false
  std::map<std::string, int> given; // what fetches return; absent fields give 0
  std::map<std::string, int> stored;
  // Mutable because the document's getters are const and still have to be logged. Stores and
  // fetches share the list, so it gives their common order.
  mutable std::vector<std::string> calls;
  // Counted only to show that Save does not flush the document.
  int flushes = 0;

protected:
  bool Store(const std::string& field, int value) {
    // Logged before the refusal is decided, so a refused store counts as a call and leaves its
    // value in stored.
    calls.push_back("store " + field);
    stored[field] = value;
    return field != refusedField;
  }
  int Fetch(const std::string& field) const {
    calls.push_back("fetch " + field);
    // Looks the field up without inserting it, as a const function must.
    const auto it = given.find(field);
    return it == given.end() ? 0 : it->second;
  }
};

// Passes each setting on under a name. The names must match those in QivoFields and
// kQivoDocumentOrder letter for letter, because the tests compare them as text.
class FakeQivoDocument : public CDefaultsQivo_3GXMLIF, public DocumentRecord {
public:
  bool SetInputVideoFormat(Qivo::InputVideoFormat v) override {
    return Store("input video format", static_cast<int>(v));
  }
  bool SetInputBitDepth(Qivo::InputVideoBitDepth v) override {
    return Store("input bit depth", static_cast<int>(v));
  }
  bool SetInputColor(Qivo::InputVideoColor v) override {
    return Store("input colour", static_cast<int>(v));
  }
  bool SetInputColorRange(Qivo::InputVideoColorRange v) override {
    return Store("input colour range", static_cast<int>(v));
  }
  bool SetInputMode(Qivo::Input3G_BMode v) override {
    return Store("input mode", static_cast<int>(v));
  }
  bool SetOutputVideoFormat(Qivo::OutputVideoFormat v) override {
    return Store("output video format", static_cast<int>(v));
  }
  bool SetOutputBitDepth(Qivo::OutputVideoBitDepth v) override {
    return Store("output bit depth", static_cast<int>(v));
  }
  bool SetOutputColorRange(Qivo::OutputVideoColorRange v) override {
    return Store("output colour range", static_cast<int>(v));
  }
  bool SetOutputVideoMode(Qivo::OutputMode v) override {
    return Store("output video mode", static_cast<int>(v));
  }
  bool SetHDMIAudio(Qivo::OutputHDMIAudioChannels v) override {
    return Store("HDMI audio", static_cast<int>(v));
  }
  bool SetAnalogAudio(Qivo::OutputAnalogAudio v) override {
    return Store("analog audio", static_cast<int>(v));
  }
  bool Set2xHDChannel(Qivo::Output2xHDChannel v) override {
    return Store("2xHD channel", static_cast<int>(v));
  }
  // The only setting that is a bool: it is stored as 0 or 1 and read back as true for anything but
  // 0.
  bool Set2KCenterCut(bool on) override { return Store("2K centre cut", on); }

  Qivo::InputVideoFormat GetInputVideoFormat() const override {
    // The braces turn an int into the enumeration without checking that an enumerator has that
    // value, so test numbers pass through unchanged.
    return Qivo::InputVideoFormat{Fetch("input video format")};
  }
  Qivo::InputVideoBitDepth GetInputBitDepth() const override {
    return Qivo::InputVideoBitDepth{Fetch("input bit depth")};
  }
  Qivo::InputVideoColor GetInputColor() const override {
    return Qivo::InputVideoColor{Fetch("input colour")};
  }
  Qivo::InputVideoColorRange GetInputColorRange() const override {
    return Qivo::InputVideoColorRange{Fetch("input colour range")};
  }
  Qivo::Input3G_BMode GetInputMode() const override {
    return Qivo::Input3G_BMode{Fetch("input mode")};
  }
  Qivo::OutputVideoFormat GetOutputVideoFormat() const override {
    return Qivo::OutputVideoFormat{Fetch("output video format")};
  }
  Qivo::OutputVideoBitDepth GetOutputBitDepth() const override {
    return Qivo::OutputVideoBitDepth{Fetch("output bit depth")};
  }
  Qivo::OutputVideoColorRange GetOutputColorRange() const override {
    return Qivo::OutputVideoColorRange{Fetch("output colour range")};
  }
  Qivo::OutputMode GetOutputVideoMode() const override {
    return Qivo::OutputMode{Fetch("output video mode")};
  }
  Qivo::OutputHDMIAudioChannels GetHDMIAudio() const override {
    return Qivo::OutputHDMIAudioChannels{Fetch("HDMI audio")};
  }
  Qivo::OutputAnalogAudio GetAnalogAudio() const override {
    return Qivo::OutputAnalogAudio{Fetch("analog audio")};
  }
  Qivo::Output2xHDChannel Get2xHDChannel() const override {
    return Qivo::Output2xHDChannel{Fetch("2xHD channel")};
  }
  bool Is2KCenterCutOn() const override { return Fetch("2K centre cut") != 0; }

  bool Flush() override {
    ++flushes;
    return true;
  }
  std::wstring GetDataFormatVersion() const override { return version; }
};

// The same scheme for the KEMB settings, with names that have to match KembFields and
// kKembDocumentOrder. The order of the functions here is of no account; only the order in which
// the block calls them is recorded.
class FakeKembDocument : public CDefaultsKEMBXMLIF, public DocumentRecord {
public:
  bool SetOutputVideoFormat(Kemb::OutputVideoFormat v) override {
    return Store("output video format", static_cast<int>(v));
  }
  bool SetOutputDeepColor(Kemb::OutputVideoDeepColor v) override {
    return Store("output deep colour", static_cast<int>(v));
  }
  bool SetOutputColorRange(Kemb::OutputVideoColorRange v) override {
    return Store("output colour range", static_cast<int>(v));
  }
  bool SetOutputFormat(Kemb::OutputFormat v) override {
    return Store("output format", static_cast<int>(v));
  }
  bool SetOutputVideoMode(Kemb::OutputMode v) override {
    return Store("output video mode", static_cast<int>(v));
  }
  bool SetOutputFrameRate(Kemb::OutputFrameRate v) override {
    return Store("output frame rate", static_cast<int>(v));
  }
  bool SetOutputScaling(Kemb::OutputScaling v) override {
    return Store("output scaling", static_cast<int>(v));
  }
  bool SetOutputSDFormat(Kemb::OutputSDFormat v) override {
    return Store("output SD format", static_cast<int>(v));
  }
  bool SetHDMIAudio(Kemb::OutputHDMIAudioChannels v) override {
    return Store("HDMI audio", static_cast<int>(v));
  }
  bool SetAnalogAudio(Kemb::OutputAnalogAudio v) override {
    return Store("analog audio", static_cast<int>(v));
  }

  Kemb::OutputVideoFormat GetOutputVideoFormat() const override {
    return Kemb::OutputVideoFormat{Fetch("output video format")};
  }
  Kemb::OutputVideoDeepColor GetOutputDeepColor() const override {
    return Kemb::OutputVideoDeepColor{Fetch("output deep colour")};
  }
  Kemb::OutputVideoColorRange GetOutputColorRange() const override {
    return Kemb::OutputVideoColorRange{Fetch("output colour range")};
  }
  Kemb::OutputFormat GetOutputFormat() const override {
    return Kemb::OutputFormat{Fetch("output format")};
  }
  Kemb::OutputMode GetOutputVideoMode() const override {
    return Kemb::OutputMode{Fetch("output video mode")};
  }
  Kemb::OutputFrameRate GetOutputFrameRate() const override {
    return Kemb::OutputFrameRate{Fetch("output frame rate")};
  }
  Kemb::OutputScaling GetOutputScaling() const override {
    return Kemb::OutputScaling{Fetch("output scaling")};
  }
  Kemb::OutputSDFormat GetOutputSDFormat() const override {
    return Kemb::OutputSDFormat{Fetch("output SD format")};
  }
  Kemb::OutputHDMIAudioChannels GetHDMIAudio() const override {
    return Kemb::OutputHDMIAudioChannels{Fetch("HDMI audio")};
  }
  Kemb::OutputAnalogAudio GetAnalogAudio() const override {
    return Kemb::OutputAnalogAudio{Fetch("analog audio")};
  }

  bool Flush() override {
    ++flushes;
    return true;
  }
  std::wstring GetDataFormatVersion() const override { return version; }
};

// The order in which the documents hold their fields.
const std::vector<std::string> kQivoDocumentOrder = {
    "input video format", "input bit depth",     "input colour",     "input colour range",
    "input mode",         "output video format", "output bit depth", "output colour range",
    "output video mode",  "HDMI audio",          "analog audio",     "2xHD channel",
    "2K centre cut"};
// Not the order of KembFields: the output format is fourth here and ninth there. Stores and
// fetches are checked against this list, values by position against the other.
const std::vector<std::string> kKembDocumentOrder = {
    "output video format", "output deep colour", "output colour range", "output format",
    "output video mode",   "output frame rate",  "output scaling",      "output SD format",
    "HDMI audio",          "analog audio"};

// Builds the log that DocumentRecord would keep, for example "store input mode", so that an
// expected order can be written as a list of field names.
std::vector<std::string> Calls(const std::string& verb, const std::vector<std::string>& fields) {
  std::vector<std::string> calls;
  for (const std::string& field : fields) {
    calls.push_back(verb + " " + field);
  }
  return calls;
}

// Every field at a value of its own, within its width, none at its default.
template <typename Block> std::map<std::string, int> DistinctValues(const Block& block) {
  std::map<std::string, int> values;
  int next = 0;
  for (const Field<Block>& field : FieldsOf(block)) {
    const int range = 1 << field.width;
    // Runs through 1 to range - 1, so the result is neither 0 nor too wide. Two-bit fields have a
    // range of 4 and take 1, 2, 3 in turn as next advances; a one-bit field has a range of 2 and
    // can only give 1.
    values[field.name] = 1 + next++ % (range - 1);
  }
  // Only the QIVO-3G block has this field. The formula gives it 1, which is its default and would
  // not show whether it had been carried over.
  if (values.contains("2K centre cut")) {
    values["2K centre cut"] = 0; // its default is on
  }
  return values;
}

template <typename Block> void Apply(Block& block, const std::map<std::string, int>& values) {
  for (const Field<Block>& field : FieldsOf(block)) {
    // Uses at, so a name missing from the map throws and does not quietly set the field to 0.
    field.set(block, values.at(field.name));
  }
}

// Keyed by name and so independent of the fields' order, which lets a block be compared with a
// document that is arranged differently.
template <typename Block> std::map<std::string, int> ValuesByName(const Block& block) {
  std::map<std::string, int> values;
  for (const Field<Block>& field : FieldsOf(block)) {
    values[field.name] = field.get(block);
  }
  return values;
}

TEST_F(ConfigBlockTest, SaveStoresEveryFieldInTheDocumentsOrder) {
  Qivo qivo(*engine, 0, 0);
  Apply(qivo, DistinctValues(qivo));
  FakeQivoDocument qivoDocument;
  EXPECT_TRUE(qivo.Save(qivoDocument));
  EXPECT_EQ(qivoDocument.calls, Calls("store", kQivoDocumentOrder));
  EXPECT_EQ(qivoDocument.stored, ValuesByName(qivo));

  Kemb kemb(*engine, 0, 0);
  Apply(kemb, DistinctValues(kemb));
  FakeKembDocument kembDocument;
  EXPECT_TRUE(kemb.Save(kembDocument));
  EXPECT_EQ(kembDocument.calls, Calls("store", kKembDocumentOrder));
  EXPECT_EQ(kembDocument.stored, ValuesByName(kemb));

  // Save only fills in the document; flushing it is left to the caller.
  EXPECT_EQ(qivoDocument.flushes + kembDocument.flushes, 0);
}

TEST_F(ConfigBlockTest, SaveStopsAtTheFirstRefusedStore) {
  const Qivo qivo(*engine, 0, 0);
  for (size_t i = 0; i < kQivoDocumentOrder.size(); ++i) {
    FakeQivoDocument document;
    document.refusedField = kQivoDocumentOrder[i];
    EXPECT_FALSE(qivo.Save(document)) << document.refusedField;
    // The refused store is itself logged, so refusing the third field gives three calls. One more
    // would mean that Save went on after the failure.
    EXPECT_EQ(document.calls.size(), i + 1) << document.refusedField;
  }
  const Kemb kemb(*engine, 0, 0);
  for (size_t i = 0; i < kKembDocumentOrder.size(); ++i) {
    FakeKembDocument document;
    document.refusedField = kKembDocumentOrder[i];
    EXPECT_FALSE(kemb.Save(document)) << document.refusedField;
    EXPECT_EQ(document.calls.size(), i + 1) << document.refusedField;
  }
}

TEST_F(ConfigBlockTest, QivoLoadTakesVersion01WithoutWriting) {
  // Registered on purpose: had Load gone through the ordinary setters, their writes would appear
  // among the link's events.
  const auto qivo = Registered<Qivo>();
  FakeQivoDocument document;
  document.version = L"0.1";
  document.given = DistinctValues(*qivo);
  EXPECT_TRUE(qivo->Load(document));
  EXPECT_EQ(ValuesByName(*qivo), document.given);
  EXPECT_EQ(document.calls, Calls("fetch", kQivoDocumentOrder));
  EXPECT_TRUE(link.Events().empty());
}

TEST_F(ConfigBlockTest, QivoLoadRefusesOtherVersionsUnchanged) {
  const auto qivo = Registered<Qivo>();
  // The version is compared as text and not as a number: "0.10" and "0.1" followed by a space are
  // both refused.
  for (const std::wstring version : {L"0.2", L"", L"0.10", L"1.0", L"0.1 "}) {
    FakeQivoDocument document;
    document.version = version;
    document.given = DistinctValues(*qivo);
    EXPECT_FALSE(qivo->Load(document));
    EXPECT_EQ(Values(*qivo), kQivoDefaults);
    // Nothing is fetched from a refused document, so the version must be checked before the first
    // field.
    EXPECT_TRUE(document.calls.empty());
  }
  EXPECT_TRUE(link.Events().empty());
}

TEST_F(ConfigBlockTest, KembLoadClearsToTheDefaultsThenTakesTheDocument) {
  struct Case {
    std::wstring version;
    std::vector<std::string> fetched;
    int sdFormat;
  };
  // A document of version 0.1 is not asked for the SD format, so the expected log is the usual
  // order without that one entry.
  std::vector<std::string> withoutSDFormat = kKembDocumentOrder;
  std::erase(withoutSDFormat, "output SD format");
  const std::vector<Case> cases = {
      {L"0.2", kKembDocumentOrder, 1},
      {L"0.1", withoutSDFormat, 0},
  };
  for (const Case& c : cases) {
    const auto kemb = Registered<Kemb>();
    // Every field is moved to 1 first, so the SD format of 0 expected for version 0.1 shows that
    // Load cleared the block before taking the document.
    SetEveryField(*kemb, 1);
    ClearTraffic();
    FakeKembDocument document;
    document.version = c.version;
    document.given = DistinctValues(*kemb);
    // Offered in both versions. Version 0.1 has to leave it unread and end at 0, version 0.2 has
    // to take it and end at 1.
    document.given["output SD format"] = 1;
    std::map<std::string, int> expected = document.given;
    expected["output SD format"] = c.sdFormat;

    EXPECT_TRUE(kemb->Load(document));
    EXPECT_EQ(ValuesByName(*kemb), expected);
    EXPECT_EQ(document.calls, Calls("fetch", c.fetched));
    // The only write is that of the cleared block. The document's values are set in the block
    // without being sent, so after Load the converter holds the defaults and the block the loaded
    // settings.
    EXPECT_EQ(device.Frames(), BlockWrite(Frame({0x00, 0x00, 0x00, 0x00})));
  }
}

TEST_F(ConfigBlockTest, KembLoadRefusesOtherVersionsUnchanged) {
  const auto kemb = Registered<Kemb>();
  for (const std::wstring version : {L"0.3", L"", L"0.20", L"1"}) {
    FakeKembDocument document;
    document.version = version;
    document.given = DistinctValues(*kemb);
    EXPECT_FALSE(kemb->Load(document));
    EXPECT_EQ(Values(*kemb), kKembDefaults);
    EXPECT_TRUE(document.calls.empty());
  }
  // Clearing a registered block would cause a write, so a silent link shows that the version is
  // checked before the block is cleared.
  EXPECT_TRUE(link.Events().empty());
}

} // namespace
} // namespace enginetest
