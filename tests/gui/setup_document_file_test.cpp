#include <gtest/gtest.h>

#include <QFile>

#include <climits>
#include <cmath>
#include <filesystem>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "ControllerRules.h"
#include "SetupDocument.h"
#include "setup_document_builders.h"
#include "temp_tree.h"

namespace {

// Leading white space is skipped, then one sign, then digits up to the first other character.
// "0x10" therefore stops at the x and gives 0, and "- 5" gives 0 because the digit must follow the
// sign directly. Values beyond an int are clamped to its limits.
TEST(SetupDocumentValues, ATextGivesTheIntegerAtItsStart) {
  const std::pair<const char*, int> cases[] = {
      {"3", 3},
      {"  12", 12},
      {"\t7 apples", 7},
      {"-3", -3},
      {"+4x", 4},
      {"abc", 0},
      {"", 0},
      {"0x10", 0},
      {"- 5", 0},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(SettingValueOfText(text), value) << '"' << text << '"';
  }
}

// The fraction is cut towards zero, so -2.7 gives -2 and not -3. Converting an out-of-range real
// or a NaN to int is undefined in C++, hence the clamped values and the 0.
TEST(SetupDocumentValues, ARealGivesItsIntegerPart) {
  const std::pair<double, int> cases[] = {
      {2.7, 2}, {-2.7, -2}, {0.0, 0}, {1e20, INT_MAX}, {-1e20, INT_MIN}, {std::nan(""), 0},
  };
  for (const auto& [real, value] : cases) {
    EXPECT_EQ(SettingValueOfReal(real), value) << real;
  }
}

struct EnableCase {
  const char* installed;
  const char* desired;
  int mode;
  bool enabled;
};

// In user mode the two version texts simply have to be equal, so a pair of "Unknown" or of empty
// texts enables the pane too.
TEST(SetupPaneEnable, UpToDateOrAnyModeButTheUsers) {
  const EnableCase cases[] = {
      {"1.1", "1.1", kRunModeUser, true},
      {"1.0", "1.1", kRunModeUser, false},
      {"Unknown", "1.1", kRunModeUser, false},
      {"Unknown", "Unknown", kRunModeUser, true},
      {"", "", kRunModeUser, true},
      {"1.0", "1.1", kRunModeEditable, true},
      {"Unknown", "1.1", kRunModeManufacturing, true},
      {"1.0", "Unknown", kRunModeDevelopment, true},
  };
  for (const EnableCase& c : cases) {
    EXPECT_EQ(SetupPaneEnabled(c.installed, c.desired, c.mode), c.enabled)
        << c.installed << " / " << c.desired << " in mode " << c.mode;
  }
}

// Without an attached converter the model number is ignored: model 1 then gives "untitled".
TEST(SetupDocumentName, NamesTheAttachedModel) {
  EXPECT_EQ(SetupDocumentName(true, 1), "QIVO-3G Setup");
  EXPECT_EQ(SetupDocumentName(true, 2), "KEMB Setup");
  EXPECT_EQ(SetupDocumentName(true, 0), "Unknown Setup");
  EXPECT_EQ(SetupDocumentName(false, 1), "untitled Setup");
}

SetupDocumentRead ReadDocument(const TempTree& files, const std::string& content) {
  return ReadSetupDocument(QFile::decodeName(files.write("setup.txt", content).c_str()));
}

// A document in the XML form and, converted, in the binary form.
std::vector<std::pair<const char*, std::string>> BothForms(const std::string& xml) {
  const std::string binary = Binary(xml);
  EXPECT_FALSE(binary.empty()) << xml;
  return {{"XML", xml}, {"binary", binary}};
}

const char* const kNotADocument = "Setup not applied: setup.txt is not a setup document";
const std::string kFormat = "Qivo-VideoInFormat";

TEST(SetupDocumentFile, ABinaryListThatHoldsItselfIsRefused) {
  TempTree files;
  // An array of one element, which is the array.
  const auto path = files.write("cycle.txt", BinaryList({std::string("\xA1\x00", 2)}));
  const SetupDocumentRead read = ReadSetupDocument(QFile::decodeName(path.c_str()));
  EXPECT_FALSE(read.presets);
  EXPECT_EQ(read.failure, "Setup not applied: cycle.txt is not a setup document");
}

TEST(SetupDocumentFile, ABinaryListWhoseCountRunsPastItsEndIsRefused) {
  TempTree files;
  // A dictionary that claims fifteen pairs and holds none.
  const auto path = files.write("short.txt", BinaryList({"\xDE"}));
  EXPECT_FALSE(ReadSetupDocument(QFile::decodeName(path.c_str())).presets);
}

TEST(SetupDocumentFile, AnEmptyBinaryDictionaryIsADocument) {
  TempTree files;
  const auto path = files.write("empty.txt", BinaryList({"\xD0"}));
  const SetupDocumentRead read = ReadSetupDocument(QFile::decodeName(path.c_str()));
  ASSERT_TRUE(read.presets);
  EXPECT_TRUE(read.presets->empty());
}

TEST(SetupDocumentFile, WrittenSettingsReadBack) {
  TempTree files;
  const QString path = QFile::decodeName((files.root() / "setup.txt").c_str());
  // An empty text returned by the write means success.
  ASSERT_EQ(WriteSetupDocument(path, {{"Qivo-VideoInFormat", 2}, {"Qivo-OutputCenterCut", 1}}), "");
  const SetupDocumentRead read = ReadSetupDocument(path);
  ASSERT_TRUE(read.presets);
  EXPECT_EQ(*read.presets, (SetupPresets{{"Qivo-VideoInFormat", 2}, {"Qivo-OutputCenterCut", 1}}));
}

// A dictionary of one key, the object `key`, whose value is the integer 1.
std::string OneKeyBinary(const std::string& key) {
  return BinaryList({"\xD1\x01\x02", key, "\x10\x01"});
}

const std::string kUtf16 = "\x62"; // a UTF-16 string of two characters
const std::string kAscii = "\x53"; // an ASCII string of three

// Counts of 8 bytes, far beyond the file, and far enough that their bytes
// would not fit a signed 64-bit number.
TEST(SetupDocumentFile, AnObjectWhoseCountRunsFarPastTheFileIsRefused) {
  TempTree files;
  const std::string huge = "\x13" + BigEndian(std::uint64_t{1} << 62, 8);
  const std::pair<const char*, std::string> cases[] = {
      {"a UTF-16 key", OneKeyBinary("\x6F" + huge)},
      {"an ASCII key", OneKeyBinary("\x5F" + huge)},
      {"data", BinaryList({"\xD1\x01\x02", "\x51k", "\x4F" + huge})},
      {"an array", BinaryList({"\xD1\x01\x02", "\x51k", "\xAF" + huge})},
      {"a dictionary", BinaryList({"\xD1\x01\x02", "\x51k", "\xDF" + huge})},
  };
  for (const auto& [name, content] : cases) {
    const SetupDocumentRead read = ReadDocument(files, content);
    EXPECT_FALSE(read.presets) << name;
    EXPECT_EQ(read.failure.toStdString(), kNotADocument) << name;
  }
}

// A key with a zero character, in either form and at any depth: libplist
// cuts an ASCII one and aborts on a UTF-16 one.
TEST(SetupDocumentFile, AKeyWithAZeroCharacterIsRefused) {
  TempTree files;
  const std::pair<const char*, std::string> cases[] = {
      {"UTF-16, zero last", OneKeyBinary(kUtf16 + std::string("\0a\0\0", 4))},
      {"UTF-16, zero first", OneKeyBinary(kUtf16 + std::string("\0\0\0a", 4))},
      {"ASCII", OneKeyBinary(kAscii + std::string("a\0b", 3))},
      {"UTF-16, in a dictionary inside",
       BinaryList({"\xD1\x01\x02", "\x51k", "\xD1\x03\x04", kUtf16 + std::string("\0a\0\0", 4),
                   "\x10\x01"})},
      {"ASCII, met first as a value",
       BinaryList({"\xD2\x01\x02\x03\x04", AsciiObject("a"), AsciiObject("b"),
                   kAscii + std::string("a\0b", 3), "\xD1\x03\x05", "\x10\x01"})},
      {"XML, a character reference", Dict(Entry("a&#0;", "<integer>1</integer>"))},
      {"XML, in a dictionary inside",
       Dict(Entry("k", "<dict>" + Entry("a&#x0;", "<integer>1</integer>") + "</dict>"))},
      {"XML, a raw zero byte",
       Dict(Entry(kFormat + std::string("\0junk", 5), "<integer>1</integer>"))},
  };
  EXPECT_EQ(cases[0].second.size(), 53u);
  for (const auto& [name, content] : cases) {
    const SetupDocumentRead read = ReadDocument(files, content);
    EXPECT_FALSE(read.presets) << name;
    EXPECT_EQ(read.failure.toStdString(), kNotADocument) << name;
  }
}

// No writer of the binary form lays two objects over the same bytes, or an
// object over the header, the offset table or the trailer; read as libplist
// reads them, such objects change under its feet when a 16-byte integer is
// narrowed for it.
TEST(SetupDocumentFile, ABinaryListWhoseObjectsShareBytesIsRefused) {
  TempTree files;
  const std::pair<const char*, std::string> cases[] = {
      {"a key inside a 16-byte integer", KeyInsideAWideInteger()},
      {"an array inside a 16-byte integer", ArrayInsideAWideInteger(20)},
      {"two objects at one offset", BinaryListAt("\xD2\x01\x04\x02\x03"
                                                 "\x51"
                                                 "a\x10\x01\x51"
                                                 "b",
                                                 {8, 13, 15, 15, 17})},
      {"an integer whose byte is the offset table's first", BinaryListAt("\xD1\x01\x02\x51"
                                                                         "a\x10",
                                                                         {8, 11, 13})},
      {"a key in the header", BinaryListAt("\xD1\x01\x02\x10\x01", {8, 0, 11})},
  };
  EXPECT_EQ(cases[0].second.size(), 64u);
  for (const auto& [name, content] : cases) {
    const SetupDocumentRead read = ReadDocument(files, content);
    EXPECT_FALSE(read.presets) << name;
    EXPECT_EQ(read.failure.toStdString(), kNotADocument) << name;
  }
}

TEST(SetupDocumentFile, AUtf16KeyIsRead) {
  TempTree files;
  const SetupDocumentRead read =
      ReadDocument(files, OneKeyBinary(kUtf16 + std::string("\0a\0b", 4)));
  ASSERT_TRUE(read.presets);
  EXPECT_EQ(*read.presets, (SetupPresets{{"ab", 1}}));
}

TEST(SetupDocumentFile, ADocumentOfUpTo64KiBIsRead) {
  TempTree files;
  const std::string entries = Entry(kFormat, "<integer>2</integer>") + Entry("Padding", "<string>");
  const std::string frame = Dict(entries + "</string>");
  const std::string padding(65536 - frame.size(), 'x');
  const std::string document = Dict(entries + padding + "</string>");
  ASSERT_EQ(document.size(), 65536u);
  const SetupDocumentRead read = ReadDocument(files, document);
  ASSERT_TRUE(read.presets) << read.failure.toStdString();
  EXPECT_EQ(read.presets->at(kFormat), 2);

  const SetupDocumentRead larger = ReadDocument(files, Dict(entries + padding + "x</string>"));
  EXPECT_FALSE(larger.presets);
  EXPECT_EQ(larger.failure.toStdString(),
            "Setup not applied: setup.txt is too large to be a setup document");
}

// A way of writing nested containers: each opened by `open` and closed by
// `close`, the innermost holding `inner`, after the prologue `prologue`.
struct Nesting {
  const char* name;
  const char* open;
  const char* close;
  const char* inner;
  const char* prologue;
};

// A setting, and beside it containers nested `depth` deep, the top
// dictionary counted.
std::string Nested(const Nesting& way, int depth) {
  std::string deep;
  for (int level = 1; level < depth; ++level) {
    deep += way.open;
  }
  deep += way.inner;
  for (int level = 1; level < depth; ++level) {
    deep += way.close;
  }
  return PlistXml("<dict>" + Entry(kFormat, "<integer>2</integer>") + Entry("Deep", deep) +
                      "</dict>",
                  way.prologue);
}

// Closing tags where no element ends, and an opening tag that looks
// self-closing, must not hide a level.
const Nesting kNestings[] = {
    {"Arrays", "<array>", "</array>", "<integer>1</integer>", ""},
    {"ArraysEmptyInnermost", "<array>", "</array>", "", ""},
    {"Dictionaries", "<dict><key>k</key>", "</dict>", "<integer>1</integer>", ""},
    {"ClosingTagsInComments", "<array><!-- </array> -->", "</array>", "", ""},
    {"ClosingTagsInProcessingInstructions", "<array><?note </array>?>", "</array>", "", ""},
    {"ClosingTagsInTheDoctype", "<array>", "</array>", "",
     "<!DOCTYPE plist [<!ENTITY closing \"</array></array></array></array></array></array>"
     "</array></array></array></array></array></array></array></array>\">]>\n"},
    {"SelfClosingLookalikes", "<array note=\"/>\">", "</array>", "", ""},
};

TEST(SetupDocumentFile, ContainersNestEightDeepInEitherForm) {
  TempTree files;
  for (const Nesting& way : kNestings) {
    for (const auto& [form, document] : BothForms(Nested(way, 8))) {
      const SetupDocumentRead read = ReadDocument(files, document);
      EXPECT_EQ(read.presets.value_or(SetupPresets())[kFormat], 2) << way.name << ", " << form;
    }
    for (const auto& [form, document] : BothForms(Nested(way, 9))) {
      const SetupDocumentRead read = ReadDocument(files, document);
      EXPECT_FALSE(read.presets) << way.name << ", " << form;
      EXPECT_EQ(read.failure.toStdString(), kNotADocument) << way.name << ", " << form;
    }
  }
}

// A binary document whose container of four levels, under "a", is also
// held at the end of a chain of `chain` arrays under "b": measured once, up
// high, it still counts where it is held deep.
std::string SharedDeepBelowAChain(int chain) {
  std::vector<std::string> objects{"\xD3\x01\x02\x03\x04\x05\x09",
                                   AsciiObject(kFormat),
                                   AsciiObject("a"),
                                   AsciiObject("b"),
                                   "\x10\x02",
                                   "\xA1\x06",
                                   "\xA1\x07",
                                   "\xA1\x08",
                                   "\xA0"};
  for (int link = 1; link < chain; ++link) {
    objects.push_back(ArrayObject({objects.size() + 1}, 1));
  }
  objects.push_back("\xA1\x05");
  return BinaryList(objects);
}

TEST(SetupDocumentFile, AContainerHeldTwiceNestsAsDeepAsItsDeeperPlace) {
  TempTree files;
  const SetupDocumentRead within = ReadDocument(files, SharedDeepBelowAChain(3));
  EXPECT_EQ(within.presets.value_or(SetupPresets())[kFormat], 2) << within.failure.toStdString();
  const SetupDocumentRead deeper = ReadDocument(files, SharedDeepBelowAChain(4));
  EXPECT_FALSE(deeper.presets);
  EXPECT_EQ(deeper.failure.toStdString(), kNotADocument);
}

// The deepest nesting that fits in 64 KiB: arrays, each holding the next.
std::string DeepestXml() {
  const std::string frame = PlistXml("<dict>" + Entry("Deep", "") + "</dict>");
  const std::size_t levels = (65536 - frame.size()) / std::string("<array></array>").size();
  std::string deep;
  for (std::size_t level = 0; level < levels; ++level) {
    deep += "<array>";
  }
  for (std::size_t level = 0; level < levels; ++level) {
    deep += "</array>";
  }
  return PlistXml("<dict>" + Entry("Deep", deep) + "</dict>");
}

std::string DeepestBinary() {
  // A dictionary, its key "Deep", and arrays of two bytes' reference each
  // to the next, the last one empty; offsets of two bytes.
  std::vector<std::string> objects{"\xD1" + BigEndian(1, 2) + BigEndian(2, 2),
                                   std::string("\x54") + "Deep"};
  const std::size_t frame = 8 + (5 + 2) + (5 + 2) + (1 + 2) + 32;
  const std::size_t arrays = (65536 - frame) / (3 + 2);
  for (std::size_t array = 0; array < arrays; ++array) {
    objects.push_back(ArrayObject({objects.size() + 1}, 2));
  }
  objects.push_back("\xA0");
  return BinaryList(objects, 2);
}

// Reads on a thread whose stack a reader that recursed once a level would
// overrun: reading either deepest document takes less than 16 KiB of it,
// building or freeing a tree of it by recursion more than 128 KiB.
SetupDocumentRead ReadOnASmallStack(const QString& path) {
  struct Job {
    QString path;
    SetupDocumentRead read;
  } job{path, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        Job& job = *static_cast<Job*>(data);
        job.read = ReadSetupDocument(job.path);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(started, 0);
  if (started == 0) {
    pthread_join(thread, nullptr);
  }
  return job.read;
}

TEST(SetupDocumentFile, TheDeepestDocumentsThatFitAreRefusedOnASmallStack) {
  TempTree files;
  for (const std::string& deepest : {DeepestXml(), DeepestBinary()}) {
    EXPECT_GT(deepest.size(), 65536u - 16);
    ASSERT_LE(deepest.size(), 65536u);
    const SetupDocumentRead read =
        ReadOnASmallStack(QFile::decodeName(files.write("setup.txt", deepest).c_str()));
    EXPECT_FALSE(read.presets);
    EXPECT_EQ(read.failure.toStdString(), kNotADocument);
  }
}

TEST(SetupDocumentValues, ANumberBeyondTheIntRangeReadsAsItsNearestEnd) {
  TempTree files;
  const std::pair<const char*, int> numbers[] = {
      {"<integer>0</integer>", 0},
      {"<integer>-1</integer>", -1},
      {"<integer>2147483647</integer>", INT_MAX},
      {"<integer>2147483648</integer>", INT_MAX},
      {"<integer>-2147483648</integer>", INT_MIN},
      {"<integer>-2147483649</integer>", INT_MIN},
      {"<integer>4294967295</integer>", INT_MAX},
      {"<integer>9223372036854775807</integer>", INT_MAX},
      {"<integer>9223372036854775808</integer>", INT_MAX},
      {"<integer>18446744073709551615</integer>", INT_MAX},
      {"<integer>-9223372036854775808</integer>", INT_MIN},
      {"<real>2.7</real>", 2},
      {"<real>-2.7</real>", -2},
      {"<real>2147483648.0</real>", INT_MAX},
      {"<real>-2147483649.0</real>", INT_MIN},
      {"<real>1.8446744073709552e19</real>", INT_MAX},
      {"<real>-1e20</real>", INT_MIN},
  };
  for (const auto& [number, value] : numbers) {
    for (const auto& [form, document] : BothForms(Dict(Entry("v", number)))) {
      const SetupDocumentRead read = ReadDocument(files, document);
      EXPECT_EQ(read.presets.value_or(SetupPresets{{"v", 0}})["v"], value)
          << number << ", " << form;
    }
  }
}

struct IntegerCase {
  const char* text;
  // The same number as a 16-byte integer of the binary form.
  std::uint64_t high;
  std::uint64_t low;
  int value;
};

constexpr std::uint64_t kOnes = ~std::uint64_t{0};

// Integer text is decimal, and an integer of either form beyond the int
// range, however far, reads as the range's nearest end.
TEST(SetupDocumentValues, AnIntegerReadsAsItsDecimalValueInTheIntRangeInEitherForm) {
  TempTree files;
  const IntegerCase cases[] = {
      {"5", 0, 5, 5},
      {"010", 0, 10, 10},
      {" -5", kOnes, static_cast<std::uint64_t>(-5), -5},
      {"-1", kOnes, kOnes, -1},
      {"2147483648", 0, 2147483648u, INT_MAX},
      {"-2147483648", kOnes, static_cast<std::uint64_t>(-2147483648LL), INT_MIN},
      {"18446744073709551615", 0, kOnes, INT_MAX},
      {"18446744073709551619", 1, 3, INT_MAX},
      {"-9223372036854775809", kOnes, kOnes >> 1, INT_MIN},
      {"-18446744073709551614", kOnes, 2, INT_MIN},
      {"170141183460469231731687303715884105727", kOnes >> 1, kOnes, INT_MAX},
      {"-170141183460469231731687303715884105728", ~(kOnes >> 1), 0, INT_MIN},
  };
  for (const IntegerCase& c : cases) {
    const std::pair<const char*, std::string> forms[] = {
        {"XML", Dict(Entry("v", std::string("<integer>") + c.text + "</integer>"))},
        {"binary", BinaryList({"\xD1\x01\x02", "\x51v", WideIntegerObject(c.high, c.low)})},
    };
    for (const auto& [form, document] : forms) {
      const SetupDocumentRead read = ReadDocument(files, document);
      EXPECT_EQ(read.presets.value_or(SetupPresets{{"v", 0}})["v"], c.value)
          << '"' << c.text << "\", " << form;
    }
  }
}

struct IntegerTextCase {
  const char* element;
  const char* text;
  std::optional<int> value;
};

// Integer text is an optional sign and decimal digits, white space around
// them allowed; any other gives no value, however a reader of another base
// or of reals would take it. A string still gives the number at its start.
TEST(SetupDocumentValues, IntegerTextThatIsNoDecimalNumberGivesNoValue) {
  TempTree files;
  const IntegerTextCase cases[] = {
      {"integer", "7", 7},
      {"integer", " 7 ", 7},
      {"integer", "\n\t7\n", 7},
      {"integer", "+3", 3},
      {"integer", "-0", 0},
      {"integer", "-12", -12},
      {"integer", "99999999999", INT_MAX},
      {"integer", "0x10", std::nullopt},
      {"integer", "1e3", std::nullopt},
      {"integer", "5 6", std::nullopt},
      {"integer", "", std::nullopt},
      {"integer", "  ", std::nullopt},
      {"integer", "1.0", std::nullopt},
      {"integer", "\xD9\xA3", std::nullopt}, // an Arabic-Indic three
      {"integer",
       "\xC2\xA0"
       "7",
       std::nullopt}, // after a no-break space
      {"integer", "+", std::nullopt},
      {"integer", "-", std::nullopt},
      {"integer", "+-3", std::nullopt},
      {"integer", "- 5", std::nullopt},
      {"integer", "3-", std::nullopt},
      {"integer", "7 apples", std::nullopt},
      {"integer", "1,000", std::nullopt},
      {"string", "3", 3},
      {"string", " 7 ", 7},
      {"string", "0x10", 0},
      {"string", "1e3", 1},
      {"string", "", 0},
  };
  for (const IntegerTextCase& c : cases) {
    const std::string element = c.element;
    const std::string value = "<" + element + ">" + c.text + "</" + element + ">";
    if (element == "integer") {
      EXPECT_EQ(SettingValueOfIntegerText(c.text), c.value) << '"' << c.text << '"';
    }
    const SetupDocumentRead read = ReadDocument(files, Dict(Entry("v", value)));
    ASSERT_TRUE(read.presets) << value;
    ASSERT_EQ(read.presets->count("v"), 1u) << value;
    EXPECT_EQ(read.presets->at("v"), c.value) << value;
  }
}

std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int time = 0; time < times; ++time) {
    repeated += text;
  }
  return repeated;
}

