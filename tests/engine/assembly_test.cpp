/*
 * Feeds assembly definitions from in-memory rows through fake readers and checks what the loaded
 * catalogue answers. Helper functions build rows, LoadDefinitions turns them into catalogue,
 * assembly or FPGA objects, and the tests query those objects after loading. Choice, sorting,
 * validation and narrowing run from tables of named cases, so a new case there is a new row. The
 * validation cases also build a module that plays the converter and compare it with the catalogue.
 * Row order matters: the last entry of a repeated id wins, and readers are deleted in list order.
 */
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "assembly.h"
#include "fake_catalogue_reader.h"
#include "fake_module_reader.h"

namespace enginetest {
namespace {

// Versions compared as pairs so that a failure prints both numbers.
using Version = std::pair<int, int>;
// Lookups of absent FPGAs or tables and failed validations are expected to give 255.255, which is
// kept apart from 0.0.
constexpr Version kNull{255, 255};

// The accessors return single bytes, which gtest would print as characters; as int members they
// print as numbers.
Version V(const CVersion& version) {
  return {version.GetMajorVersion(), version.GetMinorVersion()};
}

// File names, program versions and FPGAs keep the row's defaults. A row without a board stands for
// an assembly that fits any board, which the board cases rely on.
AssemblyRow Release(UByte id, UByte major, UByte minor, std::wstring board = {}) {
  return AssemblyRow{.id = id, .release = CVersion(major, minor), .board = std::move(board)};
}

// The reader is gone when this returns, so whatever the tests query afterwards has to be held by
// the catalogue itself.
CAssemblies LoadCatalogue(const std::vector<AssemblyRow>& assemblies) {
  FakeCatalogueReader reader(CatalogueDef{.assemblies = assemblies});
  CAssemblies catalogue;
  catalogue.LoadDefinitions(reader);
  return catalogue;
}

// Loads one assembly without a catalogue around it. The log is created here and not handed back,
// so a test that checks reader deletion needs its own reader.
CAssembly LoadAssembly(const AssemblyRow& row) {
  FakeAssemblyReader reader(row, std::make_shared<CatalogueLog>(), "", false);
  CAssembly assembly;
  assembly.LoadDefinitions(reader);
  return assembly;
}

// Every id the catalogue holds, ascending.
std::vector<int> IdsOf(const CAssemblies& catalogue) {
  std::vector<int> ids;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
  // end.
  for (int id = 0; id <= 255; ++id) {
    if (catalogue.GetAssembly(static_cast<UByte>(id)) != nullptr) {
      ids.push_back(id);
    }
  }
  return ids;
}

// The order is the assembly's own and is part of what the tests check: for FPGAs listed as 2, 1
// the expected result is 1, 2.
std::vector<UByte> FPGAIdsOf(const CAssembly& assembly) {
  std::vector<UByte> ids;
  assembly.GetFPGAIDList(ids);
  return ids;
}

// A catalogue whose every level holds elements out of id order, so that list
// order and id order differ.
std::vector<AssemblyRow> NestedCatalogue() {
  // Assembly 4 comes before 3, FPGA 2 before 1 and table 3 before 1. Table 2 belongs to FPGA 1
  // only, so a table filed under the wrong FPGA would show.
  AssemblyRow four = Release(4, 1, 0);
  four.fpgas = {AssemblyFPGARow{.id = 2, .tables = {LUTRow{.id = 3}, LUTRow{.id = 1}}},
                AssemblyFPGARow{.id = 1, .tables = {LUTRow{.id = 2}}}};
  // Repeats FPGA id 1 of assembly 4, here without tables, so FPGA ids have to count within their
  // own assembly and an empty table list has to be accepted.
  AssemblyRow three = Release(3, 2, 0);
  three.fpgas = {AssemblyFPGARow{.id = 1}};
  return {four, three};
}

// Each version and each file name in the row is different, so a value copied into the wrong field
// makes a check fail.
TEST(CatalogueLoading, CopiesEveryValueOfTheReaders) {
  const AssemblyRow row{.id = 7,
                        .release = {1, 10},
                        .board = L"B-\u00E942",
                        .moduleTypeFile = L"types/kemb/kemb.xml",
                        .safeBoot = {2, 1},
                        .safeBootFile = L"sb.bin",
                        .cncApp = {3, 4},
                        .cncAppFile = L"app.bin",
                        .fpgas = {AssemblyFPGARow{
                            .id = 2,
                            .version = {5, 6},
                            .file = L"f2.bit",
                            .tables = {LUTRow{.id = 3, .version = {7, 8}, .file = L"t23.lut"}}}}};
  const CAssemblies catalogue = LoadCatalogue({row});

  const CAssembly* assembly = catalogue.GetAssembly(UByte{7});
  ASSERT_NE(assembly, nullptr);
  EXPECT_EQ(assembly->GetID(), 7);
  EXPECT_EQ(V(assembly->GetReleaseVersion()), Version(1, 10));
  // Narrowed one for one: the length stays and the non-ASCII letter is '.'.
  EXPECT_EQ(assembly->GetBoardAssemblyNumber(), "B-.42");
  // The label still shows the wide letter, so narrowing the board number must not replace the
  // board text that the assembly keeps.
  EXPECT_EQ(assembly->GetLabel(true), L"1.10 (B-\u00E942)");
  EXPECT_EQ(assembly->GetModuleTypeFilename(), L"types/kemb/kemb.xml");
  EXPECT_EQ(V(assembly->GetSafeBootVersion()), Version(2, 1));
  EXPECT_EQ(assembly->GetSafeBootFilename(), L"sb.bin");
  EXPECT_EQ(V(assembly->GetCNCAppVersion()), Version(3, 4));
  EXPECT_EQ(assembly->GetCNCAppFilename(), L"app.bin");
  EXPECT_EQ(FPGAIdsOf(*assembly), std::vector<UByte>{2});
  EXPECT_EQ(V(assembly->GetFPGAVersion(2)), Version(5, 6));
  EXPECT_EQ(assembly->GetFPGAFilename(2), L"f2.bit");
  EXPECT_EQ(V(assembly->GetLUTVersion(2, 3)), Version(7, 8));
  EXPECT_EQ(assembly->GetLUTFilename(2, 3), L"t23.lut");
}

// The second row has no board, module type file or FPGAs. If the two rows were merged, B1,
// first.xml or FPGAs 1 and 2 would still be there.
TEST(CatalogueLoading, LastAssemblyOfAnIdWinsWhole) {
  AssemblyRow first = Release(4, 1, 0, L"B1");
  first.moduleTypeFile = L"first.xml";
  first.fpgas = {AssemblyFPGARow{.id = 1, .version = {1, 1}},
                 AssemblyFPGARow{.id = 2, .version = {1, 2}}};
  const CAssemblies catalogue = LoadCatalogue({first, Release(4, 2, 0)});

  EXPECT_EQ(IdsOf(catalogue), std::vector<int>{4});
  const CAssembly* assembly = catalogue.GetAssembly(UByte{4});
  ASSERT_NE(assembly, nullptr);
  EXPECT_EQ(V(assembly->GetReleaseVersion()), Version(2, 0));
  EXPECT_EQ(assembly->GetBoardAssemblyNumber(), "");
  EXPECT_EQ(assembly->GetModuleTypeFilename(), L"");
  EXPECT_TRUE(FPGAIdsOf(*assembly).empty());
}

// Repeats an id on two levels. The second FPGA 1 replaces the first together with its tables, so
// table 2 disappears; inside it table 1 comes twice, as 3.1 and then 3.2, and 3.2 stays.
TEST(CatalogueLoading, LastFPGAAndTableOfAnIdWinWhole) {
  AssemblyRow row = Release(1, 1, 0);
  row.fpgas = {AssemblyFPGARow{.id = 1,
                               .version = {1, 0},
                               .file = L"old.bit",
                               .tables = {LUTRow{.id = 1, .version = {1, 1}, .file = L"a.lut"},
                                          LUTRow{.id = 2, .version = {1, 2}, .file = L"b.lut"}}},
               AssemblyFPGARow{.id = 1,
                               .version = {2, 0},
                               .file = L"new.bit",
                               .tables = {LUTRow{.id = 1, .version = {3, 1}, .file = L"c.lut"},
                                          LUTRow{.id = 1, .version = {3, 2}, .file = L"d.lut"}}}};
  const CAssembly assembly = LoadAssembly(row);

  EXPECT_EQ(FPGAIdsOf(assembly), std::vector<UByte>{1});
  EXPECT_EQ(V(assembly.GetFPGAVersion(1)), Version(2, 0));
  EXPECT_EQ(assembly.GetFPGAFilename(1), L"new.bit");
  EXPECT_FALSE(assembly.IsValidLUT(1, 2));
  EXPECT_EQ(V(assembly.GetLUTVersion(1, 1)), Version(3, 2));
  EXPECT_EQ(assembly.GetLUTFilename(1, 1), L"d.lut");
}

TEST(CatalogueLoading, ListsWhatAFailedReaderHoldsWithoutLoadingIt) {
  FakeCatalogueReader reader(CatalogueDef{.loads = false, .assemblies = {Release(2, 1, 0)}});
  // This is the one load that the count below allows. LoadDefinitions must take the rows as they
  // are, without loading again, fetching the error text or clearing the error state.
  ASSERT_FALSE(reader.load(L"", L"/types/kemb/assembly.xml"));

  CAssemblies catalogue;
  catalogue.LoadDefinitions(reader);

  EXPECT_EQ(IdsOf(catalogue), std::vector<int>{2});
  EXPECT_EQ(reader.loads, 1);
  EXPECT_EQ(reader.errorFetches, 0);
  EXPECT_TRUE(reader.isError());
}

TEST(CatalogueLoading, FailedReaderHoldingNothingEmptiesTheCatalogue) {
  CAssemblies catalogue = LoadCatalogue({Release(1, 1, 0), Release(2, 2, 0)});
  FakeCatalogueReader reader(CatalogueDef{.loads = false});
  if (!reader.load(L"", L"/types/kemb/assembly.xml")) {
    reader.getErrorStr();
  }

  // Assemblies 1 and 2 from the earlier load must go even though the reader offers nothing in
  // their place.
  catalogue.LoadDefinitions(reader);

  EXPECT_TRUE(IdsOf(catalogue).empty());
  // With no assemblies left, asking for the highest release gives null rather than a stale
  // pointer.
  EXPECT_EQ(catalogue.GetAssembly(), nullptr);
}

// Id 2 is in both loads, 1 and 3 only in the first and 5 only in the second. The result 2, 5 shows
// that old entries are dropped and shared ids are overwritten.
TEST(CatalogueLoading, ReloadReplacesEverything) {
  CAssemblies catalogue = LoadCatalogue({Release(1, 1, 0), Release(2, 1, 1), Release(3, 1, 2)});
  AssemblyRow replacement = Release(2, 3, 0);
  replacement.cncAppFile = L"app3.bin";

  FakeCatalogueReader reader(CatalogueDef{.assemblies = {replacement, Release(5, 4, 0)}});
  catalogue.LoadDefinitions(reader);

  EXPECT_EQ(IdsOf(catalogue), (std::vector<int>{2, 5}));
  const CAssembly* two = catalogue.GetAssembly(UByte{2});
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(V(two->GetReleaseVersion()), Version(3, 0));
  EXPECT_EQ(two->GetCNCAppFilename(), L"app3.bin");
}

// With or without null entries in the lists: the same content, and every
// reader deleted once, each level after it is loaded (tables before their
// FPGA, FPGAs before their assembly), in list order.
class CatalogueReaderDeletion : public testing::TestWithParam<bool> {};

// The logged names are paths: "table 4/2/3" is table 3 of FPGA 2 of assembly 4.
TEST_P(CatalogueReaderDeletion, FollowsListOrderLevelByLevel) {
  FakeCatalogueReader reader(
      CatalogueDef{.assemblies = NestedCatalogue(), .nullEntries = GetParam()});
  CAssemblies catalogue;
  catalogue.LoadDefinitions(reader);

  // Readers of one level go together once the whole level is loaded. FPGA reader 4/2 therefore
  // outlives the tables of FPGA 4/1, and assembly reader 4 stays until assembly 3 is loaded as
  // well.
  EXPECT_EQ(reader.Log()->deleted,
            (std::vector<std::string>{"table 4/2/3", "table 4/2/1", "table 4/1/2", "fpga 4/2",
                                      "fpga 4/1", "fpga 3/1", "assembly 4", "assembly 3"}));
  EXPECT_EQ(IdsOf(catalogue), (std::vector<int>{3, 4}));
  const CAssembly* four = catalogue.GetAssembly(UByte{4});
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(FPGAIdsOf(*four), (std::vector<UByte>{1, 2}));
  EXPECT_TRUE(four->IsValidLUT(2, 1));
  EXPECT_TRUE(four->IsValidLUT(2, 3));
  EXPECT_TRUE(four->IsValidLUT(1, 2));
}

// Bool() supplies false and true, so the same expectations run once without and once with null
// entries.
INSTANTIATE_TEST_SUITE_P(NullEntries, CatalogueReaderDeletion, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithNulls" : "WithoutNulls";
                         });

// Each value selects one overload of GetAssembly, which lets a table row say which lookup it
// tests.
enum class Ask { kId, kHighest, kRelease, kReleaseAndBoard };

// One question to the catalogue and its answer. Fields that the chosen lookup does not use are
// ignored, so rows leave them empty.
struct ChoiceCase {
  // Becomes part of the test's name, so gtest needs it to be unique within the suite and made of
  // letters, digits or underscores.
  const char* name;
  std::vector<AssemblyRow> assemblies;
  Ask ask;
  CVersion release;
  // Given in narrow form, because the lookup matches it against the narrowed board number of an
  // assembly.
  std::string board;
  int expected; // assembly id, -1 for none
  // Read only for Ask::kId. It comes last and has a default so that the other rows can leave it
  // out.
  UByte id = 0;
};

const CAssembly* Choose(const CAssemblies& catalogue, const ChoiceCase& c) {
  switch (c.ask) {
  case Ask::kId:
    return catalogue.GetAssembly(c.id);
  case Ask::kHighest:
    return catalogue.GetAssembly();
  case Ask::kRelease:
    return catalogue.GetAssembly(c.release);
  case Ask::kReleaseAndBoard:
    return catalogue.GetAssembly(c.release, c.board);
  }
  // Reached only if ask holds a value outside the enumeration; it gives the function a result on
  // that path too.
  return nullptr;
}

// gtest finds this through the argument's namespace, so it has to stay next to the type. Without
// it a failure would show the case as raw bytes instead of its name.
void PrintTo(const ChoiceCase& row, std::ostream* out) {
  *out << row.name;
}

class CatalogueChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(CatalogueChoice, GivesTheAssemblyOrNone) {
  const ChoiceCase& c = GetParam();
  const CAssemblies catalogue = LoadCatalogue(c.assemblies);

