#include "MacModuleTypeXML.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "printers.h"

#include "describe.h"
#include "temp_tree.h"

namespace {

// A definition of format 0.1 for the KEMB around the given FPGAs.
std::string Definition(const std::string& fpgas) {
  // The attributes come out as kHeader: KEMB as type 2, the fpgaID as primary=1 and the addr, read
  // as decimal, as 18.
  return "<?xml version=\"1.0\"?>\n<Module><ModuleType version=\"0.1\" type=\"KEMB\" "
         "fpgaID=\"1\" addr=\"18\">" +
         fpgas + "</ModuleType></Module>";
}

// Numbers differ within each element, so swapped attributes would show in kCompleteText. The
// length of FirmwareRevision has no counterpart there.
const std::string kComplete =
    "<FPGA id=\"1\" name=\"Video\" interfaceID=\"SPI Control\" deviceID=\"2\">"
    "<Firmware interfaceID=\"SPI Config\" deviceID=\"3\" start=\"256\"/>"
    "<FirmwareRevision start=\"4\" length=\"2\"/>"
    "<ParamBlock id=\"5\" start=\"32\" length=\"4\"/>"
    "<LookupTableRegister start=\"40\"/>"
    "<LookupTable id=\"6\" name=\"Gamma\" deviceID=\"7\" start=\"1000\" length=\"400\"/>"
    "</FPGA>";
// Lookup table addresses are read as hexadecimal and the other numbers as decimal: "40" gives 64,
// "1000" gives 4096 and "400" gives 1024, while the firmware start "256" stays 256. Interface
// names become numbers, here 1 for "SPI Control" and 2 for "SPI Config".
const std::string kCompleteText =
    "F1 'Video' if=1 dev=2 fw=2/3@256 rev=4 lutreg=64 blocks=[B5 '' 32+4] "
    "luts=[L6 'Gamma' dev=7 4096+1024]";

// The part before the FPGAs; a definition without any ends right after the bar and its space.
const std::string kHeader = "type=2 primary=1 addr=18 | ";
// The header when the type is absent or unknown and the other two attributes are missing or empty.
// It is also what remains when a load leaves no definition.
const std::string kNone = "type=0 primary=0 addr=0 | ";

// An FPGA with nothing but its id, as the readers give it.
std::string Bare(int id) {
  return Labelled("F", id) + " '' if=-1 dev=0 fw=-1/0@0 rev=0 lutreg=0 blocks=[B0 '' 0+0] "
                             "luts=[]";
}

std::wstring VersionError(const std::wstring& version) {
  // The null is added as a character of its own because a wide literal would end at it. It counts
  // in the length, so an expected text without it would not compare equal.
  return L"Expected data format version '" + version + L"', received '0.1" + L'\0';
}

std::wstring ParseError(const std::wstring& description) {
  // Ends in a null character as VersionError does; texts from several loads are joined, and the
  // null marks where each one ends.
  return L"XML Exception parsing modules/type.xml reports: " + description + L'\0';
}

// One document and what a load of it must leave behind. A failed load can still leave a
// definition: the Truncated row expects the format version and the FPGA that were read before the
// error.
struct DefinitionCase {
  const char* name;
  std::optional<std::string> file; // none: there is no file
  bool loaded;
  // Empty when the load succeeds; the expected answer of isError is derived from it.
  std::wstring error;
  // The exact standard error output; a row can have warnings and still load.
  std::string warnings;
  // Empty when the version was refused or never read.
  std::wstring formatVersion;
  // A lookup table without a name attribute does not appear here, though one with an empty name
  // does. The lutreg value stays 0 when the table starts at 0: in RegisterNeedsTheTableStart,
  // register "20" shows as 0 beside table A at 0 and as 32 beside table B at 256.
  std::string moduleType;
};

// gtest calls this to show a row in its messages, in place of a dump of the object's bytes.
void PrintTo(const DefinitionCase& row, std::ostream* out) {
  *out << row.name;
}

// The rows about nesting rest on one current FPGA and one current module. In NestedFpga the end of
// the inner FPGA leaves no current one, so the ParamBlock after it finds none and the outer end
// tag warns, yet both FPGAs stay in the list. In NestedModuleType the inner end leaves no module
// for FPGA 3, and FPGA 2 does not show up in the outer definition, which keeps its own version and
// header.
class DefinitionTest : public testing::TestWithParam<DefinitionCase> {};

// Loads the row's document by a path relative to the temporary root. A row without a file has no
// modules folder either, and its load must fail with the system's own message.
TEST_P(DefinitionTest, Loads) {
  const DefinitionCase& c = GetParam();
  TempTree tree;
  if (c.file) {
    tree.write("modules/type.xml", *c.file);
  }
  MacModuleTypeXML reader(QString::fromStdString(tree.root().string()));
  // Started after the reader is built and collected right after the load, so the text compared is
  // only what the load printed.
  testing::internal::CaptureStderr();
  const bool loaded = reader.load(L"", L"modules/type.xml");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
  EXPECT_EQ(loaded, c.loaded);
  // Has to come before getErrorStr below, which clears the error.
  EXPECT_EQ(reader.isError(), !c.error.empty());
  EXPECT_EQ(reader.getFormatVersion(), c.formatVersion);
  EXPECT_EQ(DescribeModuleType(reader), c.moduleType);
  EXPECT_EQ(reader.getErrorStr(), c.error);
}

// NumberRules shows how values are cut to their fields. Decimal text is first clamped to 32 bits,
// then only the low bits are kept: 99999999999 becomes 2147483647 and, in 16 bits, 65535; 65536
// becomes 0 and -2 becomes 65534. Ids keep 8 bits, so 256 becomes 0 and -1 becomes 255. Reading
// stops at the first character that doesn't fit: "7abc" gives 7 and "0x10", read as decimal, gives
// 0, while the register's "0X1f", read as hexadecimal, gives 31.
INSTANTIATE_TEST_SUITE_P(
    Files, DefinitionTest,
    testing::Values(
        DefinitionCase{"Complete", Definition(kComplete), true, L"", "", L"0.1",
                       kHeader + kCompleteText},
        DefinitionCase{"NoFpga", Definition(""), true, L"", "", L"0.1", kHeader},
        DefinitionCase{"FpgaWithoutChildren", Definition("<FPGA id=\"3\"/>"), true, L"", "", L"0.1",
                       kHeader + Bare(3)},
        DefinitionCase{"AbsentAttributes",
                       "<Module><ModuleType version=\"0.1\"><FPGA><Firmware/><FirmwareRevision/>"
                       "<ParamBlock/><LookupTableRegister/><LookupTable/></FPGA></ModuleType>"
                       "</Module>",
                       true, L"", "", L"0.1", kNone + Bare(0)},
        DefinitionCase{"EmptyAttributes",
                       "<Module><ModuleType version=\"0.1\" type=\"\" fpgaID=\"\" addr=\"\">"
                       "<FPGA id=\"\" name=\"\" interfaceID=\"\" deviceID=\"\">"
                       "<Firmware interfaceID=\"\" deviceID=\"\" start=\"\"/>"
                       "<LookupTable id=\"\" name=\"\" deviceID=\"\" start=\"\" length=\"\"/>"
                       "</FPGA></ModuleType></Module>",
                       true, L"", "", L"0.1",
                       kNone + "F0 '' if=-1 dev=0 fw=-1/0@0 rev=0 lutreg=0 blocks=[B0 '' 0+0] "
                               "luts=[L0 '' dev=0 0+0]"},
        DefinitionCase{"RepeatedFirmwareReplacesAllItsFields",
                       Definition("<FPGA id=\"1\"><Firmware interfaceID=\"JTAG\" deviceID=\"9\" "
                                  "start=\"5\"/><Firmware interfaceID=\"I2C\" start=\"6\"/>"
                                  "</FPGA>"),
                       true, L"", "", L"0.1",
                       kHeader + "F1 '' if=-1 dev=0 fw=0/0@6 rev=0 lutreg=0 blocks=[B0 '' 0+0] "
                                 "luts=[]"},
        DefinitionCase{"NumberRules",
                       Definition("<FPGA id=\"  7\" deviceID=\"7abc\">"
                                  "<Firmware start=\"99999999999\"/>"
                                  "<FirmwareRevision start=\"65536\"/>"
                                  "<ParamBlock id=\"256\" start=\"-2\" length=\"0x10\"/>"
                                  "<LookupTableRegister start=\"0X1f\"/>"
                                  "<LookupTable name=\"T\" id=\"-1\" start=\"1000\" "
                                  "length=\"zz\"/></FPGA>"),
                       true, L"", "", L"0.1",
                       kHeader + "F7 '' if=-1 dev=7 fw=-1/0@65535 rev=0 lutreg=31 "
                                 "blocks=[B0 '' 65534+0] luts=[L255 'T' dev=0 4096+0]"},
        DefinitionCase{"LookupTableWithoutName",
                       Definition("<FPGA id=\"1\"><LookupTable id=\"2\" deviceID=\"3\" "
                                  "start=\"10\" length=\"20\"/></FPGA>"),
                       true, L"", "", L"0.1",
                       kHeader + "F1 '' if=-1 dev=0 fw=-1/0@0 rev=0 lutreg=0 blocks=[B0 '' 0+0] "
                                 "luts=[]"},
        DefinitionCase{"RegisterNeedsTheTableStart",
                       Definition("<FPGA id=\"1\"><LookupTableRegister start=\"20\"/>"
                                  "<LookupTable name=\"A\" start=\"0\"/></FPGA>"
                                  "<FPGA id=\"2\"><LookupTableRegister start=\"20\"/>"
                                  "<LookupTable name=\"B\" start=\"100\"/></FPGA>"),
                       true, L"", "", L"0.1",
                       kHeader + "F1 '' if=-1 dev=0 fw=-1/0@0 rev=0 lutreg=0 blocks=[B0 '' 0+0] "
                                 "luts=[L0 'A' dev=0 0+0]; "
                                 "F2 '' if=-1 dev=0 fw=-1/0@0 rev=0 lutreg=32 blocks=[B0 '' 0+0] "
                                 "luts=[L0 'B' dev=0 256+0]"},
        DefinitionCase{"InterfaceNames",
                       Definition("<FPGA id=\"1\" interfaceID=\"SPI Config\">"
                                  "<Firmware interfaceID=\"spi config\"/></FPGA>"
                                  "<FPGA id=\"2\" interfaceID=\"JTAG \">"
                                  "<Firmware interfaceID=\"I2C\"/></FPGA>"),
                       true, L"", "", L"0.1",
                       kHeader +
                           "F1 '' if=2 dev=0 fw=-1/0@0 rev=0 lutreg=0 blocks=[B0 '' 0+0] luts=[]; "
                           "F2 '' if=-1 dev=0 fw=0/0@0 rev=0 lutreg=0 blocks=[B0 '' 0+0] luts=[]"},
        DefinitionCase{"ModelNameInOtherCase",
                       "<Module><ModuleType version=\"0.1\" type=\"Kemb\"/></Module>", true, L"",
                       "", L"0.1", kNone},
        DefinitionCase{"OnlyTheFirstModuleTypeCounts",
                       "<Module><ModuleType version=\"0.1\" type=\"KEMB\" fpgaID=\"1\" "
                       "addr=\"18\"><FPGA id=\"1\"/></ModuleType><ModuleType version=\"0.2\" "
                       "type=\"QIVO-3G\" fpgaID=\"2\" addr=\"3\"><FPGA id=\"2\"/></ModuleType>"
                       "</Module>",
                       true, L"", "", L"0.1", kHeader + Bare(1)},
        DefinitionCase{"SameIdTwice", Definition("<FPGA id=\"1\"/><FPGA id=\"1\" name=\"B\"/>"),
                       true, L"", "", L"0.1",
                       kHeader + Bare(1) +
                           "; F1 'B' if=-1 dev=0 fw=-1/0@0 rev=0 lutreg=0 blocks=[B0 '' 0+0] "
                           "luts=[]"},
        DefinitionCase{"ChildAfterItsFpga", Definition("<FPGA id=\"1\"/><Firmware start=\"5\"/>"),
                       true, L"", "Warning!!!: No currentFPGA: Firmware\n", L"0.1",
                       kHeader + Bare(1)},
        DefinitionCase{"ChildrenOutsideEveryFpga",
                       Definition("<Firmware/><FirmwareRevision/><ParamBlock/>"
                                  "<LookupTableRegister/><LookupTable/>"),
                       true, L"",
                       "Warning!!!: No currentFPGA: Firmware\n"
                       "Warning!!!: No currentFPGA: FirmwareRevision\n"
                       "Warning!!!: No currentFPGA: ParamBlock\n"
                       "Warning!!!: No currentFPGA: LookupTableRegister\n"
                       "Warning!!!: No currentFPGA: LookupTable\n",
                       L"0.1", kHeader},
        DefinitionCase{"NamesDifferingInCase",
                       Definition("<FPGA id=\"1\"><fpga id=\"2\"/><PARAMBLOCK id=\"3\">"
                                  "<ParamBlock id=\"4\" ID=\"5\"/></PARAMBLOCK></FPGA>"),
                       true, L"",
                       "Unsupported Element: fpga {id=\"2\"}\n"
                       "Unsupported Element: PARAMBLOCK {id=\"3\"}\n",
                       L"0.1",
                       kHeader + "F1 '' if=-1 dev=0 fw=-1/0@0 rev=0 lutreg=0 blocks=[B4 '' 0+0] "
                                 "luts=[]"},
        DefinitionCase{"PrefixedName", Definition("<t:FPGA xmlns:t=\"urn:t\" id=\"1\"/>"), true,
                       L"", "Unsupported Element: t:FPGA {id=\"1\", xmlns:t=\"urn:t\"}\n", L"0.1",
                       kHeader},
        DefinitionCase{"FpgaOutsideEveryModuleType",
                       "<Module><FPGA id=\"1\"><Firmware/></FPGA>"
                       "<ModuleType version=\"0.1\"/></Module>",
                       true, L"",
                       "Warning!!!: No Module created\n"
                       "Warning!!!: No currentFPGA: Firmware\n"
                       "Warning!!!: End of assembly with no Assembly allocated\n",
                       L"0.1", kNone},
        DefinitionCase{"NestedFpga",
                       Definition("<FPGA id=\"1\"><FPGA id=\"2\"/><ParamBlock id=\"3\"/>"
                                  "</FPGA>"),
                       true, L"",
                       "Warning!!!: No currentFPGA: ParamBlock\n"
                       "Warning!!!: End of assembly with no Assembly allocated\n",
                       L"0.1", kHeader + Bare(1) + "; " + Bare(2)},
        DefinitionCase{"NestedModuleType",
                       "<Module><ModuleType version=\"0.1\" type=\"KEMB\" fpgaID=\"1\" "
                       "addr=\"18\"><ModuleType version=\"0.3\"><FPGA id=\"2\"/></ModuleType>"
                       "<FPGA id=\"3\"/></ModuleType></Module>",
                       true, L"",
                       "Warning!!!: No Module created\n"
                       "Warning!!!: End of assembly with no Assembly allocated\n"
                       "Warning!!!: End of module with no Mdule allocated\n",
                       L"0.1", kHeader},
        DefinitionCase{"ContentThatCarriesNothing",
                       "<?xml version=\"1.0\"?>\n<!DOCTYPE Module [<!ENTITY dev \"9\">]>\n"
                       "<Module>text<!-- note --><?tool run?>"
                       "<ModuleType version=\"0.1\" type=\"KEMB\" fpgaID=\"1\" addr=\"18\">"
                       "<![CDATA[<FPGA id=\"8\"/>]]><FPGA id=\"1\" deviceID=\"&dev;\">\n</FPGA>"
                       "</ModuleType></Module>",
                       true, L"", "", L"0.1",
                       kHeader + "F1 '' if=-1 dev=9 fw=-1/0@0 rev=0 lutreg=0 blocks=[B0 '' 0+0] "
                                 "luts=[]"},
        DefinitionCase{"LaterVersion",
                       "<Module><ModuleType version=\"0.2\" type=\"KEMB\" fpgaID=\"1\">"
                       "<FPGA id=\"1\"/></ModuleType></Module>",
                       false, VersionError(L"0.2"), "", L"", kNone},
        DefinitionCase{"NoVersion", "<Module><ModuleType type=\"KEMB\"/></Module>", false,
                       VersionError(L""), "", L"", kNone},
        DefinitionCase{"NoModuleType", "<Module/>", false, VersionError(L""), "", L"", kNone},
        DefinitionCase{"Truncated",
                       "<?xml version=\"1.0\"?>\n<Module><ModuleType version=\"0.1\" "
                       "type=\"KEMB\" fpgaID=\"1\" addr=\"18\"><FPGA id=\"1\"/>\n"
                       "<FPGA id=\"2\" na",
                       false, ParseError(L"unclosed token at line 3, column 1"), "", L"0.1",
                       kHeader + Bare(1)},
        DefinitionCase{"AttributeDefaultsCarryNothing",
                       "<!DOCTYPE Module [<!ATTLIST ModuleType version CDATA \"0.2\" "
                       "type CDATA \"QIVO-3G\"><!ATTLIST FPGA id CDATA \"7\" "
                       "interfaceID CDATA \"JTAG\">]>"
                       "<Module><ModuleType version=\"0.1\"><FPGA/></ModuleType></Module>",
                       true, L"", "", L"0.1", kNone + Bare(0)},
        DefinitionCase{"Missing", std::nullopt, false,
                       ParseError(L"cannot open the file: No such file or directory"), "", L"",
                       kNone}),
    [](const testing::TestParamInfo<DefinitionCase>& info) { return info.param.name; });

// Reading a FIFO whole would wait for a writer that never comes.
TEST(DefinitionFileTest, OnlyARegularFileIsRead) {
  TempTree tree;
  // mkfifo makes no parent folders, so the one for the pipe comes first.
  std::filesystem::create_directories(tree.root() / "modules");
  // Without the pipe the load would fail too, but as a missing file, so the test stops here if it
  // can't be made.
  ASSERT_EQ(mkfifo((tree.root() / "modules/pipe.xml").c_str(), 0600), 0);
  MacModuleTypeXML reader(QString::fromStdString(tree.root().string()));
  EXPECT_FALSE(reader.load(L"", L"modules/pipe.xml"));
  EXPECT_EQ(reader.getErrorStr(),
            std::wstring(L"XML Exception parsing modules/pipe.xml reports: not a regular file") +
                L'\0');
}

// Starts each test with kComplete loaded from modules/type.xml. A test may write more files, load
// again or destroy the reader.
class LoadedDefinition : public testing::Test {
protected:
  void SetUp() override {
    tree.write("modules/type.xml", Definition(kComplete));
    // A fatal failure in SetUp keeps the test body from running on an empty reader.
    ASSERT_TRUE(reader->load(L"", L"modules/type.xml"));
  }

