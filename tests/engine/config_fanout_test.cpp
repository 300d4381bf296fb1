/*
 * Checks how one model-wide call to read, write, commit or restore configuration turns into
 * transfers per block, in what order, and with what result when one fails. The fixture defines
 * three blocks on two FPGAs and creates a RawBlock for each but attaches none, so a test moves
 * data only for blocks it passes to AddConfigBlock. Calls run through the protocol to the
 * simulated converter, whose recorded frames Transfers() reduces to command and ids.
 */
#include "engine_fixture.h"

namespace enginetest {
namespace {

// Two FPGAs: 0 with blocks 0 and 1, 3 with block 2.
ModuleDef TwoFPGAs() {
  FPGADef first;
  first.id = 0;
  first.blocks = {{0, L"a", 0, 4}, {1, L"b", 4, 4}};
  FPGADef second;
  second.id = 3;
  second.blocks = {{2, L"c", 0, 4}};
  ModuleDef definition;
  definition.fpgas = {first, second};
  return definition;
}

class FanOut : public EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    // No module type is installed; Load fills the model directly. The engine must exist first,
    // since model() and the three blocks use it.
    Build(false);
    Load(TwoFPGAs());
    protocol = std::make_unique<CCommProtocol>(link, progress);
    a.emplace(*engine, 0, 0);
    b.emplace(*engine, 0, 1);
    c.emplace(*engine, 3, 2);
  }

  void Load(const ModuleDef& definition) {
    FakeModuleTypeReader reader(definition);
    model().LoadModuleTypeDefinition(reader, L"d.xml");
  }

  CModuleType& model() { return engine->GetModuleType(); }

  // The (FPGA, block) pairs whose configuration the converter was asked for
  // or sent, in order.
  std::vector<std::pair<int, std::pair<int, int>>> Transfers() const {
    std::vector<std::pair<int, std::pair<int, int>>> transfers;
    for (const sim::Bytes& frame : device.Frames()) {
      // The command is tested first, so bytes 3 and 4 are taken as ids only in these frames: 0x8C
      // with 3 and 2 there becomes {0x8C, {3, 2}}.
      if (frame[0] == 0x8B || frame[0] == 0x8C || frame[0] == 0x92) {
        transfers.push_back({frame[0], {frame[3], frame[4]}});
      }
    }
    return transfers;
  }

  ProgressLog progress;
  std::unique_ptr<CCommProtocol> protocol;
  std::optional<RawBlock> a;
  std::optional<RawBlock> b;
  std::optional<RawBlock> c;
};

TEST_F(FanOut, ReadsEveryBlockInIdOrder) {
  // Attached in reverse, so the ascending order expected below can't come from the order of
  // attachment.
  model().AddConfigBlock(*c);
  model().AddConfigBlock(*b);
  model().AddConfigBlock(*a);
  device.state.configBlocks[{3, 2}] = {7, 7, 7, 7};
  EXPECT_TRUE(model().GetConfigDataFromModule(*protocol));
  EXPECT_EQ(Transfers(), (decltype(Transfers()){{0x8C, {0, 0}}, {0x8C, {0, 1}}, {0x8C, {3, 2}}}));
  EXPECT_EQ(c->bytes, (std::array<unsigned char, 4>{7, 7, 7, 7}));
}

TEST_F(FanOut, StopsAtTheFirstBlockThatFailsToRead) {
  model().AddConfigBlock(*a);
  model().AddConfigBlock(*b);
  sim::Fault fails;
  fails.status = 0xFD;
  // The fault acts once, so a read of block 1 would get past it; its absence below shows that the
  // loop stopped.
  fails.times = 1;
  device.SetFault(0x8C, fails);
  EXPECT_FALSE(model().GetConfigDataFromModule(*protocol));
  EXPECT_EQ(Transfers(), (decltype(Transfers()){{0x8C, {0, 0}}}));
}

TEST_F(FanOut, NoBlocksOrNoFPGAsReadTrueWithoutTraffic) {
  EXPECT_TRUE(model().GetConfigDataFromModule(*protocol)) << "no block registered";
  Load(ModuleDef{});
  EXPECT_TRUE(model().GetConfigDataFromModule(*protocol)) << "no FPGAs";
  EXPECT_TRUE(model().PutConfigDataToModule(*protocol));
  EXPECT_TRUE(link.Events().empty());
}

TEST_F(FanOut, BlockAttachedBeforeALoadIsNoLongerUsed) {
  model().AddConfigBlock(*a);
  // Loading even the same definition drops the attachment, so blocks have to be added again after
  // a load.
  Load(TwoFPGAs());
  EXPECT_TRUE(model().GetConfigDataFromModule(*protocol));
  EXPECT_TRUE(Transfers().empty());
  model().AddConfigBlock(*a);
  EXPECT_TRUE(model().GetConfigDataFromModule(*protocol));
  EXPECT_EQ(Transfers().size(), 1u);
}

TEST_F(FanOut, BlockOfAnAbsentFPGAOrParameterBlockIsIgnored) {
  RawBlock stray(*engine, 1, 0);
  RawBlock strayBlock(*engine, 0, 9);
  model().AddConfigBlock(stray);
  model().AddConfigBlock(strayBlock);
  EXPECT_TRUE(model().GetConfigDataFromModule(*protocol));
  EXPECT_TRUE(Transfers().empty());
}