  const CAssembly* chosen = Choose(catalogue, c);

  // The null check for "none" has to come first, since -1 cast to an id would ask for assembly
  // 255.
  if (c.expected < 0) {
    EXPECT_EQ(chosen, nullptr);
    return;
  }
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->GetID(), c.expected);
  // Compares addresses, not contents: each lookup must hand out the catalogue's own object and not
  // a copy.
  EXPECT_EQ(chosen, catalogue.GetAssembly(static_cast<UByte>(c.expected)));
}

// Ids 1 and 5 share the highest release, which tests ties. Release 1.10 against 1.2 tests numeric
// order, since as text "1.10" would sort below "1.2".
const std::vector<AssemblyRow> kReleases = {Release(1, 1, 10), Release(3, 1, 2), Release(5, 1, 10)};
// Asking for 255.255, or for 0.0 as in kZero, is expected to mean the highest release and not an
// assembly with that number.
const CVersion kNullVersion(255, 255);
const CVersion kZero(0, 0);
const CVersion kOne(1, 0);

// Among assemblies of the release, the exact board wins, then one without a board: for B1, ids 1
// (B2) and 2 (none) give 2, while B2 and B3 give none. With no board asked, a lone candidate is
// taken whatever its board, and among several the first without one. A null release is settled
// before the board: if 2.0 is for B2, asking for B1 gives none although 1.0 has it. Versions
// compare unsigned with the major first, so 128.0 beats 127.255.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueChoice,
    testing::Values(
        ChoiceCase{"HighestLowestIdWins", kReleases, Ask::kHighest, {}, "", 1},
        ChoiceCase{"NullReleaseAnyBoardTakesHighest", kReleases, Ask::kReleaseAndBoard,
                   kNullVersion, "", 1},
        ChoiceCase{"ZeroReleaseAnyBoardTakesHighest", kReleases, Ask::kReleaseAndBoard, kZero, "",
                   1},
        ChoiceCase{"ZeroReleaseTakesHighest", kReleases, Ask::kRelease, kZero, "", 1},
        ChoiceCase{"NullReleaseTakesHighest", kReleases, Ask::kRelease, kNullVersion, "", 1},
        ChoiceCase{"ExactRelease", kReleases, Ask::kRelease, {1, 2}, "", 3},
        ChoiceCase{"EqualReleasesLowestIdWins", kReleases, Ask::kRelease, {1, 10}, "", 1},
        ChoiceCase{"AbsentRelease", kReleases, Ask::kRelease, {1, 9}, "", -1},
        ChoiceCase{"AbsentReleaseAnyBoard", kReleases, Ask::kReleaseAndBoard, {1, 9}, "", -1},
        ChoiceCase{"LoneCandidateOfRelease", kReleases, Ask::kReleaseAndBoard, {1, 2}, "", 3},
        ChoiceCase{"ById", kReleases, Ask::kId, {}, "", 3, 3},
        ChoiceCase{"AbsentId", kReleases, Ask::kId, {}, "", -1, 4},
        ChoiceCase{"MajorOutweighsMinor",
                   {Release(1, 1, 255), Release(2, 2, 0)},
                   Ask::kHighest,
                   {},
                   "",
                   2},
        ChoiceCase{"MajorOutweighsMinorLowerId",
                   {Release(1, 2, 0), Release(2, 1, 255)},
                   Ask::kHighest,
                   {},
                   "",
                   1},
        ChoiceCase{"TopMajorsUnsigned",
                   {Release(1, 254, 0), Release(2, 255, 254)},
                   Ask::kHighest,
                   {},
                   "",
                   2},
        ChoiceCase{"SortValueUnsigned",
                   {Release(1, 128, 0), Release(2, 127, 255)},
                   Ask::kHighest,
                   {},
                   "",
                   1},
        ChoiceCase{"SortValueUnsignedAnyBoard",
                   {Release(1, 127, 255), Release(2, 128, 0)},
                   Ask::kReleaseAndBoard,
                   kNullVersion,
                   "",
                   2},
        ChoiceCase{"NullReleaseStaysWithHighest",
                   {Release(1, 1, 0), Release(2, 2, 0, L"B2"), Release(3, 1, 0, L"B1")},
                   Ask::kReleaseAndBoard,
                   kNullVersion,
                   "B1",
                   -1},
        ChoiceCase{"EmptyById", {}, Ask::kId, {}, "", -1, 0},
        ChoiceCase{"EmptyHighest", {}, Ask::kHighest, {}, "", -1},
        ChoiceCase{"EmptyRelease", {}, Ask::kRelease, {1, 0}, "", -1},
        ChoiceCase{"EmptyNullRelease", {}, Ask::kRelease, kNullVersion, "", -1},
        ChoiceCase{"EmptyReleaseAndBoard", {}, Ask::kReleaseAndBoard, kNullVersion, "", -1},
        ChoiceCase{"BoardFallsBackToAnyBoard",
                   {Release(1, 1, 0, L"B2"), Release(2, 1, 0)},
                   Ask::kReleaseAndBoard,
                   kOne,
                   "B1",
                   2},
        ChoiceCase{"BoardWithoutFit",
                   {Release(1, 1, 0, L"B2"), Release(2, 1, 0, L"B3")},
                   Ask::kReleaseAndBoard,
                   kOne,
                   "B1",
                   -1},
        ChoiceCase{"ExactBoardBeforeAnyBoard",
                   {Release(1, 1, 0), Release(2, 1, 0, L"B1")},
                   Ask::kReleaseAndBoard,
                   kOne,
                   "B1",
                   2},
        ChoiceCase{
            "BoardCaseSensitive", {Release(1, 1, 0, L"b1")}, Ask::kReleaseAndBoard, kOne, "B1", -1},
        ChoiceCase{"BoardOfOtherReleaseIgnored",
                   {Release(1, 1, 0, L"B1"), Release(2, 2, 0)},
                   Ask::kReleaseAndBoard,
                   {2, 0},
                   "B1",
                   2},
        ChoiceCase{"BoardMatchedNarrowed",
                   {Release(1, 1, 0, L"B\u00E91")},
                   Ask::kReleaseAndBoard,
                   kOne,
                   "B.1",
                   1},
        ChoiceCase{
            "NoBoardLoneCandidate", {Release(1, 1, 0, L"B2")}, Ask::kReleaseAndBoard, kOne, "", 1},
        ChoiceCase{"NoBoardSeveralWithoutAnyBoard",
                   {Release(1, 1, 0, L"B2"), Release(2, 1, 0, L"B3")},
                   Ask::kReleaseAndBoard,
                   kOne,
                   "",
                   -1},
        ChoiceCase{"NoBoardSeveralTakesFirstAnyBoard",
                   {Release(1, 1, 0, L"B2"), Release(2, 1, 0), Release(3, 1, 0)},
                   Ask::kReleaseAndBoard,
                   kOne,
                   "",
                   2}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

struct SortedListCase {
  const char* name;
  std::vector<AssemblyRow> assemblies;
  // The whole list after the call, including the 9 that the test puts in beforehand.
  std::list<UByte> expected;
};

void PrintTo(const SortedListCase& row, std::ostream* out) {
  *out << row.name;
}

class CatalogueSortedList : public testing::TestWithParam<SortedListCase> {};

TEST_P(CatalogueSortedList, PutsIdsByDescendingReleaseInFront) {
  const SortedListCase& c = GetParam();
  const CAssemblies catalogue = LoadCatalogue(c.assemblies);
  // No case has an assembly 9, so finding it last shows that the new ids go in front and that the
  // list is not cleared.
  std::list<UByte> ids{9};

  catalogue.GetNumericallySortedList("ignored", ids);

  EXPECT_EQ(ids, c.expected);
}

// Ties run the opposite way from GetAssembly(): with 1.10 at ids 1 and 5 the list starts 5, 1,
// while the lookup of the highest release gives 1. The front of the list is therefore not always
// the assembly that lookup returns. Here 255.255 and 0.0 sort as plain numbers, first and last.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueSortedList,
    testing::Values(SortedListCase{"EqualReleasesHighestIdFirst", kReleases, {5, 1, 3, 9}},
                    SortedListCase{"Empty", {}, {9}},
                    SortedListCase{"UnsignedSortValues",
                                   {Release(1, 128, 0), Release(2, 127, 255), Release(3, 0, 0),
                                    Release(4, 255, 255), Release(6, 2, 0), Release(7, 1, 255)},
                                   {4, 1, 2, 6, 7, 3, 9}},
                    SortedListCase{"ManyEqualReleases",
                                   {Release(2, 1, 0), Release(4, 1, 0), Release(7, 1, 0)},
                                   {7, 4, 2, 9}}),
    [](const testing::TestParamInfo<SortedListCase>& info) {
      return std::string(info.param.name);
    });

