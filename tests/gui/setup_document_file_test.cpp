#include <gtest/gtest.h>

#include <QFile>

#include <climits>
#include <cmath>
#include <string>

#include "ControllerRules.h"
#include "SetupDocument.h"
#include "setup_document_builders.h"
#include "temp_tree.h"

namespace {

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

TEST(SetupDocumentName, NamesTheAttachedModel) {
  EXPECT_EQ(SetupDocumentName(true, 1), "QIVO-3G Setup");
  EXPECT_EQ(SetupDocumentName(true, 2), "KEMB Setup");
  EXPECT_EQ(SetupDocumentName(true, 0), "Unknown Setup");
  EXPECT_EQ(SetupDocumentName(false, 1), "untitled Setup");
}

SetupDocumentRead ReadDocument(const TempTree& files, const std::string& content) {
  return ReadSetupDocument(QFile::decodeName(files.write("setup.txt", content).c_str()));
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
  ASSERT_EQ(WriteSetupDocument(path, {{"Qivo-VideoInFormat", 2}, {"Qivo-OutputCenterCut", 1}}), "");
  const SetupDocumentRead read = ReadSetupDocument(path);
  ASSERT_TRUE(read.presets);
  EXPECT_EQ(*read.presets, (SetupPresets{{"Qivo-VideoInFormat", 2}, {"Qivo-OutputCenterCut", 1}}));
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

} // namespace