std::string ManyKeys(int keys) {
  std::string entries = Entry(kFormat, "<integer>2</integer>");
  for (int key = 0; key < keys; ++key) {
    entries += Entry(Numbered("K", key), "<true/>");
  }
  return Dict(entries);
}

// A setting, `items` truth values in an array and, when `padding` is given, a
// string of that many bytes. libplist's binary form holds one object of
// each, which the array references as often as the XML form writes it.
std::string LongArray(int items, std::optional<std::size_t> padding = std::nullopt) {
  const std::string pad =
      padding ? Entry("Pad", "<string>" + std::string(*padding, 'x') + "</string>") : "";
  return Dict(Entry(kFormat, "<integer>2</integer>") +
              Entry("Items", "<array>" + Repeated("<true/>", items) + "</array>") + pad);
}

// The most truth values whose tree stays within the bound, and the padding
// that fills it: beside them the top dictionary, three keys of 26 bytes
// together, the setting, the array and the padding string.
constexpr qint64 kArrayFrameNodes = 7;
constexpr qint64 kArrayFrameText = 26;
constexpr int kMostItems = static_cast<int>(
    (kMaxSetupDocumentTreeBytes - kArrayFrameText) / kSetupDocumentNodeBytes - kArrayFrameNodes);
constexpr std::size_t kFillingPadding = kMaxSetupDocumentTreeBytes - kArrayFrameText -
                                        (kArrayFrameNodes + kMostItems) * kSetupDocumentNodeBytes;