// What the converter reports; the defaults match the catalogue's assembly 2.
struct Converter {
  CVersion release{1, 5};
  CVersion safeBoot{2, 0};
  CVersion cncApp{3, 0};
  // The matching assembly names no board, so this value counts only in cases that give it one.
  std::string board = "X1";
  CVersion fpga1{4, 1};
  CVersion fpga2{4, 2};
  CVersion fpga1Table1{5, 1};
  CVersion fpga1Table2{5, 2};
};

// Both sides of one validation. A case starts from a matching pair and changes what it needs, so a
// different result comes from that change.
struct Scenario {
  Converter converter;
  std::vector<AssemblyRow> catalogue;

  // Relies on MatchingScenario putting assembly 2 at index 1. It must not be called once a case
  // has emptied the catalogue.
  AssemblyRow& Listed() { return catalogue[1]; }
};

Scenario MatchingScenario() {
  // These versions repeat the defaults of Converter. A change on one side needs the same change on
  // the other, or FullMatch and the cases built on it fail.
  AssemblyRow listed{.id = 2,
                     .release = {1, 5},
                     .safeBoot = {2, 0},
                     .cncApp = {3, 0},
                     .fpgas = {AssemblyFPGARow{.id = 1,
                                               .version = {4, 1},
                                               .tables = {LUTRow{.id = 1, .version = {5, 1}},
                                                          LUTRow{.id = 2, .version = {5, 2}}}},
                               AssemblyFPGARow{.id = 2, .version = {4, 2}}}};
  // A later assembly of the same release that matches nothing: only the
  // first of a release counts.
  AssemblyRow later{.id = 7, .release = {1, 5}, .safeBoot = {9, 9}};
  // Release 1.4 stands in front, so the assembly has to be found by its release and not by being
  // first in the list.
  return Scenario{.converter = {}, .catalogue = {Release(1, 1, 4), listed, later}};
}