  // Declared before reader, whose initializer asks it for the root.
  TempTree tree;
  // Held by pointer so that a test can destroy it before the fixture ends.
  std::unique_ptr<MacModuleTypeXML> reader =
      std::make_unique<MacModuleTypeXML>(QString::fromStdString(tree.root().string()));
};

// The second call must not clear the list: the one FPGA comes out twice. A caller that reuses a
// list has to empty it itself.
TEST_F(LoadedDefinition, ListAppendsAfterWhatItHolds) {
  std::list<CModuleTypeFPGAXMLIF*> fpgas;
  reader->GetListOfFPGAs(fpgas);
  reader->GetListOfFPGAs(fpgas);
  EXPECT_EQ(DescribeList(fpgas, "; ", [](const auto& fpga) { return Describe(fpga); }),
            kCompleteText + "; " + kCompleteText);
}

// The lists hand out raw pointers that the caller owns, hence the unique_ptr around each. The FPGA
// and its block must go on giving the same values after the reader has loaded again and after it
// is destroyed, so they can't depend on storage that either step frees.
TEST_F(LoadedDefinition, ViewsOutliveTheirReader) {
  std::list<CModuleTypeFPGAXMLIF*> fpgas;
  reader->GetListOfFPGAs(fpgas);
  // Calling front on an empty list is undefined, so the size is checked with a fatal assertion.
  ASSERT_EQ(fpgas.size(), 1U);
  const std::unique_ptr<CModuleTypeFPGAXMLIF> fpga(fpgas.front());
  std::list<CModuleTypeBlockXMLIF*> blocks;
  fpga->GetListOfBlocks(blocks);
  ASSERT_EQ(blocks.size(), 1U);
  const std::unique_ptr<CModuleTypeBlockXMLIF> block(blocks.front());
  ASSERT_TRUE(reader->load(L"", L"modules/type.xml"));
  reader.reset();
  EXPECT_EQ(Describe(*fpga), kCompleteText);
  EXPECT_EQ(Describe(*block), "B5 '' 32+4");
}

// A pending error makes later loads fail: the third load names a good file and still returns
// false, without adding a text. getErrorStr then returns the two texts in the order of the loads
// and clears the state, so the same file loads at the end.
TEST_F(LoadedDefinition, ErrorTextsAccumulateUntilCollected) {
  tree.write("modules/wrong.xml", "<Module><ModuleType version=\"0.2\"/></Module>");
  EXPECT_FALSE(reader->load(L"", L"modules/missing.xml"));
  EXPECT_FALSE(reader->load(L"", L"modules/wrong.xml"));
  EXPECT_FALSE(reader->load(L"", L"modules/type.xml"));
  EXPECT_TRUE(reader->isError());
  // The one-character string is the null that ends the first text; VersionError brings its own.
  EXPECT_EQ(reader->getErrorStr(), L"XML Exception parsing modules/missing.xml reports: cannot "
                                   L"open the file: No such file or directory" +
                                       std::wstring(1, L'\0') + VersionError(L"0.2"));
  EXPECT_FALSE(reader->isError());
  EXPECT_EQ(reader->getErrorStr(), L"");
  EXPECT_TRUE(reader->load(L"", L"modules/type.xml"));
}

TEST_F(LoadedDefinition, FileNamesAreRelativeToTheResources) {
  // Even the full path of an existing file fails, since the name is taken relative to the root.
  EXPECT_FALSE(reader->load(L"", WidePath(tree.root() / "modules/type.xml")));
  // Called only to clear the error; while it is pending the next load would fail whatever its
  // path.
  reader->getErrorStr();
  EXPECT_TRUE(reader->load(L"", L"./modules/../modules/type.xml"));
}

} // namespace