TEST_F(FanOut, OneBlockWrites) {
  model().AddConfigBlock(*b);
  b->bytes = {1, 2, 3, 4};
  EXPECT_FALSE(model().PutConfigDataToModule(*protocol, 5, 0)) << "absent FPGA";
  EXPECT_FALSE(model().PutConfigDataToModule(*protocol, 0, 7)) << "absent block";
  // An id pair missing from the definition gives false, but this block is defined, so having
  // nothing attached counts as success.
  EXPECT_TRUE(model().PutConfigDataToModule(*protocol, 0, 0)) << "present, no block object";
  EXPECT_TRUE(Transfers().empty());
  EXPECT_TRUE(model().PutConfigDataToModule(*protocol, 0, 1));
  EXPECT_EQ(Transfers(), (decltype(Transfers()){{0x8B, {0, 1}}}));
  EXPECT_EQ((device.state.configBlocks[{0, 1}]), Frame({1, 2, 3, 4}));
}

TEST_F(FanOut, WritesIgnoreFailuresAndReachEveryBlock) {
  model().AddConfigBlock(*a);
  model().AddConfigBlock(*c);
  sim::Fault fails;
  fails.refuse = true;
  // The first block's write is refused, yet the result stays true and block 2 is still tried, so
  // this call doesn't tell its caller of the failure.
  fails.times = 1;
  device.SetFault(0x8B, fails);
  EXPECT_TRUE(model().PutConfigDataToModule(*protocol));
  EXPECT_EQ(Transfers(), (decltype(Transfers()){{0x8B, {0, 0}}, {0x8B, {3, 2}}}));
}

TEST_F(FanOut, WritingEveryBlockGivesTheFirstFailure) {
  EXPECT_EQ(model().WriteConfigBlocks(*protocol), kCommSuccess) << "no block attached";
  model().AddConfigBlock(*a);
  model().AddConfigBlock(*b);
  model().AddConfigBlock(*c);
  EXPECT_EQ(model().WriteConfigBlocks(*protocol), kCommSuccess);

  // The successful pass above left three transfers, which would otherwise count in the list below.
  device.ClearFrames();
  sim::Fault firstStart;
  firstStart.status = 0xFC;
  firstStart.times = 1;
  device.SetFault(0x8B, firstStart);
  device.SetFault(0x88, Refused());
  EXPECT_EQ(model().WriteConfigBlocks(*protocol), kCommStatusFC);
  EXPECT_EQ(Transfers(), (decltype(Transfers()){{0x8B, {0, 0}}, {0x8B, {0, 1}}, {0x8B, {3, 2}}}));
}

TEST_F(FanOut, ABlockReadBackReplacesTheAttachedOne) {
  model().AddConfigBlock(*a);
  const unsigned char record[] = {0x00, 0x01, 0x00, 0x00, 0x20, 0x00, 0x08, 0xEE, 0xEE};
  CFPGAInfo& fpga = *model().GetFPGAInfo(0);
  // Seven of the nine bytes are consumed, leaving the two 0xEE ones. Block 0 is rebuilt from the
  // record, so the attachment made above is lost.
  ASSERT_EQ(fpga.StreamIn(record, sizeof record), 7u);
  EXPECT_EQ(fpga.GetConfigBlock(0)->GetStartAddress(), 0x0020);
  EXPECT_NE(fpga.GetConfigBlock(1), nullptr) << "other blocks stay";
  EXPECT_TRUE(model().GetConfigDataFromModule(*protocol));
  EXPECT_TRUE(Transfers().empty()) << "the new block 0 has no configuration block";
}

TEST_F(FanOut, CommitAndRestore) {
  model().AddConfigBlock(*a);
  model().AddConfigBlock(*c);
  model().Commit(*protocol);
  model().Commit(*protocol, 3, 2);
  model().Commit(*protocol, 9, 9);
  // The full commit gives the first two transfers and the commit of block 2 the third; ids 9 and 9
  // match nothing and add none.
  EXPECT_EQ(Transfers(), (decltype(Transfers()){{0x8B, {0, 0}}, {0x8B, {3, 2}}, {0x8B, {3, 2}}}));

  device.ClearFrames();
  device.state.configBlocks[{0, 0}] = {5, 6, 7, 8};
  model().Restore(*protocol, 0, 0);
  EXPECT_EQ(Transfers(), (decltype(Transfers()){{0x92, {0, 0}}, {0x8C, {0, 0}}}));
  EXPECT_EQ(a->bytes, (std::array<unsigned char, 4>{5, 6, 7, 8}));

  device.ClearFrames();
  model().Restore(*protocol);
  // Each block gets its 0x92 and is read back before the next one starts, so its object holds the
  // restored bytes.
  EXPECT_EQ(Transfers(), (decltype(Transfers()){
                             {0x92, {0, 0}}, {0x8C, {0, 0}}, {0x92, {3, 2}}, {0x8C, {3, 2}}}));
}

TEST_F(FanOut, DetachedBlocksCanBeDeletedSafely) {
  auto owned = std::make_unique<RawBlock>(*engine, 0, 0);
  model().AddConfigBlock(*owned);
  // The test still owns the block after attaching it, so the model has to let go before the delete
  // below.
  model().DetachConfigBlocks();
  owned.reset();
  EXPECT_TRUE(model().GetConfigDataFromModule(*protocol));
  EXPECT_TRUE(model().PutConfigDataToModule(*protocol));
  EXPECT_TRUE(Transfers().empty());
}

TEST_F(FanOut, ConstructingABlockSendsNothing) {
  // Block 7 isn't in the definition; construction keeps the ids as given, without needing a match.
  RawBlock block(*engine, 3, 7);
  EXPECT_EQ(block.GetFPGAID(), 3);
  EXPECT_EQ(block.GetBlockID(), 7);
  EXPECT_TRUE(link.Events().empty());
}

} // namespace
} // namespace enginetest