// Filled member by member: the definition rows leave names and blocks to
// their defaults.
FPGADef DefinedFPGA(UByte id, const std::vector<UByte>& tableIDs) {
  FPGADef fpga;
  fpga.id = id;
  for (UByte tableID : tableIDs) {
    TableDef table;
    table.id = tableID;
    fpga.tables.push_back(table);
  }
  return fpga;
}

// The converter's definition: FPGA 1 with tables 1 and 2, FPGA 2 without.
void BuildModule(const Converter& c, CModuleType& module) {
  // The definition creates the FPGA and table entries that are given versions further down, so it
  // has to be loaded first.
  FakeModuleTypeReader reader(ModuleDef{.fpgas = {DefinedFPGA(1, {1, 2}), DefinedFPGA(2, {})}});
  module.LoadModuleTypeDefinition(reader, L"kemb.xml");
  // The program versions enter through the stream, safe boot before CNC application and major
  // before minor. The release, board, FPGA and table versions are set by direct calls afterwards.
  const unsigned char information[] = {c.safeBoot.GetMajorVersion(), c.safeBoot.GetMinorVersion(),
                                       c.cncApp.GetMajorVersion(), c.cncApp.GetMinorVersion(),
                                       0x01};
  // A smaller count would mean that the module did not take the whole block, and the cases would
  // then compare program versions that were not set as intended.
  ASSERT_EQ(module.StreamIn(information, sizeof information), sizeof information);
  module.SetReleaseVersion(c.release.GetMajorVersion(), c.release.GetMinorVersion());
  module.SetBoardAssembly(c.board);
  CFPGAInfo* fpga1 = module.GetFPGAInfo(1);
  CFPGAInfo* fpga2 = module.GetFPGAInfo(2);
  // A null would mean that the definition did not create the entry; stopping here keeps the
  // assignments below from writing through it.
  ASSERT_NE(fpga1, nullptr);
  ASSERT_NE(fpga2, nullptr);
  ASSERT_NE(fpga1->GetLUT(1), nullptr);
  ASSERT_NE(fpga1->GetLUT(2), nullptr);
  // GetVersion returns a reference into the module, so assigning to it sets the version that
  // validation will read.
  fpga1->GetVersion() = c.fpga1;
  fpga2->GetVersion() = c.fpga2;
  fpga1->GetLUT(1)->GetVersion() = c.fpga1Table1;
  fpga1->GetLUT(2)->GetVersion() = c.fpga1Table2;
}