// What the XML form takes, the binary one takes, however few bytes it needs
// for it, and the other way round.
TEST(SetupDocumentFile, EitherFormOfADocumentIsReadOrRefusedAlike) {
  TempTree files;
  const std::tuple<const char*, std::string, bool> cases[] = {
      {"a dictionary of 2101 keys", ManyKeys(2101), true},
      {"an array of 5000 items", LongArray(5000), true},
      {"a tree at the bound", LongArray(kMostItems, kFillingPadding), true},
      {"a tree a byte over it", LongArray(kMostItems, kFillingPadding + 1), false},
  };
  for (const auto& [name, xml, read] : cases) {
    ASSERT_LE(xml.size(), 65536u) << name;
    for (const auto& [form, document] : BothForms(xml)) {
      const SetupDocumentRead result = ReadDocument(files, document);
      EXPECT_EQ(result.presets.has_value(), read) << name << ", " << form;
      if (read) {
        EXPECT_EQ(result.presets.value_or(SetupPresets())[kFormat], 2) << name << ", " << form;
      } else {
        EXPECT_EQ(result.failure.toStdString(), kNotADocument) << name << ", " << form;
      }
    }
  }
}

// Objects of the binary form that a document shares, laid out from the
// index `base` on, the first the top one; and the bytes of their tree with
// every reference expanded.
struct SharedShape {
  const char* name;
  std::vector<std::string> (*objects)(std::uint64_t base);
  qint64 expandedBytes;
};

