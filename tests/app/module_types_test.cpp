/*
 * Checks which catalogue folders a scan puts in the registry and which folder wins when several
 * offer the same type. Each row builds a "types" folder in a temporary tree, scans it and compares
 * the registry, read out as a map from type to path, with the expected one. Single tests cover a
 * missing folder and a second scan after the tree has changed.
 */
#include "MacModuleTypes.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "printers.h"

#include "temp_tree.h"

namespace {

std::string Catalogue(const std::string& version, const std::string& type) {
  // Both values go in unescaped, so they must hold no quote or markup.
  return "<Assemblies><Module version=\"" + version + "\" type=\"" + type +
         "\"><Assembly id=\"1\"><Release version=\"1.0\"/></Assembly></Module></Assemblies>";
}

// The registry as its public operations give it, for every known type.
std::map<int, std::wstring> Listed(const CModuleTypes& registry) {
  std::map<int, std::wstring> listed;
  for (const ModuleTypeID type : {kModuleTypeUnknown, kModuleTypeQIVO3G, kModuleTypeKEMB}) {
    // GetPath is asked only for listed types, so a type that is absent leaves no entry and the
    // comparison shows it.
    if (registry.IsModuleTypeIDInList(type)) {
      listed[type] = registry.GetPath(type);
    }
  }
  return listed;
}

struct ScanCase {
  const char* name;
  // Files to write below "types/", by path relative to it.
  std::vector<std::pair<std::string, std::string>> files;
  // Folders to make below "types/".
  std::vector<std::string> folders;
  // Type and folder name below "types/" (the registry holds the full path).
  std::map<int, std::string> listed;
};

void PrintTo(const ScanCase& row, std::ostream* out) {
  *out << row.name;
}

class ScanTest : public testing::TestWithParam<ScanCase> {};

// Scans once and compares full paths: the root ends in "/" and each listed folder gets one more,
// so "kemb" is expected as the root followed by "kemb/".
TEST_P(ScanTest, ListsTheUsableCatalogues) {
  TempTree tree;
  std::filesystem::create_directories(tree.root() / "types");
  for (const auto& [path, content] : GetParam().files) {
    tree.write("types/" + path, content);
  }
  for (const std::string& folder : GetParam().folders) {
    std::filesystem::create_directories(tree.root() / "types" / folder);
  }
  const std::wstring root = WidePath(tree.root() / "types") + L"/";
  MacModuleTypes registry(root);
  registry.FindTypes();
  std::map<int, std::wstring> expected;
  for (const auto& [type, folder] : GetParam().listed) {
    expected[type] = root + WidePath(folder) + L"/";
  }
  EXPECT_EQ(Listed(registry), expected);
}

// In the expected maps 0 is the unknown type, 1 is QIVO-3G and 2 is KEMB. A model name that isn't
// known is listed under 0, and so is "kemb" in lower case; "lower" sorts after "future" and takes
// that one place. A catalogue is dropped when its version isn't 0.1, when it doesn't parse to its
// end, as with the added "<", or when its file name differs in case.
INSTANTIATE_TEST_SUITE_P(
    Trees, ScanTest,
    testing::Values(ScanCase{"BothModels",
                             {{"qivo-3g/assembly.xml", Catalogue("0.1", "QIVO-3G")},
                              {"kemb/assembly.xml", Catalogue("0.1", "KEMB")}},
                             {},
                             {{1, "qivo-3g"}, {2, "kemb"}}},
                    ScanCase{"UnusableEntries",
                             {{"plain-file", Catalogue("0.1", "KEMB")},
                              {"wrong-version/assembly.xml", Catalogue("0.2", "KEMB")},
                              {"no-version/assembly.xml",
                               "<Assemblies><Module type=\"KEMB\"/></Assemblies>"},
                              {"unparsable/assembly.xml", Catalogue("0.1", "KEMB") + "<"},
                              {"other-name/Assembly.xml", Catalogue("0.1", "KEMB")}},
                             {"no-catalogue", "catalogue-is-a-folder/assembly.xml"},
                             {}},
                    // Bytewise, "B" comes before "a": the later folder wins whatever the
                    // locale's collation or the file system's listing order says.
                    ScanCase{"LaterNameWins",
                             {{"a/assembly.xml", Catalogue("0.1", "QIVO-3G")},
                              {"B/assembly.xml", Catalogue("0.1", "QIVO-3G")},
                              {"kemb-1/assembly.xml", Catalogue("0.1", "KEMB")},
                              {"kemb-2/assembly.xml", Catalogue("0.1", "KEMB")}},
                             {},
                             {{1, "a"}, {2, "kemb-2"}}},
                    ScanCase{"UnknownModelName",
                             {{"future/assembly.xml", Catalogue("0.1", "QIVO-4K")},
                              {"lower/assembly.xml", Catalogue("0.1", "kemb")}},
                             {},
                             {{0, "lower"}}},
                    ScanCase{"NameBeyondBmp",
                             {{"\xf0\x9f\x98\x80-kemb/assembly.xml", Catalogue("0.1", "KEMB")}},
                             {},
                             {{2, "\xf0\x9f\x98\x80-kemb"}}}),
    [](const testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

TEST(ScanTest, NoTypesFolder) {
  // TempTree makes only its root, so the folder given to the registry doesn't exist; the scan must
  // accept that and list nothing.
  TempTree tree;
  MacModuleTypes registry(WidePath(tree.root() / "types") + L"/");
  registry.FindTypes();
  EXPECT_TRUE(Listed(registry).empty());
}

TEST(ScanTest, ScanningAgainOnlyAdds) {
  TempTree tree;
  tree.write("types/kemb/assembly.xml", Catalogue("0.1", "KEMB"));
  const std::wstring root = WidePath(tree.root() / "types") + L"/";
  MacModuleTypes registry(root);
  registry.FindTypes();
  // Gone from the disk, yet still expected in the registry: a second scan removes no entry, so a
  // listed path may no longer exist.
  std::filesystem::remove_all(tree.root() / "types" / "kemb");
  tree.write("types/qivo/assembly.xml", Catalogue("0.1", "QIVO-3G"));
  registry.FindTypes();
  EXPECT_EQ(Listed(registry),
            (std::map<int, std::wstring>{{1, root + L"qivo/"}, {2, root + L"kemb/"}}));
}

} // namespace