struct ValidateCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything; what they
  // need comes in through the scenario.
  void (*change)(Scenario&);
  // The converter's own release when it is accepted, otherwise kNull.
  Version expected;
};

void PrintTo(const ValidateCase& row, std::ostream* out) {
  *out << row.name;
}

class ValidateRelease : public testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateRelease, GivesTheReleaseOnlyWhenTheConverterMatches) {
  const ValidateCase& c = GetParam();
  Scenario scenario = MatchingScenario();
  // Has to run before the module and the catalogue are built, since both are filled from the
  // scenario just once.
  c.change(scenario);
  CModuleType module;
  // A failed ASSERT inside BuildModule only leaves that function. The wrapper ends the test as
  // well, so a half-built module is not validated.
  ASSERT_NO_FATAL_FAILURE(BuildModule(scenario.converter, module));
  const CAssemblies catalogue = LoadCatalogue(scenario.catalogue);

  EXPECT_EQ(V(catalogue.ValidateReleaseVersion(module)), c.expected);
}

// A release of 0.0 or 255.255 is refused at once. A release that the catalogue does not list is
// returned unchecked, so the empty catalogue gives back 1.5. For a listed release the programs,
// the board if one is named, and each FPGA and table of the converter must agree, or the result is
// null.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateRelease,
    testing::Values(
        ValidateCase{"FullMatch", [](Scenario&) {}, {1, 5}},
        ValidateCase{"ReleaseZero",
                     [](Scenario& s) {
                       s.converter.release = {0, 0};
                     },
                     kNull},
        ValidateCase{"ReleaseNull",
                     [](Scenario& s) {
                       s.converter.release = {255, 255};
                     },
                     kNull},
        ValidateCase{"ReleaseNotListed",
                     [](Scenario& s) {
                       s.converter.release = {1, 9};
                       // No assembly has release 1.9, so there is nothing to compare this safe
                       // boot version with, and the mismatch must not matter.
                       s.converter.safeBoot = {0, 1};
                     },
                     {1, 9}},
        ValidateCase{"EmptyCatalogue", [](Scenario& s) { s.catalogue.clear(); }, {1, 5}},
        ValidateCase{"SafeBootDiffers",
                     [](Scenario& s) {
                       s.converter.safeBoot = {2, 1};
                     },
                     kNull},
        ValidateCase{"CNCAppDiffers",
                     [](Scenario& s) {
                       s.converter.cncApp = {4, 0};
                     },
                     kNull},
        ValidateCase{"UnsetProgramVersionsCompareLikeAnyOther",
                     [](Scenario& s) {
                       // For the two programs equality is enough, even at 255.255 or 0.0. FPGAs
                       // and tables are treated more strictly below.
                       s.Listed().safeBoot = s.converter.safeBoot = {255, 255};
                       s.Listed().cncApp = s.converter.cncApp = {0, 0};
                     },
                     {1, 5}},
        ValidateCase{"UnsetSafeBootsDiffer",
                     [](Scenario& s) {
                       // Neither value acts as a wildcard: 255.255 and 0.0 are simply different
                       // numbers, so the release is refused.
                       s.Listed().safeBoot = {255, 255};
                       s.converter.safeBoot = {0, 0};
                     },
                     kNull},
        ValidateCase{
            "BoardRequiredAndMatching", [](Scenario& s) { s.Listed().board = L"X1"; }, {1, 5}},
        ValidateCase{"BoardRequiredOtherBoard", [](Scenario& s) { s.Listed().board = L"X2"; },
                     kNull},
        ValidateCase{"BoardRequiredEmptyBoard",
                     [](Scenario& s) {
                       s.Listed().board = L"X1";
                       // An assembly that names a board is not satisfied by a converter that
                       // reports none.
                       s.converter.board = "";
                     },
                     kNull},
        ValidateCase{"BoardRequiredNarrowed",
                     [](Scenario& s) {
                       // The listed board is compared in its narrowed form: the accented letter
                       // turns into '.', which gives "X.1".
                       s.Listed().board = L"X\u00E91";
                       s.converter.board = "X.1";
                     },
                     {1, 5}},
        ValidateCase{
            "AnyBoardAcceptsEmptyBoard", [](Scenario& s) { s.converter.board = ""; }, {1, 5}},
        ValidateCase{"FPGAMissingFromAssembly", [](Scenario& s) { s.Listed().fpgas.pop_back(); },
                     kNull},
        ValidateCase{"FPGADiffers",
                     [](Scenario& s) {
                       s.converter.fpga2 = {4, 3};
                     },
                     kNull},
        ValidateCase{"FPGAZeroOnBoth",
                     [](Scenario& s) {
                       // Index 1 is FPGA 2. Equal versions do not suffice here: 0.0 on both sides
                       // is refused, where a program version of 0.0 on both sides passes.
                       s.Listed().fpgas[1].version = s.converter.fpga2 = {0, 0};
                     },
                     kNull},
        ValidateCase{"FPGANullOnBoth",
                     [](Scenario& s) {
                       s.Listed().fpgas[1].version = s.converter.fpga2 = {255, 255};
                     },
                     kNull},
        ValidateCase{"FPGAOnlyInAssemblyIgnored",
                     [](Scenario& s) {
                       // Validation goes by the FPGAs the converter has, so FPGA 9 is not looked
                       // at, even though its 0.0 would otherwise be refused.
                       s.Listed().fpgas.push_back(AssemblyFPGARow{.id = 9, .version = {0, 0}});
                     },
                     {1, 5}},
        ValidateCase{"LUTDiffers",
                     [](Scenario& s) {
                       s.converter.fpga1Table2 = {5, 3};
                     },
                     kNull},
        ValidateCase{"LUTMissingFromAssembly",
                     [](Scenario& s) { s.Listed().fpgas[0].tables.pop_back(); }, kNull},
        ValidateCase{"LUTZeroOnBoth",
                     [](Scenario& s) {
                       // Tables follow the FPGA rule: table 1 of FPGA 1 is 0.0 on both sides and
                       // is still refused.
                       s.Listed().fpgas[0].tables[0].version = s.converter.fpga1Table1 = {0, 0};
                     },
                     kNull},
        ValidateCase{"LUTOnlyInAssemblyIgnored",
                     [](Scenario& s) {
                       s.Listed().fpgas[0].tables.push_back(LUTRow{.id = 9, .version = {0, 0}});
                       // FPGA 2 of the converter has no tables. Table 1 listed here must not be
                       // taken for table 1 of FPGA 1, so tables have to be matched within their
                       // FPGA.
                       s.Listed().fpgas[1].tables.push_back(LUTRow{.id = 1, .version = {0, 0}});
                     },
                     {1, 5}}),
    [](const testing::TestParamInfo<ValidateCase>& info) { return std::string(info.param.name); });

