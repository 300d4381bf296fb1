/*
 * Checks what MacAssembliesXML makes of a catalogue file; apart from one device file, the
 * catalogues are written to a temporary tree. A table of cases loads one path each with a fresh
 * reader and compares the return value, the warnings on standard error, the model, the format
 * version, the assemblies rendered as text and the error text. The tests after it start from a
 * complete catalogue already loaded and look at what lasts beyond one call: filled lists, views,
 * repeated loads and pending errors. Collecting the error text empties it, so a check for a
 * pending error has to come before getErrorStr().
 */
#include "MacAssemblyXML.h"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "printers.h"

#include "describe.h"
#include "temp_tree.h"

namespace {

// A catalogue of format 0.1 for the QIVO-3G around the given assemblies.
std::string Catalogue(const std::string& assemblies) {
  // The argument goes in as it stands, without escaping, so it must be well-formed markup unless a
  // case wants a parse failure.
  return "<?xml version=\"1.0\"?>\n<Assemblies><Module version=\"0.1\" type=\"QIVO-3G\">" +
         assemblies + "</Module></Assemblies>";
}

// Holds each supported child element once. The ids differ from one another, as do the file names,
// so a value stored in the wrong field changes the rendered text. The lookup table is written as a
// sibling of the FPGA, not inside it.
const std::string kComplete =
    "<Assembly id=\"1\"><Release version=\"1.2\"/><ModuleType filename=\"modules/q.xml\"/>"
    "<SafeBoot version=\"1.0\" filename=\"fw/sb.bin\"/>"
    "<CNCApp version=\"1.4\" filename=\"fw/app.bin\"/>"
    "<FPGA id=\"3\" version=\"2.1\" filename=\"fw/f.bin\"/>"
    "<LookupTable id=\"4\" version=\"1.1\" filename=\"fw/l.bin\"/>"
    "<ParameterDefaults version=\"1.0\"/></Assembly>";
// The rendering of kComplete: versions and file names are joined by a slash, and the lookup table
// appears inside the FPGA it follows in the file. ParameterDefaults leaves no trace here, so its
// version is read by no expectation.
const std::string kCompleteText = "A1 rel=1.2 mt=modules/q.xml sb=1.0/fw/sb.bin app=1.4/fw/app.bin "
                                  "fpga=[F3 2.1/fw/f.bin lut=[L4 1.1/fw/l.bin]]";

// The rendering of an assembly that has an id and at most a release: versions not given read 0.0,
// file names are empty and no FPGA is listed. Bare(1, "2.0") therefore ends in "rel=2.0 mt=
// sb=0.0/ app=0.0/ fpga=[]".
std::string Bare(int id, const std::string& release = "0.0") {
  return Labelled("A", id) + " rel=" + release + " mt= sb=0.0/ app=0.0/ fpga=[]";
}

// The closing NUL is part of the error text and counts when two std::wstring values are compared.
// It is added as a character of its own because a NUL written inside the literal would end the
// conversion to a string and be lost.
std::wstring VersionError(const std::wstring& version) {
  return L"Expected data format version '" + version + L"', received '0.1" + L'\0';
}

// One row of the table. The last three fields are compared after a failed load too, so a row for a
// failure also states what the reader still holds.
struct CatalogueCase {
  const char* name;
  std::optional<std::string> file; // none: there is no file at the path
  bool loaded;
  // Empty exactly when the load is to succeed. Parser positions count from 1: in Truncated the
  // second line holds 17 characters of Assembly tag and 24 of Release tag before the unfinished
  // one, hence column 42.
  std::wstring error; // "@" stands for the file's path
  // The whole of standard error during the load, so an empty string demands silence. Warnings do
  // not make a load fail. In NestedAssembly the inner end tag closes the current assembly, so the
  // outer one's later Release finds none, and the outer end tag has nothing left to close: two
  // warnings, in that order.
  std::string warnings;
  // Model names match exactly: "qivo-3g" and an absent type both give the unknown type, and the
  // load still succeeds. With a refused format version the type stays unknown even where the file
  // names a model.
  ModuleTypeID type;
  // The version is compared as text, so "0.10" and "0.1 " are refused although they read as the
  // same number. A refused version is not kept and the field is empty; a failure after the Module
  // element was accepted, as in Truncated, leaves "0.1".
  std::wstring formatVersion;
  // The assemblies in file order, joined by "; ". Ids and version parts are cut to eight bits: id
  // 256 gives 0, -1 gives 255, and version 1.300 gives 1.44, since 300 - 256 = 44. Reading stops
  // at the first character that does not belong to the number, so "12abc" is 12, "0x10" is 0 and
  // "1.2.3" is 1.2.
  std::string assemblies;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CatalogueCase. Failure messages then show the row's name.
void PrintTo(const CatalogueCase& row, std::ostream* out) {
  *out << row.name;
}

class CatalogueTest : public testing::TestWithParam<CatalogueCase> {};

// The tree and the reader are local, so no row sees files or errors left by another. The checks
// are EXPECTs, so one mismatch does not hide the rest.
TEST_P(CatalogueTest, Loads) {
  const CatalogueCase& c = GetParam();
  TempTree tree;
  const std::filesystem::path path = tree.root() / "assembly.xml";
  // Without a file the path is still passed to the reader, which is how the Missing row reaches
  // the error for a file that cannot be opened.
  if (c.file) {
    tree.write("assembly.xml", *c.file);
  }
  // The temporary path is known only while the test runs, so it is filled in here. Only the first
  // "@" is replaced, which suffices for one path per message.
  std::wstring error = c.error;
  if (const auto at = error.find(L'@'); at != std::wstring::npos) {
    error.replace(at, 1, WidePath(path));
  }
  MacAssembliesXML reader;
  // Capture spans the load alone. GoogleTest allows one capture of a stream at a time, and
  // GetCapturedStderr() has to end it before the next row begins another.
  testing::internal::CaptureStderr();
  const bool loaded = reader.load(L"", WidePath(path));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
  EXPECT_EQ(loaded, c.loaded);
  EXPECT_EQ(reader.isError(), !c.error.empty());
  EXPECT_EQ(reader.GetModuleTypeID(), c.type);
  EXPECT_EQ(reader.getFormatVersion(), c.formatVersion);
  EXPECT_EQ(DescribeAssemblies(reader), c.assemblies);
  // Comes last because reading the text clears it; ahead of the isError() check it would make
  // failed loads look clean.
  EXPECT_EQ(reader.getErrorStr(), error);
}

// The row's name becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores. Several rows turn on whether an attribute is present, not on its value:
// an FPGA with version="" is listed as 0.0, while one without the attribute is not listed, and its
// lookup table vanishes with it. A repeated element replaces the earlier one whole: the second
// FPGA without a file name does not keep "f.bin". Defaults declared in a DTD are ignored, but
// entities in attribute values are expanded.
INSTANTIATE_TEST_SUITE_P(
    Files, CatalogueTest,
    testing::Values(
        CatalogueCase{"Complete", Catalogue(kComplete), true, L"", "", kModuleTypeQIVO3G, L"0.1",
                      kCompleteText},
        CatalogueCase{"NoAssembly", Catalogue(""), true, L"", "", kModuleTypeQIVO3G, L"0.1", ""},
        CatalogueCase{"AbsentAttributes",
                      Catalogue("<Assembly><Release/><ModuleType/><SafeBoot/><CNCApp/><FPGA/>"
                                "<LookupTable/><ParameterDefaults/></Assembly>"),
                      true, L"", "", kModuleTypeQIVO3G, L"0.1", Bare(0)},
        CatalogueCase{"EmptyAttributes",
                      Catalogue("<Assembly id=\"\"><Release version=\"\"/>"
                                "<ModuleType filename=\"\"/><FPGA id=\"\" version=\"\" "
                                "filename=\"\"/><LookupTable version=\"\"/></Assembly>"),
                      true, L"", "", kModuleTypeQIVO3G, L"0.1",
                      "A0 rel=0.0 mt= sb=0.0/ app=0.0/ fpga=[F0 0.0/ lut=[L0 0.0/]]"},
        CatalogueCase{"FpgaWithoutVersionHidesLookupTable",
                      Catalogue("<Assembly id=\"1\"><FPGA id=\"1\" filename=\"f.bin\"/>"
                                "<LookupTable id=\"2\" version=\"1.0\" filename=\"l.bin\"/>"
                                "</Assembly>"),
                      true, L"", "", kModuleTypeQIVO3G, L"0.1", Bare(1)},
        CatalogueCase{"LookupTableBeforeFpga",
                      Catalogue("<Assembly id=\"1\">"
                                "<LookupTable id=\"2\" version=\"1.0\" filename=\"l.bin\"/>"
                                "<FPGA id=\"1\" version=\"2.0\" filename=\"f.bin\"/></Assembly>"),
                      true, L"", "", kModuleTypeQIVO3G, L"0.1",
                      "A1 rel=0.0 mt= sb=0.0/ app=0.0/ fpga=[F1 2.0/f.bin lut=[L2 1.0/l.bin]]"},
        CatalogueCase{"LookupTableWithoutVersion",
                      Catalogue("<Assembly id=\"1\"><FPGA id=\"1\" version=\"2.0\"/>"
                                "<LookupTable id=\"2\" filename=\"l.bin\"/></Assembly>"),
                      true, L"", "", kModuleTypeQIVO3G, L"0.1",
                      "A1 rel=0.0 mt= sb=0.0/ app=0.0/ fpga=[F1 2.0/ lut=[]]"},
        CatalogueCase{"RepeatedElementsReplaceAllTheirFields",
                      Catalogue("<Assembly id=\"1\"><Release version=\"1.0\"/>"
                                "<Release version=\"1.1\"/>"
                                "<FPGA id=\"1\" version=\"2.0\" filename=\"f.bin\"/>"
                                "<FPGA id=\"2\" version=\"2.1\"/></Assembly>"),
                      true, L"", "", kModuleTypeQIVO3G, L"0.1",
                      "A1 rel=1.1 mt= sb=0.0/ app=0.0/ fpga=[F2 2.1/ lut=[]]"},
        CatalogueCase{"IdsCutToEightBits",
                      Catalogue("<Assembly id=\"256\"/><Assembly id=\"-1\"/>"
                                "<Assembly id=\"  7\"/><Assembly id=\"12abc\"/>"
                                "<Assembly id=\"0x10\"/><Assembly id=\"99999999999\"/>"
                                "<Assembly ID=\"9\"/>"),
                      true, L"", "", kModuleTypeQIVO3G, L"0.1",
                      Bare(0) + "; " + Bare(255) + "; " + Bare(7) + "; " + Bare(12) + "; " +
                          Bare(0) + "; " + Bare(255) + "; " + Bare(0)},
        CatalogueCase{"VersionTexts",
                      Catalogue("<Assembly id=\"1\"><Release version=\"1.2.3\"/>"
                                "<SafeBoot version=\"1\"/><CNCApp version=\"a.b\"/>"
                                "<FPGA version=\"1.300\"/><LookupTable version=\" 2. 3\"/>"
                                "</Assembly>"),
                      true, L"", "", kModuleTypeQIVO3G, L"0.1",
                      "A1 rel=1.2 mt= sb=0.0/ app=0.0/ fpga=[F0 1.44/ lut=[L0 2.3/]]"},
        CatalogueCase{"NonAsciiFileNames",
                      Catalogue("<Assembly id=\"1\"><ModuleType filename=\"m/\xc3\xa9\xf0\x9f"
                                "\x98\x80.xml\"/></Assembly>"),
                      true, L"", "", kModuleTypeQIVO3G, L"0.1",
                      "A1 rel=0.0 mt=m/\xc3\xa9\xf0\x9f\x98\x80.xml sb=0.0/ app=0.0/ fpga=[]"},
        CatalogueCase{"NamesDifferingInCase",
                      Catalogue("<assembly id=\"3\"><Release version=\"9.9\"/></assembly>"
                                "<Assembly id=\"1\"><MODULE><Release version=\"2.0\"/></MODULE>"
                                "</Assembly>"),
                      true, L"",
                      "Unsupported Element: assembly {id=\"3\"}\n"
                      "Warning!!!: No currentAssembly: Release\n"
                      "Unsupported Element: MODULE {}\n",
                      kModuleTypeQIVO3G, L"0.1", Bare(1, "2.0")},
        CatalogueCase{"PrefixedName", Catalogue("<x:Assembly xmlns:x=\"urn:x\" id=\"4\"/>"), true,
                      L"", "Unsupported Element: x:Assembly {id=\"4\", xmlns:x=\"urn:x\"}\n",
                      kModuleTypeQIVO3G, L"0.1", ""},
        CatalogueCase{"ChildrenOutsideEveryAssembly",
                      Catalogue("<Assembly id=\"1\"/><Release version=\"1.0\"/><ModuleType/>"
                                "<SafeBoot/><CNCApp/><FPGA version=\"1.0\"/><LookupTable/>"
                                "<ParameterDefaults/>"),
                      true, L"",
                      "Warning!!!: No currentAssembly: Release\n"
                      "Warning!!!: No currentAssembly: ModuleType\n"
                      "Warning!!!: No currentAssembly: SafeBoot\n"
                      "Warning!!!: No currentAssembly: CNCApp\n"
                      "Warning!!!: No currentAssembly: FPGA\n"
                      "Warning!!!: No currentAssembly: FPGA\n"
                      "Warning!!!: No currentAssembly: FPGA\n",
                      kModuleTypeQIVO3G, L"0.1", Bare(1)},
        CatalogueCase{"ChildrenInsideUnsupportedWrapper",
                      Catalogue("<Assembly id=\"1\"><Group name=\"g\"><Release version=\"1.1\"/>"
                                "</Group></Assembly>"),
                      true, L"", "Unsupported Element: Group {name=\"g\"}\n", kModuleTypeQIVO3G,
                      L"0.1", Bare(1, "1.1")},
        CatalogueCase{"AssemblyAfterTheModule",
                      "<Assemblies><Module version=\"0.1\" type=\"KEMB\"><Assembly id=\"1\"/>"
                      "</Module><Assembly id=\"2\"><Release version=\"1.0\"/></Assembly>"
                      "</Assemblies>",
                      true, L"",
                      "Warning!!!: No Module created\n"
                      "Warning!!!: No currentAssembly: Release\n"
                      "Warning!!!: End of assembly with no Assembly allocated\n",
                      kModuleTypeKEMB, L"0.1", Bare(1)},
        CatalogueCase{"OnlyTheFirstModuleCounts",
                      "<Assemblies><Module version=\"0.1\" type=\"KEMB\"><Assembly id=\"1\"/>"
                      "</Module><Module version=\"0.2\" type=\"QIVO-3G\"><Assembly id=\"2\"/>"
                      "</Module></Assemblies>",
                      true, L"", "", kModuleTypeKEMB, L"0.1", Bare(1)},
        CatalogueCase{"NestedAssembly",
                      Catalogue("<Assembly id=\"1\"><Assembly id=\"2\"><Release version=\"2.0\"/>"
                                "</Assembly><Release version=\"1.0\"/></Assembly>"),
                      true, L"",
                      "Warning!!!: No currentAssembly: Release\n"
                      "Warning!!!: End of assembly with no Assembly allocated\n",
                      kModuleTypeQIVO3G, L"0.1", Bare(1) + "; " + Bare(2, "2.0")},
        CatalogueCase{"NestedModule",
                      "<Assemblies><Module version=\"0.1\" type=\"QIVO-3G\">"
                      "<Module version=\"0.3\"><Assembly id=\"2\"/></Module><Assembly id=\"3\"/>"
                      "</Module></Assemblies>",
                      true, L"",
                      "Warning!!!: No Module created\n"
                      "Warning!!!: End of assembly with no Assembly allocated\n"
                      "Warning!!!: End of module with no Mdule allocated\n",
                      kModuleTypeQIVO3G, L"0.1", ""},
        CatalogueCase{"ContentThatCarriesNothing",
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE Assemblies [<!ELEMENT Assemblies ANY>"
                      "<!ENTITY rel \"1.5\">]>\n<Assemblies>text<!-- note -->"
                      "<Module version=\"0.1\" type=\"KEMB\"><![CDATA[<Assembly id=\"9\"/>]]>"
                      "<?tool run?><Assembly id=\"1\">\n  <Release version=\"&rel;\"/>\n"
                      "</Assembly></Module></Assemblies>",
                      true, L"", "", kModuleTypeKEMB, L"0.1", Bare(1, "1.5")},
        CatalogueCase{"AttributeDefaultsCarryNothing",
                      "<!DOCTYPE Assemblies [<!ATTLIST Module version CDATA \"0.1\" "
                      "type CDATA \"KEMB\"><!ATTLIST Assembly id CDATA \"5\">]>"
                      "<Assemblies><Module><Assembly/></Module></Assemblies>",
                      false, VersionError(L""), "", kModuleTypeUnknown, L"", ""},
        CatalogueCase{"UnknownModelName",
                      "<Assemblies><Module version=\"0.1\" type=\"qivo-3g\"/></Assemblies>", true,
                      L"", "", kModuleTypeUnknown, L"0.1", ""},
        CatalogueCase{"NoModelName", "<Assemblies><Module version=\"0.1\"/></Assemblies>", true,
                      L"", "", kModuleTypeUnknown, L"0.1", ""},
        CatalogueCase{"VersionWithTrailingZero",
                      "<Assemblies><Module version=\"0.10\" type=\"KEMB\"><Assembly id=\"1\"/>"
                      "</Module></Assemblies>",
                      false, VersionError(L"0.10"), "", kModuleTypeUnknown, L"", ""},
        CatalogueCase{"VersionWithBlank",
                      "<Assemblies><Module version=\"0.1 \" type=\"KEMB\"/></Assemblies>", false,
                      VersionError(L"0.1 "), "", kModuleTypeUnknown, L"", ""},
        CatalogueCase{"LaterVersion", "<Assemblies><Module version=\"0.2\"/></Assemblies>", false,
                      VersionError(L"0.2"), "", kModuleTypeUnknown, L"", ""},
        CatalogueCase{"NoVersion", "<Assemblies><Module type=\"KEMB\"/></Assemblies>", false,
                      VersionError(L""), "", kModuleTypeUnknown, L"", ""},
        CatalogueCase{"NoModule", "<Assemblies/>", false, VersionError(L""), "", kModuleTypeUnknown,
                      L"", ""},
        CatalogueCase{"Truncated",
                      "<Assemblies><Module version=\"0.1\" type=\"KEMB\"><Assembly id=\"1\">"
                      "<Release version=\"1.0\"/></Assembly>\n<Assembly id=\"2\">"
                      "<Release version=\"2.0\"/><CNCA",
                      false,
                      std::wstring(L"Exception parsing @ reports: unclosed token at line 2, "
                                   L"column 42") +
                          L'\0',
                      "", kModuleTypeKEMB, L"0.1", Bare(1, "1.0") + "; " + Bare(2, "2.0")},
        CatalogueCase{"NotXml", "Release 1.0", false,
                      std::wstring(L"Exception parsing @ reports: syntax error at line 1, "
                                   L"column 1") +
                          L'\0',
                      "", kModuleTypeUnknown, L"", ""},
        CatalogueCase{"Missing", std::nullopt, false,
                      std::wstring(L"Exception parsing @ reports: cannot open the file: No such "
                                   L"file or directory") +
                          L'\0',
                      "", kModuleTypeUnknown, L"", ""}),
    [](const testing::TestParamInfo<CatalogueCase>& info) { return info.param.name; });

// Reading a device or a FIFO whole would never end.
TEST(CatalogueFileTest, OnlyARegularFileIsRead) {
  MacAssembliesXML reader;
  // If the reader lost its check of the file type, this call would not return, so the fault would
  // show as a hang and not as a failed expectation.
  EXPECT_FALSE(reader.load(L"", L"/dev/zero"));
  // The literal is made a std::wstring before the NUL is added: a bare literal plus L'\0' is
  // pointer arithmetic with an offset of zero and would append nothing.
  EXPECT_EQ(reader.getErrorStr(),
            std::wstring(L"Exception parsing /dev/zero reports: not a regular file") + L'\0');
}

// Every test here begins with one assembly loaded and no error pending.
class LoadedCatalogue : public testing::Test {
protected:
  void SetUp() override {
    path = WidePath(tree.write("assembly.xml", Catalogue(kComplete)));
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests may rely on the
    // load having succeeded.
    ASSERT_TRUE(reader->load(L"", path));
  }

  TempTree tree;
  std::wstring path;
  // Held by pointer so that a test can destroy the reader before its own end.
  std::unique_ptr<MacAssembliesXML> reader = std::make_unique<MacAssembliesXML>();
};

// The getter does not empty the list it is given: one assembly asked for twice makes two entries.
// A caller that reuses a list must clear it first.
TEST_F(LoadedCatalogue, ListsAppendAfterWhatTheyHold) {
  std::list<CAssemblyXMLIF*> assemblies;
  reader->GetListOfAssemblies(assemblies);
  reader->GetListOfAssemblies(assemblies);
  EXPECT_EQ(DescribeList(assemblies, "; ", [](const auto& a) { return Describe(a); }),
            kCompleteText + "; " + kCompleteText);
}

TEST_F(LoadedCatalogue, ViewsOutliveTheirReader) {
  std::list<CAssemblyXMLIF*> assemblies;
  reader->GetListOfAssemblies(assemblies);
  // Stops the test if the list is empty, since front() on an empty list is undefined.
  ASSERT_EQ(assemblies.size(), 1U);
  // The caller owns the views it is handed, hence the unique_ptr here and for the FPGA below.
  const std::unique_ptr<CAssemblyXMLIF> assembly(assemblies.front());
  std::list<CAssemblyFPGAXMLIF*> fpgas;
  assembly->GetListOfFPGAs(fpgas);
  ASSERT_EQ(fpgas.size(), 1U);
  const std::unique_ptr<CAssemblyFPGAXMLIF> fpga(fpgas.front());
  // Both views are read only after this, so they must keep whatever they need alive without the
  // reader.
  reader.reset();
  EXPECT_EQ(Describe(*assembly), kCompleteText);
  EXPECT_EQ(Describe(*fpga), "F3 2.1/fw/f.bin lut=[L4 1.1/fw/l.bin]");
}

// No reset() is called between the loads: the second one alone has to drop assembly 1, or the text
// would list it before assembly 9.
TEST_F(LoadedCatalogue, ReloadReplacesTheParse) {
  tree.write("other.xml", Catalogue("<Assembly id=\"9\"/>"));
  ASSERT_TRUE(reader->load(L"", WidePath(tree.root() / "other.xml")));
  EXPECT_EQ(DescribeAssemblies(*reader), Bare(9));
}

TEST_F(LoadedCatalogue, BoardAssemblyNumberIsAlwaysEmpty) {
  // Carries two attributes that could be taken for the number, to show that neither reaches the
  // getter.
  tree.write("board.xml", Catalogue("<Assembly id=\"1\" board=\"B-17\" boardAssembly=\"17\"/>"));
  ASSERT_TRUE(reader->load(L"", WidePath(tree.root() / "board.xml")));
  std::list<CAssemblyXMLIF*> assemblies;
  reader->GetListOfAssemblies(assemblies);
  ASSERT_EQ(assemblies.size(), 1U);
  const std::unique_ptr<CAssemblyXMLIF> assembly(assemblies.front());
  EXPECT_EQ(assembly->GetBoardAssemblyNumber(), L"");
}

TEST_F(LoadedCatalogue, ErrorTextsAccumulateUntilCollected) {
  const std::wstring missing = WidePath(tree.root() / "missing.xml");
  const std::wstring wrong =
      WidePath(tree.write("wrong.xml", "<Assemblies><Module version=\"0.2\"/></Assemblies>"));
  EXPECT_FALSE(reader->load(L"", missing));
  EXPECT_FALSE(reader->load(L"", wrong));
  // This file is good and loaded in SetUp(), yet the call fails because errors from the two
  // earlier loads are still pending. It adds no text of its own, so two messages are expected
  // below, not three.
  EXPECT_FALSE(reader->load(L"", path));
  EXPECT_TRUE(reader->isError());
  // The messages stand in the order of the loads, with nothing between them but the NUL that ends
  // the first.
  EXPECT_EQ(reader->getErrorStr(), L"Exception parsing " + missing +
                                       L" reports: cannot open the file: No such file or "
                                       L"directory" +
                                       L'\0' + VersionError(L"0.2"));
  // Reading the text has cleared the error state, so the path refused a moment ago loads again at
  // the end.
  EXPECT_FALSE(reader->isError());
  EXPECT_EQ(reader->getErrorStr(), L"");
  EXPECT_TRUE(reader->load(L"", path));
}

TEST_F(LoadedCatalogue, ResetDropsTheParseButNotTheErrors) {
  EXPECT_FALSE(reader->load(L"", WidePath(tree.root() / "missing.xml")));
  // Pending errors survive this call, so a caller that resets a reader to use it again must still
  // collect them with getErrorStr(), or the next load is refused.
  reader->reset();
  EXPECT_EQ(DescribeAssemblies(*reader), "");
  EXPECT_TRUE(reader->isError());
}

} // namespace
