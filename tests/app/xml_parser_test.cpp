/*
 * Checks the XML parser from its number readers up to whole files. Tables of texts fix how decimal
 * and hexadecimal numbers are read. For documents, a delegate turns each start and end of an
 * element into one line of text, and the list of lines is compared together with the parser's
 * return value and error. A last table puts things other than an ordinary XML file at the path and
 * expects an error with no event at all.
 */
#include "MacXMLParser.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>

#include <QStringList>
#include <gtest/gtest.h>

#include "printers.h"

#include "temp_tree.h"

namespace {

struct DecimalCase {
  const char* text;
  int32_t value;
};

void PrintTo(const DecimalCase& row, std::ostream* out) {
  *out << '"' << row.text << '"';
}

class DecimalTest : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalTest, Parses) {
  EXPECT_EQ(ParseDecimal(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Leading white space and a sign are accepted, and reading stops at the first character that isn't
// a digit: "12abc" gives 12, "0x10" gives 0, and "- 5" gives 0 because a space follows the sign.
// Values out of range clamp to the nearest limit, so 2147483648 gives 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecimalTest,
    testing::Values(DecimalCase{"", 0}, DecimalCase{"7", 7}, DecimalCase{" \t\n7", 7},
                    DecimalCase{"+7", 7}, DecimalCase{"-1", -1}, DecimalCase{"12abc", 12},
                    DecimalCase{"0x10", 0}, DecimalCase{"abc", 0}, DecimalCase{"- 5", 0},
                    DecimalCase{"7 8", 7}, DecimalCase{"2147483647", 2147483647},
                    DecimalCase{"2147483648", 2147483647},
                    DecimalCase{"99999999999999999999", 2147483647},
                    DecimalCase{"-2147483648", INT32_MIN}, DecimalCase{"-99999999999", INT32_MIN}));

struct HexCase {
  const char* text;
  uint32_t value;
};

void PrintTo(const HexCase& row, std::ostream* out) {
  *out << '"' << row.text << '"';
}

class HexTest : public testing::TestWithParam<HexCase> {};

TEST_P(HexTest, Parses) {
  EXPECT_EQ(ParseHex(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Unlike ParseDecimal, a value that is too large keeps its low 32 bits: "123456789" gives
// 0x23456789. A minus wraps, so "-1" gives 0xFFFFFFFF. The 0x prefix is optional and may be in
// either case; with no digit after it the result is 0.
INSTANTIATE_TEST_SUITE_P(Texts, HexTest,
                         testing::Values(HexCase{"", 0}, HexCase{"1000", 0x1000},
                                         HexCase{"0x1f", 0x1f}, HexCase{"0X1F", 0x1f},
                                         HexCase{"  aB", 0xab}, HexCase{"zz", 0}, HexCase{"0x", 0},
                                         HexCase{"12g4", 0x12}, HexCase{"FFFFFFFF", 0xFFFFFFFF},
                                         HexCase{"123456789", 0x23456789},
                                         HexCase{"-1", 0xFFFFFFFF}, HexCase{"+1", 1}));

TEST(DescribeAttributesTest, OneLineWithEscapes) {
  EXPECT_EQ(DescribeAttributes({}), "{}");
  // The pairs are given with "name" first and come out with "id" first, ordered by name, so
  // expected texts elsewhere must list attributes in that order. The line break becomes \x0a, and
  // the "d" behind it is plain text.
  EXPECT_EQ(DescribeAttributes({{"name", "a\"b\\c\nd"}, {"id", "7"}}),
            "{id=\"7\", name=\"a\\\"b\\\\c\\x0ad\"}");
}

// Writes each event as one text, so a sequence of events compares at once.
class RecordingDelegate : public MacXMLParserDelegate {
public:
  // An element a with x='1' gives <a {x="1"}, without a closing bracket.
  void didStartElement(const QString& name, const XMLAttributes& attributes) override {
    events.append("<" + name + " " + DescribeAttributes(attributes));
  }
  void didEndElement(const QString& name) override { events.append("/" + name); }

  // In the order of the calls; a missing, extra or misplaced event makes the comparison fail.
  QStringList events;
};

// One document with what the parser must return, report and pass on. After a failure, events holds
// those sent before the error, so a delegate can be left with elements that never end, as a and c
// in StopsAtFirstError.
struct ParseCase {
  const char* name;
  std::string document;
  bool parsed;
  QString error;
  QStringList events;
};

void PrintTo(const ParseCase& row, std::ostream* out) {
  *out << row.name;
}

class ParseTest : public testing::TestWithParam<ParseCase> {};

// The parser takes a path, so the document goes through a real file. The error must be empty
// whenever the parse succeeds.
TEST_P(ParseTest, ReportsEventsAndFailure) {
  TempTree tree;
  MacXMLParser parser(QString::fromStdString(tree.write("doc.xml", GetParam().document)));
  RecordingDelegate delegate;
  EXPECT_EQ(parser.parse(delegate), GetParam().parsed);
  EXPECT_EQ(parser.errorDescription(), GetParam().error);
  EXPECT_EQ(delegate.events, GetParam().events);
}

// Each entity holds ten of the one before, starting from four characters: l1 stands for 40
// characters and l8 for 400,000,000, out of a document of less than a kilobyte. The parser has to
// give up instead of expanding it.
const std::string kLaughs = R"(<?xml version="1.0"?>
<!DOCTYPE a [
<!ENTITY l0 "haha">
<!ENTITY l1 "&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;">
<!ENTITY l2 "&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;">
<!ENTITY l3 "&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;">
<!ENTITY l4 "&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;">
<!ENTITY l5 "&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;">
<!ENTITY l6 "&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;">
<!ENTITY l7 "&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;">
<!ENTITY l8 "&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;">
]>
<a v="&l8;"/>
)";

// Positions count from 1: in StopsAtFirstError, column 13 is the name in the end tag, after the
// ten characters of three start tags and the two that open it. An entity declared with its text is
// replaced; an external one gives nothing inside text and an error inside an attribute, at column
// 54 where its ampersand stands. Defaults from the DOCTYPE are left out, so a delegate sees only
// the attributes an element itself writes.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseTest,
    testing::Values(ParseCase{"NestedElements",
                              "<a x='1'><b/>text<!-- c --><![CDATA[<d/>]]><?pi e?></a>",
                              true,
                              "",
                              {"<a {x=\"1\"}", "<b {}", "/b", "/a"}},
                    ParseCase{"NamesAsWritten",
                              "<p:a xmlns:p='urn:x' p:id='1'/>",
                              true,
                              "",
                              {"<p:a {p:id=\"1\", xmlns:p=\"urn:x\"}", "/p:a"}},
                    ParseCase{"InternalEntity",
                              "<!DOCTYPE a [<!ENTITY v '1.5'>]><a v='&v;'/>",
                              true,
                              "",
                              {"<a {v=\"1.5\"}", "/a"}},
                    ParseCase{"AttributeDefaultsNotHandedOn",
                              "<!DOCTYPE a [<!ATTLIST a v CDATA '0.1' w CDATA #FIXED 'K'>"
                              "<!ATTLIST b v CDATA '0.2'>]><a x='1'><b v='3'/></a>",
                              true,
                              "",
                              {"<a {x=\"1\"}", "<b {v=\"3\"}", "/b", "/a"}},
                    ParseCase{"ExternalEntityNotLoaded",
                              "<!DOCTYPE a [<!ENTITY e SYSTEM '/etc/passwd'>]><a>&e;</a>",
                              true,
                              "",
                              {"<a {}", "/a"}},
                    ParseCase{"ExternalDtdNotLoaded",
                              "<!DOCTYPE a SYSTEM '/nonexistent/setwell.dtd'><a/>",
                              true,
                              "",
                              {"<a {}", "/a"}},
                    ParseCase{"ExternalEntityInAttribute",
                              "<!DOCTYPE a [<!ENTITY e SYSTEM '/etc/passwd'>]><a v='&e;'/>",
                              false,
                              "reference to external entity in attribute at line 1, column 54",
                              {}},
                    ParseCase{
                        "EntityAmplification",
                        kLaughs,
                        false,
                        "limit on input amplification factor (from DTD and entities) breached at "
                        "line 13, column 1",
                        {}},
                    ParseCase{"StopsAtFirstError",
                              "<a><b/><c></a>",
                              false,
                              "mismatched tag at line 1, column 13",
                              {"<a {}", "<b {}", "/b", "<c {}"}},
                    ParseCase{"Empty", "", false, "no element found at line 1, column 1", {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// This is 16777216, the number in the expected message, so it must change together with the
// parser's own limit.
constexpr std::uintmax_t kMostFileBytes = 16 * 1024 * 1024;

// What stands at the path the parser is given: made in the test's folder, or
// a path of the system's own when `systemPath` is set.
struct FileCase {
  const char* name;
  // Null when nothing is to be made; not called when systemPath is set.
  std::function<void(const std::filesystem::path&)> make;
  const char* systemPath;
  QString error;
};

void PrintTo(const FileCase& row, std::ostream* out) {
  *out << row.name;
}

// Sparse, so that a file of many megabytes costs nothing to make.
void MakeSized(const std::filesystem::path& path, std::uintmax_t size) {
  // The temporary stream closes at the end of the statement, so the byte is in the file before the
  // resize. The rest reads as zero bytes, which is why AtTheLimit fails at column 2, right after
  // the "<".
  std::ofstream(path.string()).put('<');
  std::filesystem::resize_file(path, size);
}

class ParseFileTest : public testing::TestWithParam<FileCase> {};

TEST_P(ParseFileTest, ReadsOnlyRegularFilesOfBoundedSize) {
  const FileCase& c = GetParam();
  TempTree tree;
  std::filesystem::path path = tree.root() / "doc.xml";
  // Missing takes neither branch and leaves nothing at the path. The test of make is needed
  // because calling an empty std::function throws.
  if (c.systemPath != nullptr) {
    path = c.systemPath;
  } else if (c.make) {
    c.make(path);
  }
  MacXMLParser parser(QString::fromStdString(path.string()));
  RecordingDelegate delegate;
  EXPECT_FALSE(parser.parse(delegate));
  EXPECT_EQ(parser.errorDescription(), c.error);
  EXPECT_TRUE(delegate.events.isEmpty());
}

// Links are followed, so LinkToADevice is judged by the device behind the link. The last two rows
// fix the limit from both sides: one byte over is refused for its size, while a file of exactly
// the limit is read and fails as XML. The ASSERT_EQ in the Fifo row leaves only its lambda; the
// test itself goes on and then also fails on the error text.
INSTANTIATE_TEST_SUITE_P(
    Files, ParseFileTest,
    testing::Values(
        FileCase{"Missing", nullptr, nullptr, "cannot open the file: No such file or directory"},
        FileCase{"Folder", [](const auto& path) { std::filesystem::create_directory(path); },
                 nullptr, "not a regular file"},
        // Reading one would wait for a writer that never comes.
        FileCase{"Fifo", [](const auto& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
                 nullptr, "not a regular file"},
        // Reading one would never end.
        FileCase{"EndlessDevice", nullptr, "/dev/zero", "not a regular file"},
        FileCase{"LinkToADevice",
                 [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
                 nullptr, "not a regular file"},
        FileCase{"OverTheLimit", [](const auto& path) { MakeSized(path, kMostFileBytes + 1); },
                 nullptr, "the file is larger than 16777216 bytes"},
        // Read whole; its bytes are simply not XML.
        FileCase{"AtTheLimit", [](const auto& path) { MakeSized(path, kMostFileBytes); }, nullptr,
                 "not well-formed (invalid token) at line 1, column 2"}),
    [](const testing::TestParamInfo<FileCase>& info) { return info.param.name; });

} // namespace