// The FPGA id is 1 and the table id 2, so a lookup with the two arguments swapped would find
// nothing.
AssemblyRow LookupRow() {
  AssemblyRow row = Release(1, 1, 0);
  row.fpgas = {AssemblyFPGARow{.id = 1,
                               .version = {4, 1},
                               .file = L"f1.bit",
                               .tables = {LUTRow{.id = 2, .version = {5, 2}, .file = L"t12.lut"}}}};
  return row;
}

// The two ids are the question, and the other fields are the answers of the six lookups to it.
struct LookupCase {
  UByte fpga;
  UByte lut;
  bool validFPGA;
  bool validLUT;
  Version fpgaVersion;
  Version lutVersion;
  std::wstring fpgaFile;
  std::wstring lutFile;
};

TEST(AssemblyLookups, AbsentIdsGiveNullVersionEmptyTextAndFalse) {
  const CAssembly assembly = LoadAssembly(LookupRow());
  // The last row asks for table 2, which exists but under FPGA 1. With an unknown FPGA the table
  // must count as absent too, instead of being found elsewhere.
  const std::vector<LookupCase> cases = {
      {1, 2, true, true, {4, 1}, {5, 2}, L"f1.bit", L"t12.lut"},
      {1, 9, true, false, {4, 1}, kNull, L"f1.bit", L""},
      {9, 2, false, false, kNull, kNull, L"", L""},
  };
  for (const LookupCase& c : cases) {
    // A UByte would be streamed as a character, so the ids are widened to int to be readable in
    // the trace.
    SCOPED_TRACE(testing::Message() << "fpga " << int{c.fpga} << ", table " << int{c.lut});
    EXPECT_EQ(assembly.IsValidFPGA(c.fpga), c.validFPGA);
    EXPECT_EQ(assembly.IsValidLUT(c.fpga, c.lut), c.validLUT);
    EXPECT_EQ(V(assembly.GetFPGAVersion(c.fpga)), c.fpgaVersion);
    EXPECT_EQ(V(assembly.GetLUTVersion(c.fpga, c.lut)), c.lutVersion);
    EXPECT_EQ(assembly.GetFPGAFilename(c.fpga), c.fpgaFile);
    EXPECT_EQ(assembly.GetLUTFilename(c.fpga, c.lut), c.lutFile);
  }
}

