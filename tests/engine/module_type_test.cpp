/*
 * Checks a module type model from three sides: loading a definition through a fake reader,
 * decoding byte records into versions and blocks, and encoding the model into a byte description.
 * Definitions are built as plain structs, wrapped in a FakeModuleTypeReader and loaded into a
 * CModuleType, whose getters then show what was kept. Parameterised suites compare decoded values
 * or exact bytes row by row. The size tests also hand the model to a CCommProtocol over a link
 * that counts writes, so a refusal can be seen to come before anything is sent.
 */
#include <gtest/gtest.h>

#include "comm_protocol.h"
#include "fake_module_reader.h"
#include "module_type.h"

namespace enginetest {
namespace {

std::vector<UByte> FPGAIDs(const CModuleType& model) {
  std::vector<UByte> ids;
  model.GetFPGAIDList(ids);
  return ids;
}

std::vector<UByte> BlockIDs(const CFPGAInfo& fpga) {
  std::vector<UByte> ids;
  fpga.GetBlockIDList(ids);
  return ids;
}

std::vector<UByte> LUTIDs(const CFPGAInfo& fpga) {
  std::vector<UByte> ids;
  fpga.GetLUTIDList(ids);
  return ids;
}

// The three device ids differ (0x40 control, 0x41 firmware, 0x42 table), as do the addresses, so a
// loader that mixes up two fields fails a comparison. Tests rely on the ids used here: FPGA 2,
// block 0 and table 3.
FPGADef FullFPGA() {
  FPGADef fpga;
  fpga.id = 2;
  fpga.name = L"Main";
  fpga.iface = kInterfaceSPIControl;
  fpga.device = 0x40;
  fpga.lutRegister = 0x12345678;
  fpga.firmwareIface = kInterfaceJTAG;
  fpga.firmwareDevice = 0x41;
  fpga.firmwareStart = 0x00100000;
  fpga.firmwareVersionStart = 0x0F00;
  fpga.blocks = {{0, L"Video", 0x0010, 4}};
  fpga.tables = {{3, L"Gamma", 0x42, 0x2000, 0x400}};
  return fpga;
}

TEST(ModuleTypeLoad, CopiesEveryFieldOfTheDefinition) {
  ModuleDef definition;
  definition.type = kModuleTypeQIVO3G;
  // Matches the id in FullFPGA, which is what lets GetPrimaryFPGAInfo find an entry below.
  definition.primaryFPGA = 2;
  definition.typeAddress = 0x0102;
  definition.fpgas = {FullFPGA()};
  FakeModuleTypeReader reader(definition);
  CModuleType model;
  model.LoadModuleTypeDefinition(reader, L"types/qivo/def.xml");

  EXPECT_EQ(reader.loadedUnused, L"");
  EXPECT_EQ(reader.loadedFile, L"types/qivo/def.xml");
  EXPECT_EQ(model.GetModuleTypeID(), kModuleTypeQIVO3G);
  ASSERT_NE(model.GetPrimaryFPGAInfo(), nullptr);
  const CFPGAInfo& fpga = *model.GetPrimaryFPGAInfo();
  EXPECT_EQ(fpga.GetFPGAID(), 2);
  EXPECT_EQ(fpga.GetFpgaName(), L"Main");
  EXPECT_EQ(model.GetFPGAName(2), L"Main");
  EXPECT_EQ(fpga.GetInterfaceID(), kInterfaceSPIControl);
  EXPECT_EQ(fpga.GetDeviceID(), 0x40);
  EXPECT_EQ(fpga.GetLUTRegAddress(), 0x12345678u);
  EXPECT_EQ(model.GetFPGAFirmwareInterface(2), kInterfaceJTAG);
  EXPECT_EQ(model.GetFPGAFirmwareDeviceID(2), 0x41);
  EXPECT_EQ(model.GetFPGAFirmwareStartAddress(2), 0x00100000u);
  EXPECT_EQ(fpga.GetFPGAFirmware().GetVersionStartAddress(), 0x0F00);
  // The definition gives addresses but no version numbers, so a freshly loaded FPGA still reports
  // the null version. The table's version is compared with 0.0 further down.
  EXPECT_EQ(*model.GetFPGAFirmwareVersion(2), CVersion::GetNullVersion());
  const CParameterBlock* block = fpga.GetConfigBlock(0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->GetStartAddress(), 0x0010);
  EXPECT_EQ(block->GetByteCount(), 4);
  // A block definition carries an address and a byte count but no parameters, so the lookup of
  // parameter 0 has to give null.
  EXPECT_EQ(block->GetParameter(0), nullptr);
  const CLookupTableData* table = fpga.GetLUT(3);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetDeviceID(), 0x42);
  EXPECT_EQ(table->GetStartAddress(), 0x2000u);
  EXPECT_EQ(table->GetByteCount(), 0x400u);
  EXPECT_EQ(*model.GetLUTFirmwareVersion(2, 3), CVersion(0, 0));
}

// Duplicate ids replace, they do not merge. The second FPGA 1 drops blocks 0 and 1 and table 0 of
// the first. The same rule holds one level down: of the two blocks with id 5 the one starting at 9
// stays, and of the two tables with id 4 the one on device 2.
TEST(ModuleTypeLoad, LastElementOfAnIdWinsWhole) {
  FPGADef first;
  first.id = 1;
  first.name = L"first";
  first.blocks = {{0, L"a", 1, 1}, {1, L"b", 2, 2}};
  first.tables = {{0, L"t", 0, 0, 0}};
  FPGADef second;
  second.id = 1;
  second.name = L"second";
  second.blocks = {{5, L"x", 7, 8}, {5, L"y", 9, 10}};
  second.tables = {{4, L"u", 1, 1, 1}, {4, L"v", 2, 2, 2}};
  ModuleDef definition;
  definition.fpgas = {first, second};
  FakeModuleTypeReader reader(definition);
  CModuleType model;
  model.LoadModuleTypeDefinition(reader, L"d.xml");

  EXPECT_EQ(FPGAIDs(model), std::vector<UByte>{1});
  const CFPGAInfo& fpga = *model.GetFPGAInfo(1);
  EXPECT_EQ(fpga.GetFpgaName(), L"second");
  EXPECT_EQ(BlockIDs(fpga), std::vector<UByte>{5});
  EXPECT_EQ(fpga.GetConfigBlock(5)->GetStartAddress(), 9);
  EXPECT_EQ(LUTIDs(fpga), std::vector<UByte>{4});
  EXPECT_EQ(fpga.GetLUT(4)->GetDeviceID(), 2);
}

TEST(ModuleTypeLoad, FailedLoadLeavesNoFPGAsAndTheRestAsItWas) {
  ModuleDef good;
  good.type = kModuleTypeKEMB;
  good.fpgas = {FullFPGA()};
  FakeModuleTypeReader goodReader(good);
  CModuleType model;
  model.LoadModuleTypeDefinition(goodReader, L"good.xml");
  ASSERT_FALSE(FPGAIDs(model).empty());

  // The copy keeps the FPGA list of the good definition, so the empty list seen afterwards comes
  // from the failed load and not from a definition without FPGAs.
  ModuleDef bad = good;
  bad.loads = false;
  bad.type = kModuleTypeQIVO3G;
  FakeModuleTypeReader badReader(bad);
  model.LoadModuleTypeDefinition(badReader, L"bad.xml");
  EXPECT_TRUE(FPGAIDs(model).empty());
  // The bad definition names another type. Still seeing the earlier one shows that a failed load
  // clears the FPGAs but does not touch the type id.
  EXPECT_EQ(model.GetModuleTypeID(), kModuleTypeKEMB);
  EXPECT_EQ(badReader.errorFetches, 1);
  EXPECT_FALSE(badReader.isError()) << "the error text was fetched";
  EXPECT_TRUE(badReader.Log()->deleted.empty());
}

TEST(ModuleTypeLoad, FileWithoutFPGAsStillSetsTheType) {
  ModuleDef definition;
  definition.type = kModuleTypeKEMB;
  // Names a primary FPGA that the definition does not contain, so the lookup at the end has to
  // give null instead of a made-up entry.
  definition.primaryFPGA = 3;
  FakeModuleTypeReader reader(definition);
  CModuleType model;
  model.LoadModuleTypeDefinition(reader, L"d.xml");
  EXPECT_EQ(model.GetModuleTypeID(), kModuleTypeKEMB);
  EXPECT_TRUE(FPGAIDs(model).empty());
  EXPECT_EQ(model.GetPrimaryFPGAInfo(), nullptr);
}

TEST(ModuleTypeLoad, FPGAWithoutBlocksOrTables) {
  FPGADef bare;
  bare.id = 9;
  ModuleDef definition;
  definition.fpgas = {bare};
  FakeModuleTypeReader reader(definition);
  CModuleType model;
  model.LoadModuleTypeDefinition(reader, L"d.xml");
  ASSERT_TRUE(model.IsValidFPGA(9));
  EXPECT_TRUE(BlockIDs(*model.GetFPGAInfo(9)).empty());
  EXPECT_TRUE(LUTIDs(*model.GetFPGAInfo(9)).empty());
}

// The log pins the order of release as well as its completeness. Entries read as FPGA id, slash,
// element id: the block and table readers of FPGA 0 go first, then those of FPGA 1, and the two
// FPGA readers go last, after the elements below them. The null entries add neither an id nor a
// deletion.
TEST(ModuleTypeLoad, DeletesEveryElementReaderAndSkipsNulls) {
  FPGADef a = FullFPGA();
  a.id = 0;
  FPGADef b = FullFPGA();
  b.id = 1;
  ModuleDef definition;
  definition.fpgas = {a, b};
  definition.nullEntries = true;
  FakeModuleTypeReader reader(definition);
  CModuleType model;
  model.LoadModuleTypeDefinition(reader, L"d.xml");
  EXPECT_EQ(FPGAIDs(model), (std::vector<UByte>{0, 1}));
  EXPECT_EQ(reader.Log()->deleted, (std::vector<std::string>{"block 0/0", "table 0/3", "block 1/0",
                                                             "table 1/3", "fpga 0", "fpga 1"}));
}

TEST(ModuleTypeLookups, AbsentIdsGiveNeutralValuesAndInsertNothing) {
  CModuleType model;
  EXPECT_EQ(model.GetFPGAInfo(4), nullptr);
  EXPECT_FALSE(model.IsValidFPGA(4));
  EXPECT_EQ(model.GetFPGAName(4), L"");
  EXPECT_EQ(model.GetFPGAFirmwareInterface(4), kInterfaceNone);
  EXPECT_EQ(model.GetFPGAFirmwareDeviceID(4), 0);
  EXPECT_EQ(model.GetFPGAFirmwareStartAddress(4), 0u);
  EXPECT_EQ(model.GetFPGAFirmwareVersion(4), nullptr);
  EXPECT_EQ(model.GetLUTFirmwareVersion(4, 0), nullptr);
  // Filled beforehand so that an empty result proves two things at once: the getter clears the
  // caller's list, and the failed lookups above did not create FPGA 4.
  std::vector<UByte> ids = {7, 8};
  model.GetFPGAIDList(ids);
  EXPECT_TRUE(ids.empty()) << "the list is emptied and nothing was inserted";

  ModuleDef definition;
  definition.fpgas = {FullFPGA()};
  FakeModuleTypeReader reader(definition);
  model.LoadModuleTypeDefinition(reader, L"d.xml");
  // Here the FPGA exists and the table or block does not, which is a different path from an
  // unknown FPGA. The id list checked last shows that asking for table 9 did not add it.
  EXPECT_EQ(model.GetLUTFirmwareVersion(2, 9), nullptr);
  EXPECT_EQ(model.GetFPGAInfo(2)->GetConfigBlock(9), nullptr);
  EXPECT_EQ(LUTIDs(*model.GetFPGAInfo(2)), std::vector<UByte>{3});
}

// ClearActual forgets part of the state. The type id, both program versions and the FPGA firmware
// version return to their initial values, while the table version, module name, release version
// and running program stay. Every value is set to something other than its default first, so that
// a reset can be told from a value never set.
TEST(ModuleTypeState, NewModelAndClearActual) {
  CModuleType model;
  EXPECT_EQ(model.GetModuleTypeID(), kModuleTypeUnknown);
  EXPECT_EQ(model.GetRunningProgram(), -1);
  EXPECT_EQ(model.GetSafeBootVersion(), CVersion::GetNullVersion());
  EXPECT_EQ(model.GetCNCAppVersion(), CVersion::GetNullVersion());
  EXPECT_EQ(model.GetReleaseVersion(), CVersion(0, 0));

  ModuleDef definition;
  definition.type = kModuleTypeQIVO3G;
  definition.fpgas = {FullFPGA()};
  FakeModuleTypeReader reader(definition);
  model.LoadModuleTypeDefinition(reader, L"d.xml");
  // Decodes as safe boot version 1.2, application version 3.4 and running program 1. That last
  // byte is why IsCNCAppRunning still holds after the clear.
  const unsigned char info[] = {1, 2, 3, 4, 1};
  model.StreamIn(info, sizeof info);
  model.GetFPGAInfo(2)->GetVersion().SetVersion(5, 6);
  model.GetFPGAInfo(2)->GetLUT(3)->GetVersion().SetVersion(7, 8);
  model.SetModuleName("name");
  model.SetReleaseVersion(9, 9);

  model.ClearActual();
  EXPECT_EQ(model.GetModuleTypeID(), kModuleTypeUnknown);
  EXPECT_EQ(model.GetSafeBootVersion(), CVersion::GetNullVersion());
  EXPECT_EQ(model.GetCNCAppVersion(), CVersion::GetNullVersion());
  EXPECT_EQ(*model.GetFPGAFirmwareVersion(2), CVersion::GetNullVersion());
  EXPECT_EQ(*model.GetLUTFirmwareVersion(2, 3), CVersion(7, 8));
  EXPECT_EQ(model.GetModuleName(), "name");
  EXPECT_EQ(model.GetReleaseVersion(), CVersion(9, 9));
  EXPECT_TRUE(model.IsCNCAppRunning());
}

// One payload with the return value of StreamIn and the state expected in a new model. Fields the
// payload does not reach keep their defaults: the null version, program -1 and no development
// board.
struct ModuleInfoCase {
  std::vector<unsigned char> bytes;
  unsigned int consumed;
  CVersion safeBoot;
  CVersion cncApp;
  int running;
  bool developmentBoard;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. It keeps failure output to a short label.
void PrintTo(const ModuleInfoCase& row, std::ostream* out) {
  *out << row.bytes.size() << " bytes";
}

class ModuleInformation : public testing::TestWithParam<ModuleInfoCase> {};

TEST_P(ModuleInformation, DecodesWhatIsThere) {
  const ModuleInfoCase& c = GetParam();
  CModuleType model;
  EXPECT_EQ(model.StreamIn(c.bytes.data(), unsigned(c.bytes.size())), c.consumed);
  EXPECT_EQ(model.GetSafeBootVersion(), c.safeBoot);
  EXPECT_EQ(model.GetCNCAppVersion(), c.cncApp);
  EXPECT_EQ(model.GetRunningProgram(), c.running);
  EXPECT_EQ(model.IsRunningOnDevelopmentBoard(), c.developmentBoard);
}

const CVersion kNull = CVersion::GetNullVersion();

// Versions are taken in pairs of bytes, then one byte that is left over gives the program. Its top
// bit is the development board flag and the low seven bits are the number: 0x81 gives program 1
// with the flag, 0x7F gives 127 without it. Three bytes therefore decode as version 1.2 and
// program 3, and a single 0x81 as a program with no versions.
INSTANTIATE_TEST_SUITE_P(
    Payloads, ModuleInformation,
    testing::Values(ModuleInfoCase{{1, 2, 3, 4, 0x81}, 5, {1, 2}, {3, 4}, 1, true},
                    ModuleInfoCase{{1, 2, 3, 4, 0x00}, 5, {1, 2}, {3, 4}, 0, false},
                    ModuleInfoCase{{1, 2, 3, 4, 0x7F}, 5, {1, 2}, {3, 4}, 127, false},
                    ModuleInfoCase{{1, 2, 3, 4}, 4, {1, 2}, {3, 4}, -1, false},
                    ModuleInfoCase{{1, 2, 3}, 3, {1, 2}, kNull, 3, false},
                    ModuleInfoCase{{1, 2}, 2, {1, 2}, kNull, -1, false},
                    ModuleInfoCase{{0x81}, 1, kNull, kNull, 1, true},
                    ModuleInfoCase{{}, 0, kNull, kNull, -1, false}));

// Appending byte by byte keeps the zeros, at which a string built from a plain character literal
// would end. Taking int lets rows write values such as 0xFF without a narrowing error.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) {
    out.push_back(static_cast<char>(b));
  }
  return out;
}