constexpr qint64 kNode = kSetupDocumentNodeBytes;

std::vector<std::string> StringSharedAsValues(std::uint64_t base) {
  return {ArrayObject(std::vector<std::uint64_t>(34, base + 1), 2),
          AsciiObject(std::string(30000, 'v'))};
}

std::vector<std::string> StringSharedAsKeys(std::uint64_t base) {
  std::vector<std::uint64_t> dictionaries;
  for (std::uint64_t at = 1; at <= 34; ++at) {
    dictionaries.push_back(base + at);
  }
  std::vector<std::string> objects{ArrayObject(dictionaries, 2)};
  for (std::uint64_t at = 1; at <= 34; ++at) {
    objects.push_back(DictObject({base + 35}, {base + 36}, 2));
  }
  objects.push_back(AsciiObject(std::string(30000, 'k')));
  objects.push_back("\x10\x01");
  return objects;
}

std::vector<std::string> ArraySharedInAnArray(std::uint64_t base) {
  return {ArrayObject(std::vector<std::uint64_t>(64, base + 1), 2),
          ArrayObject(std::vector<std::uint64_t>(64, base + 2), 2),
          AsciiObject(std::string(120, 't'))};
}

const SharedShape kSharedShapes[] = {
    {"a string shared as values", StringSharedAsValues, kNode + 34 * (kNode + 30000)},
    {"a string shared as keys", StringSharedAsKeys, kNode + 34 * (3 * kNode + 30000)},
    {"an array shared in an array", ArraySharedInAnArray,
     kNode + 64 * (kNode + 64 * (kNode + 120))},
};