TEST(AssemblyLookups, FPGAEntryAnswersForItsOwnTables) {
  FakeAssemblyFPGAReader reader(LookupRow().fpgas.front(), std::make_shared<CatalogueLog>(), "",
                                false);
  // Loaded on its own without an assembly, so its lookups take a table id alone and should answer
  // as the assembly does for FPGA 1.
  CAssemblyFPGA fpga;
  fpga.LoadDefinitions(reader);

  EXPECT_EQ(V(fpga.GetVersion()), Version(4, 1));
  EXPECT_EQ(fpga.GetFilename(), L"f1.bit");
  EXPECT_TRUE(fpga.IsValidLUT(2));
  EXPECT_EQ(V(fpga.GetLUTVersion(2)), Version(5, 2));
  EXPECT_EQ(fpga.GetLUTFilename(2), L"t12.lut");
  EXPECT_FALSE(fpga.IsValidLUT(9));
  EXPECT_EQ(V(fpga.GetLUTVersion(9)), kNull);
  EXPECT_EQ(fpga.GetLUTFilename(9), L"");
}

TEST(AssemblyEntries, StartWithoutVersions) {
  // A new table entry starts at 0.0, unlike the FPGA and the assembly, which start at 255.255.
  // Looking up an absent table also gives 255.255, so the two values are not interchangeable.
  EXPECT_EQ(V(CAssemblyLookupTable().GetVersion()), Version(0, 0));
  EXPECT_EQ(CAssemblyLookupTable().GetFilename(), L"");
  EXPECT_EQ(V(CAssemblyFPGA().GetVersion()), kNull);
  EXPECT_EQ(CAssemblyFPGA().GetFilename(), L"");

  const CAssembly assembly;
  EXPECT_EQ(assembly.GetID(), 0);
  EXPECT_EQ(V(assembly.GetReleaseVersion()), kNull);
  EXPECT_EQ(V(assembly.GetSafeBootVersion()), kNull);
  EXPECT_EQ(V(assembly.GetCNCAppVersion()), kNull);
  EXPECT_EQ(assembly.GetBoardAssemblyNumber(), "");
  EXPECT_EQ(assembly.GetModuleTypeFilename(), L"");
  EXPECT_TRUE(FPGAIdsOf(assembly).empty());
}

TEST(AssemblyEntries, LoadingAgainReplacesTheirFPGAsAndTables) {
  AssemblyRow before = LookupRow();
  // FPGA 2 has table 4 in both loads and table 1 only in the first. If loading merged instead of
  // replacing, table 1 would still be valid at the end.
  before.fpgas.push_back(AssemblyFPGARow{.id = 2, .tables = {LUTRow{.id = 1}, LUTRow{.id = 4}}});
  AssemblyRow after = Release(1, 2, 0);
  after.fpgas = {AssemblyFPGARow{.id = 2, .tables = {LUTRow{.id = 4}}}};
  CAssembly assembly = LoadAssembly(before);
  CAssemblyFPGA fpga;
  const auto log = std::make_shared<CatalogueLog>();
  fpga.LoadDefinitions(FakeAssemblyFPGAReader(before.fpgas.back(), log, "", false));

  FakeAssemblyReader reader(after, log, "", false);
  assembly.LoadDefinitions(reader);
  // The FPGA object is reloaded separately, since clearing the tables has to work on this level
  // too and not just because the assembly drops its FPGAs.
  fpga.LoadDefinitions(FakeAssemblyFPGAReader(after.fpgas.back(), log, "", false));

  EXPECT_EQ(FPGAIdsOf(assembly), std::vector<UByte>{2});
  EXPECT_FALSE(assembly.IsValidLUT(2, 1));
  EXPECT_TRUE(assembly.IsValidLUT(2, 4));
  EXPECT_FALSE(fpga.IsValidLUT(1));
  EXPECT_TRUE(fpga.IsValidLUT(4));
}

struct NarrowingCase {
  const char* name;
  std::wstring wide;
  std::string narrow;
};

void PrintTo(const NarrowingCase& row, std::ostream* out) {
  *out << row.name;
}

class AssemblyNarrowing : public testing::TestWithParam<NarrowingCase> {};

TEST_P(AssemblyNarrowing, KeepsASCIIAndLengthAndDotsTheRest) {
  const NarrowingCase& c = GetParam();
  // A default-constructed assembly is enough, as the conversion depends on its argument alone.
  EXPECT_EQ(CAssembly().ConvertWideToNarrow(c.wide), c.narrow);
}