// The reader is destroyed on return, so the model handed back has to stand on what it took over
// while loading.
CModuleType ModelOf(std::vector<FPGADef> fpgas) {
  ModuleDef definition;
  definition.fpgas = std::move(fpgas);
  FakeModuleTypeReader reader(definition);
  CModuleType model;
  model.LoadModuleTypeDefinition(reader, L"d.xml");
  return model;
}

struct DescriptionCase {
  const char* name;
  std::vector<FPGADef> fpgas;
  std::string expected;
};

class ModuleTypeDescription : public testing::TestWithParam<DescriptionCase> {};

void PrintTo(const DescriptionCase& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(ModuleTypeDescription, GoldenBytesAppendedToWhatIsThere) {
  const DescriptionCase& c = GetParam();
  const CModuleType model = ModelOf(c.fpgas);
  // Starts non-empty because StreamOut must append to the caller's string and leave the bytes
  // already there alone.
  std::string out = "ab";
  ASSERT_TRUE(model.StreamOut(out));
  EXPECT_EQ(out, "ab" + c.expected);
}

FPGADef WithBlocks(UByte id, InterfaceDefinition iface, UByte device,
                   std::vector<BlockDef> blocks) {
  FPGADef fpga;
  fpga.id = id;
  fpga.iface = iface;
  fpga.device = device;
  fpga.blocks = std::move(blocks);
  // Each FPGA gets a table that the expected bytes do not mention, so a description that wrote
  // tables would fail every row with an FPGA in it.
  fpga.tables = {{1, L"ignored", 1, 1, 1}};
  return fpga;
}

// The layout is an FPGA count, then for each FPGA its id, block count, interface and device, then
// five bytes a block: id, start and byte count, the last two high byte first. In the first row 01
// | 00 01 01 40 | 00 0010 0004 is one FPGA with one block. No interface is written as 0xFF. Output
// is sorted by id: FPGAs given as 5, 4 come out as 4, 5, and blocks 9, 2 as 2, 9.
INSTANTIATE_TEST_SUITE_P(
    Models, ModuleTypeDescription,
    testing::Values(
        DescriptionCase{"OneFPGAOneBlock",
                        {WithBlocks(0, kInterfaceSPIControl, 0x40, {{0, L"v", 0x0010, 4}})},
                        Bytes({0x01, 0x00, 0x01, 0x01, 0x40, 0x00, 0x00, 0x10, 0x00, 0x04})},
        DescriptionCase{"NoFPGAs", {}, Bytes({0x00})},
        DescriptionCase{"NoInterface",
                        {WithBlocks(3, kInterfaceNone, 0x07, {})},
                        Bytes({0x01, 0x03, 0x00, 0xFF, 0x07})},
        DescriptionCase{
            "IdsOutOfOrder",
            {WithBlocks(5, kInterfaceI2C, 1, {{9, L"", 0x0102, 0x0304}, {2, L"", 5, 6}}),
             WithBlocks(4, kInterfaceJTAG, 2, {})},
            Bytes({0x02, 0x04, 0x00, 0x03, 0x02, 0x05, 0x02, 0x00, 0x01, 0x02, 0x00, 0x05, 0x00,
                   0x06, 0x09, 0x01, 0x02, 0x03, 0x04})}),
    [](const testing::TestParamInfo<DescriptionCase>& info) {
      // GoogleTest wants names that are unique within the suite and made of letters, digits and
      // underscores, so row names have no spaces.
      return std::string(info.param.name);
    });

// Ids are one byte, so 256 is the largest count that gives distinct blocks. A 257th would wrap to
// id 0 and replace the first.
std::vector<BlockDef> ManyBlocks(int count) {
  std::vector<BlockDef> blocks;
  for (int i = 0; i < count; ++i) {
    blocks.push_back({static_cast<UByte>(i), L"", 0, 4});
  }
  return blocks;
}

std::vector<FPGADef> ManyFPGAs(int count, int blocksEach) {
  std::vector<FPGADef> fpgas;
  for (int i = 0; i < count; ++i) {
    fpgas.push_back(WithBlocks(static_cast<UByte>(i), kInterfaceI2C, 0, ManyBlocks(blocksEach)));
  }
  return fpgas;
}

class NullProgress : public CProgressIF {
public:
  void SetProgress(float) override {}
  float GetProgress() const override { return 0.0f; }
};

// Never answers and counts writes, so a count of zero shows that the protocol gave up before using
// the link.
class SilentLink : public CSerialIF {
public:
  int StreamIn(unsigned char*, unsigned int) override { return 0; }
  void StreamOut(const unsigned char*, unsigned int) override { ++writes; }
  void FlushInput() override {}
  int writes = 0;
};

// The limit is the one-byte count field, which holds at most 255, tried once for FPGAs and once
// for blocks. A refused StreamOut must leave the string as it was, and WriteModuleInfo must turn
// that refusal into an error code without writing.
TEST(ModuleTypeDescription, CountsThatDoNotFitAByteAreRefused) {
  const std::pair<const char*, std::vector<FPGADef>> tooMany[] = {
      {"256 FPGAs", ManyFPGAs(256, 0)},
      {"256 blocks", {WithBlocks(0, kInterfaceI2C, 0, ManyBlocks(256))}},
  };
  for (const auto& [name, fpgas] : tooMany) {
    const CModuleType model = ModelOf(fpgas);
    std::string out = "x";
    EXPECT_FALSE(model.StreamOut(out)) << name;
    EXPECT_EQ(out, "x") << name;
    SilentLink link;
    NullProgress progress;
    CCommProtocol protocol(link, progress);
    EXPECT_EQ(protocol.WriteModuleInfo(model), kCommRequestTooLarge) << name;
    EXPECT_EQ(link.writes, 0) << name;
  }
  const CModuleType fits = ModelOf(ManyFPGAs(255, 255));
  std::string out;
  EXPECT_TRUE(fits.StreamOut(out));
  // One count byte, then 255 FPGAs of 4 + 5 x 255 = 1279 bytes each, 326146 in total.
  EXPECT_EQ(out.size(), 1u + 255u * (4u + 5u * 255u));
}

struct BlockRecord {
  UByte id;
  uint16_t start;
  uint16_t count;
  bool operator==(const BlockRecord&) const = default;
};

struct FPGARecordCase {
  const char* name;
  std::vector<unsigned char> bytes;
  unsigned int consumed;
  UByte fpgaID;
  std::vector<BlockRecord> blocks; // in id order
};

void PrintTo(const FPGARecordCase& c, std::ostream* os) {
  *os << c.name;
}

class FPGARecord : public testing::TestWithParam<FPGARecordCase> {};

TEST_P(FPGARecord, ReadsItsIdAndTheBlocksThatFit) {
  const FPGARecordCase& c = GetParam();
  CFPGAInfo fpga;
  EXPECT_EQ(fpga.StreamIn(c.bytes.data(), unsigned(c.bytes.size())), c.consumed);
  EXPECT_EQ(fpga.GetFPGAID(), c.fpgaID);
  std::vector<BlockRecord> blocks;
  // Walks the ids the FPGA reports instead of the expected ones, so a block that should not be
  // there shows up in the comparison too.
  for (UByte id : BlockIDs(fpga)) {
    const CParameterBlock& block = *fpga.GetConfigBlock(id);
    blocks.push_back({block.GetBlockID(), block.GetStartAddress(), block.GetByteCount()});
  }
  EXPECT_EQ(blocks, c.blocks);
  EXPECT_EQ(fpga.GetInterfaceID(), kInterfaceNone) << "the record carries no interface";
  EXPECT_EQ(fpga.GetDeviceID(), 0);
}

// A block record is five bytes long but is taken when at least seven remain. With 14 bytes the
// second record starts at offset 7 and has seven left, so it is read and 12 are consumed. With 12
// bytes it has five left, so reading stops at 7. In the row that counts three blocks, both missing
// ones become block 0 and collapse into one entry.
INSTANTIATE_TEST_SUITE_P(
    Records, FPGARecord,
    testing::Values(FPGARecordCase{"TooShort", {0x03}, 0, 0, {}},
                    FPGARecordCase{"NoBlocks", {0x03, 0x00, 0xEE}, 2, 3, {}},
                    FPGARecordCase{"TwoBlocksWithRoomBehind",
                                   {0x03, 0x02, 0x05, 0x00, 0x10, 0x00, 0x04, 0x06, 0x01, 0x00,
                                    0x00, 0x08, 0xEE, 0xEE},
                                   12,
                                   3,
                                   {{5, 0x0010, 4}, {6, 0x0100, 8}}},
                    // The last record ends the bytes, so it is not taken: an empty block 0
                    // stands in for it.
                    FPGARecordCase{
                        "LastBlockAtTheVeryEnd",
                        {0x03, 0x02, 0x05, 0x00, 0x10, 0x00, 0x04, 0x06, 0x01, 0x00, 0x00, 0x08},
                        7,
                        3,
                        {{0, 0, 0}, {5, 0x0010, 4}}},
                    FPGARecordCase{"MoreBlocksCountedThanGiven",
                                   {0x03, 0x03, 0x05, 0x00, 0x10, 0x00, 0x04, 0xEE, 0xEE},
                                   7,
                                   3,
                                   {{0, 0, 0}, {5, 0x0010, 4}}},
                    // What the description writes does not read back as it was: its
                    // interface and device bytes are taken for the block record.
                    FPGARecordCase{"DescriptionBytes",
                                   {0x00, 0x01, 0x01, 0x40, 0x00, 0x00, 0x10, 0x00, 0x04},
                                   7,
                                   0,
                                   {{1, 0x4000, 0x0010}}}),
    [](const testing::TestParamInfo<FPGARecordCase>& info) {
      return std::string(info.param.name);
    });

TEST(BlockRecord, TakesFiveBytesOnlyWhenSevenAreGiven) {
  const unsigned char bytes[] = {0x09, 0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE};
  CParameterBlock block;
  // Six bytes would cover the record, yet nothing is consumed and the block keeps its initial id.
  EXPECT_EQ(block.StreamIn(bytes, 6), 0u);
  EXPECT_EQ(block.GetBlockID(), 0);
  EXPECT_EQ(block.StreamIn(bytes, 7), 5u);
  EXPECT_EQ(block.GetBlockID(), 9);
  EXPECT_EQ(block.GetStartAddress(), 0x0102);
  EXPECT_EQ(block.GetByteCount(), 0x0304);
}

// Each count fits its byte here, so the description itself can be built. The refusal comes from
// the frame, whose 16-bit length field ends at 65535.
TEST(ModuleTypeDescription, LongerThanAFrameIsNotSent) {
  const CModuleType model = ModelOf(ManyFPGAs(60, 255)); // 76741 bytes
  SilentLink link;
  NullProgress progress;
  CCommProtocol protocol(link, progress);
  EXPECT_EQ(protocol.WriteModuleInfo(model), kCommRequestTooLarge);
  EXPECT_EQ(link.writes, 0);
}

} // namespace
} // namespace enginetest