// A setting, `shape` under "S", and under "P" the string that pads the tree
// with every reference expanded to `extra` bytes beyond the bound. Beside
// the shape: the top dictionary, three keys of 20 bytes together, the
// setting and the padding.
std::string ExpandedPast(const SharedShape& shape, qint64 extra) {
  const qint64 padding = kMaxSetupDocumentTreeBytes + extra - 6 * kNode - 20 - shape.expandedBytes;
  std::vector<std::string> objects{
      DictObject({1, 2, 3}, {4, 5, 6}, 2),
      AsciiObject(kFormat),
      AsciiObject("P"),
      AsciiObject("S"),
      "\x10\x02",
      AsciiObject(std::string(static_cast<std::size_t>(padding), 'p'))};
  for (std::string& object : shape.objects(objects.size())) {
    objects.push_back(std::move(object));
  }
  return BinaryList(objects, 2);
}

TEST(SetupDocumentFile, SharedObjectsCountWhereverTheyAreReferenced) {
  TempTree files;
  for (const SharedShape& shape : kSharedShapes) {
    const std::string within = ExpandedPast(shape, 0);
    ASSERT_LE(within.size(), 65536u) << shape.name;
    const SetupDocumentRead read = ReadDocument(files, within);
    EXPECT_EQ(read.presets.value_or(SetupPresets())[kFormat], 2) << shape.name;
    const SetupDocumentRead over = ReadDocument(files, ExpandedPast(shape, 1));
    EXPECT_FALSE(over.presets) << shape.name;
    EXPECT_EQ(over.failure.toStdString(), kNotADocument) << shape.name;
  }
}