// Characters up to 0x7F stay and each other one becomes a single '.', so 0x7F is kept and 0x80 is
// not. A negative wide character must not pass as ASCII through a signed comparison. "a.b" for the
// character beyond the BMP assumes a 32-bit wchar_t, where it is one element and not two. The
// embedded-null strings are built with an explicit length, since otherwise they would end at the
// null.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssemblyNarrowing,
    testing::Values(NarrowingCase{"Empty", L"", ""},
                    NarrowingCase{"ASCII", L"B1-7 x/Y", "B1-7 x/Y"},
                    NarrowingCase{"OneLatin1InFive", L"B1\u00E97x", "B1.7x"},
                    NarrowingCase{"LastASCII", L"\u007F", "\x7F"},
                    NarrowingCase{"FirstBeyondASCII", L"\u0080", "."},
                    NarrowingCase{"CJK", L"\u4E2D\u6587", ".."},
                    NarrowingCase{"BeyondBMP", L"a\U0001F600b", "a.b"},
                    NarrowingCase{"NegativeWideChar",
                                  std::wstring(1, static_cast<wchar_t>(-1)) + L"A", ".A"},
                    NarrowingCase{"EmbeddedNul", std::wstring(L"a\0b", 3), std::string("a\0b", 3)}),
    [](const testing::TestParamInfo<NarrowingCase>& info) { return std::string(info.param.name); });

TEST(AssemblyLabel, ShowsTheBoardOnlyWhenAskedAndPresent) {
  struct LabelCase {
    AssemblyRow row;
    bool withBoard;
    std::wstring label;
  };
  // Release 0.0 reads "None" and 254.3 reads "Pending" instead of their numbers. The board is
  // added after "None" as well, so it does not depend on there being a real release.
  const std::vector<LabelCase> cases = {
      {Release(1, 1, 10), true, L"1.10"},
      {Release(1, 1, 10, L"B7"), true, L"1.10 (B7)"},
      {Release(1, 1, 10, L"B7"), false, L"1.10"},
      {Release(1, 0, 0, L"B7"), true, L"None (B7)"},
      {Release(1, 254, 3), false, L"Pending"},
      {Release(1, 2, 0, L"B\u00E9"), true, L"2.0 (B\u00E9)"},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.label));
    EXPECT_EQ(LoadAssembly(c.row).GetLabel(c.withBoard), c.label);
  }
}

// FPGAs come as 2, 1, 4 and the tables of FPGA 2 as 3, 1, so results in id order cannot come from
// list order. A table file is named after its ids: t23 is table 3 of FPGA 2. FPGA 4 has no tables.
AssemblyRow FilesRow() {
  AssemblyRow row = Release(1, 1, 0);
  row.safeBootFile = L"sb.bin";
  row.cncAppFile = L"app.bin";
  row.fpgas = {
      AssemblyFPGARow{
          .id = 2,
          .file = L"f2.bit",
          .tables = {LUTRow{.id = 3, .file = L"t23.lut"}, LUTRow{.id = 1, .file = L"t21.lut"}}},
      AssemblyFPGARow{.id = 1, .file = L"f1.bit", .tables = {LUTRow{.id = 5, .file = L"t15.lut"}}},
      AssemblyFPGARow{.id = 4, .file = L"f4.bit"}};
  return row;
}

TEST(AssemblyFileLists, CandidateFilesFollowProgramsThenFPGAsByIdAfterWhatTheListHeld) {
  const CAssembly assembly = LoadAssembly(FilesRow());
  std::vector<std::wstring> files{L"kept"};

  assembly.GetListOfCandidateFiles(files);

  // Each FPGA's own file is followed by its tables before the next FPGA starts, so t15 stands
  // between f1 and f2. The leading "kept" shows that the call appends.
  EXPECT_EQ(files, (std::vector<std::wstring>{L"kept", L"sb.bin", L"app.bin", L"f1.bit", L"t15.lut",
                                              L"f2.bit", L"t21.lut", L"t23.lut", L"f4.bit"}));
}

TEST(AssemblyFileLists, FPGACandidateFilesAreItsTablesOnly) {
  FakeAssemblyFPGAReader reader(FilesRow().fpgas.front(), std::make_shared<CatalogueLog>(), "",
                                false);
  CAssemblyFPGA fpga;
  fpga.LoadDefinitions(reader);
  std::vector<std::wstring> files{L"kept"};

  fpga.GetListOfCandidateFiles(files);

  // f2.bit is left out although the FPGA has that file name; the assembly's list is the one that
  // includes it.
  EXPECT_EQ(files, (std::vector<std::wstring>{L"kept", L"t21.lut", L"t23.lut"}));
}

TEST(AssemblyFileLists, LUTFilenamesSetPerFPGAAndKeepOtherEntries) {
  const CAssembly assembly = LoadAssembly(FilesRow());
  // Holds an entry to be overwritten (FPGA 1, table 5), one the assembly lacks under an FPGA it
  // has (table 9), and an FPGA it lacks altogether (7).
  std::map<int, std::map<int, std::wstring>> filenames{{1, {{5, L"old"}, {9, L"kept"}}},
                                                       {7, {{1, L"other"}}}};

  assembly.GetListsOfLUTFilenames(filenames);

  // Only entries for tables the assembly lists are set, so table 9 and FPGA 7 survive. FPGA 4 has
  // no tables but still gets an empty map, so a key in the outer map does not mean that there are
  // files.
  const std::map<int, std::map<int, std::wstring>> expected{{1, {{5, L"t15.lut"}, {9, L"kept"}}},
                                                            {2, {{1, L"t21.lut"}, {3, L"t23.lut"}}},
                                                            {4, {}},
                                                            {7, {{1, L"other"}}}};
  EXPECT_EQ(filenames, expected);
}

} // namespace
} // namespace enginetest
