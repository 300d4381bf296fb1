/*
 * Checks the setup document rules without a window or a converter: turning texts and reals into
 * setting values, deciding whether the setup pane is enabled, naming documents, and reading and
 * writing files. The file tests build small documents in a temporary folder, some of them byte by
 * byte in the binary property list format, to reach malformed shapes. A read gives either presets
 * or a failure text, and an empty dictionary counts as presets.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <climits>
#include <cmath>
#include <string>

#include "ControllerRules.h"
#include "SetupDocument.h"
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

// A binary property list of one object at offset 8 followed by its offset
// table and the trailer.
std::string OneObjectBinary(const std::string& object) {
  std::string bytes = "bplist00" + object;
  // Taken before the table is appended, since the table starts where the object ends. For a
  // two-byte object that is 8 + 2 = 10. The value is stored in one byte, so the object must stay
  // short.
  const char tableOffset = static_cast<char>(bytes.size());
  bytes.push_back(8);
  // The trailer is 32 bytes: six unused here, two sizes, then three big-endian 64-bit numbers,
  // each written as seven zeros and a low byte or as eight zeros.
  bytes.append(6, '\0');
  bytes.push_back(1); // offset size
  bytes.push_back(1); // reference size
  bytes.append(7, '\0');
  bytes.push_back(1);    // one object
  bytes.append(8, '\0'); // the top object is object 0
  bytes.append(7, '\0');
  bytes.push_back(tableOffset);
  return bytes;
}

// 0xA1 marks an array of one element and the 0x00 after it refers to object 0, the array itself.
// The length 2 is passed because the literal contains a zero byte.
TEST(SetupDocumentFile, ABinaryListThatHoldsItselfIsRefused) {
  TempTree files;
  // An array of one element, which is the array.
  const auto path = files.write("cycle.txt", OneObjectBinary(std::string("\xA1\x00", 2)));
  const SetupDocumentRead read = ReadSetupDocument(QFile::decodeName(path.c_str()));
  EXPECT_FALSE(read.presets);
  EXPECT_EQ(read.failure, "Setup not applied: cycle.txt is not a setup document");
}

// The low half of 0xDE is the count, 14. That calls for 28 one-byte references, which could come
// only from the offset table and the trailer.
TEST(SetupDocumentFile, ABinaryListWhoseCountRunsPastItsEndIsRefused) {
  TempTree files;
  // A dictionary that claims fifteen pairs and holds none.
  const auto path = files.write("short.txt", OneObjectBinary("\xDE"));
  EXPECT_FALSE(ReadSetupDocument(QFile::decodeName(path.c_str())).presets);
}

TEST(SetupDocumentFile, AnEmptyBinaryDictionaryIsADocument) {
  TempTree files;
  const auto path = files.write("empty.txt", OneObjectBinary("\xD0"));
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

} // namespace