// Entities of a document's own, `b` of 100 kB: one in text is refused, as
// libplist refused it; in an attribute value, which says nothing, they
// expand, up to the bound.
const std::string kLaughs = "<!DOCTYPE plist [<!ENTITY a \"" + std::string(1000, 'x') +
                            "\"><!ENTITY b \"" + Repeated("&a;", 100) + "\">]>\n";

TEST(SetupDocumentFile, AnXmlDocumentIsWellFormedAndStandsOnItsOwnText) {
  TempTree files;
  const std::pair<const char*, std::string> cases[] = {
      {"a raw '<' in an attribute", Dict(Entry(kFormat, "<integer>2</integer>") +
                                         Entry("k", "<array note=\"</array>\"></array>"))},
      {"a key without its value", Dict(Entry(kFormat, "<integer>2</integer>") + "<key>k</key>")},
      {"an entity of its own in text",
       PlistXml("<dict>" + Entry(kFormat, "<integer>&two;</integer>") + "</dict>",
                "<!DOCTYPE plist [<!ENTITY two \"2\">]>\n")},
      {"an external entity in text",
       PlistXml("<dict>" + Entry(kFormat, "<string>&file;</string>") + "</dict>",
                "<!DOCTYPE plist [<!ENTITY file SYSTEM \"/etc/hostname\">]>\n")},
      // After 40 kB of text, as a large document may expand its entities
      // further than a small one before expat's own guard stops it.
      {"entities past the bound in an attribute",
       PlistXml("<dict note=\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">" +
                    Entry(kFormat, "<integer>2</integer>") + "</dict>",
                kLaughs + "<!--" + std::string(40000, 'x') + "-->\n")},
  };
  for (const auto& [name, content] : cases) {
    const SetupDocumentRead read = ReadDocument(files, content);
    EXPECT_FALSE(read.presets) << name;
    EXPECT_EQ(read.failure.toStdString(), kNotADocument) << name;
  }
  const SetupDocumentRead within = ReadDocument(
      files, PlistXml("<dict note=\"&b;\">" + Entry(kFormat, "<integer>2</integer>") + "</dict>",
                      kLaughs));
  EXPECT_EQ(within.presets.value_or(SetupPresets())[kFormat], 2) << within.failure.toStdString();
}

// Makes a node of one kind in `folder`; gives its path, or an empty one.
using NodeMaker = std::filesystem::path (*)(const std::filesystem::path& folder);

std::filesystem::path MakeFifo(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "fifo.txt";
  return mkfifo(path.c_str(), 0600) == 0 ? path : std::filesystem::path();
}

std::filesystem::path MakeSocket(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "socket.txt";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
  const int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound =
      socketFd >= 0 && bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (socketFd >= 0) {
    close(socketFd);
  }
  return bound ? path : std::filesystem::path();
}

std::filesystem::path MakeFolder(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "folder.txt";
  return std::filesystem::create_directory(path) ? path : std::filesystem::path();
}

// The null device's twin; where this user may not make one, the null device
// itself, which such a user cannot replace either.
std::filesystem::path MakeCharacterDevice(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "null.txt";
  if (mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    return path;
  }
  return errno == EPERM ? std::filesystem::path("/dev/null") : std::filesystem::path();
}

struct NodeKind {
  mode_t type;
  dev_t device;
};

NodeKind KindOf(const std::filesystem::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    return {0, 0};
  }
  return {static_cast<mode_t>(status.st_mode & S_IFMT), status.st_rdev};
}

TEST(SetupDocumentFile, ASaveOntoWhatIsNotARegularFileIsRefusedAndLeavesIt) {
  const std::pair<const char*, NodeMaker> cases[] = {
      {"FIFO", MakeFifo},
      {"socket", MakeSocket},
      {"folder", MakeFolder},
      {"character device", MakeCharacterDevice},
  };
  for (const auto& [name, make] : cases) {
    TempTree files;
    const std::filesystem::path path = make(files.root());
    ASSERT_FALSE(path.empty()) << name << ": " << std::strerror(errno);
    const NodeKind before = KindOf(path);
    const QString failure = WriteSetupDocument(QFile::decodeName(path.c_str()), {{kFormat, 1}});
    EXPECT_EQ(failure.toStdString(),
              "Setup not saved: " + path.filename().string() + " is not a regular file")
        << name;
    const NodeKind after = KindOf(path);
    EXPECT_EQ(after.type, before.type) << name;
    EXPECT_EQ(after.device, before.device) << name;
  }
}

TEST(SetupDocumentFile, ASaveThroughALinkToAFileWritesTheFile) {
  TempTree files;
  const std::filesystem::path file = files.write("studio.txt", "");
  const std::filesystem::path link = files.root() / "link.txt";
  std::filesystem::create_symlink(file, link);
  ASSERT_EQ(WriteSetupDocument(QFile::decodeName(link.c_str()), {{kFormat, 1}}), "");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  const SetupDocumentRead read = ReadSetupDocument(QFile::decodeName(file.c_str()));
  ASSERT_TRUE(read.presets);
  EXPECT_EQ(*read.presets, (SetupPresets{{kFormat, 1}}));
}

} // namespace
