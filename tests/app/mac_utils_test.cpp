/*
 * Checks the two text conversions between 32-bit wide strings and UTF-16 platform strings, and the
 * choice of the resources folder. One table of text pairs drives both directions, so a new row is
 * tested both ways. Single tests add what a pair can't show: the character count, a null inside
 * platform text and an absent optional. The resources test makes and removes a real folder next to
 * the one that holds the test program.
 */
#include "MacUtils.h"

#include <filesystem>

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "printers.h"

namespace {

struct ConversionCase {
  const char* name;
  std::wstring wide;
  QString platform;
};

void PrintTo(const ConversionCase& row, std::ostream* out) {
  *out << row.name;
}

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, WideToPlatform) {
  EXPECT_EQ(GetNSString(GetParam().wide), GetParam().platform);
}

TEST_P(ConversionTest, PlatformToWide) {
  // Cuts the row's text at its first null: the five characters of StopsAtNull become "ab", since a
  // conversion ends there and can't give the rest back.
  const std::wstring expected(GetParam().wide.c_str());
  EXPECT_EQ(GetWideChar(GetParam().platform), expected);
}

// Characters beyond the Basic Multilingual Plane are one 32-bit character on
// the engine's side and a surrogate pair on the platform's.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConversionTest,
    testing::Values(ConversionCase{"Empty", L"", QString()},
                    ConversionCase{"Ascii", L"KEMB", "KEMB"},
                    ConversionCase{"Latin", L"D\u00e9codeur", QString::fromUtf16(u"D\u00e9codeur")},
                    ConversionCase{"BeyondBmp", L"\U0001F600x", QString::fromUtf16(u"\U0001F600x")},
                    ConversionCase{"StopsAtNull", std::wstring(L"ab\0cd", 5), "ab"}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

TEST(ConversionTest, BeyondBmpIsOneWideCharacter) {
  EXPECT_EQ(GetWideChar(QString::fromUtf16(u"\U0001F600")).size(), 1U);
}

TEST(ConversionTest, PlatformTextStopsAtNull) {
  const QString withNull = QString("ab") + QChar(u'\0') + "cd";
  EXPECT_EQ(GetWideChar(withNull), L"ab");
}

TEST(ConversionTest, AbsentOptionalTextIsEmpty) {
  EXPECT_EQ(GetWideChar(std::optional<QString>()), L"");
  EXPECT_EQ(GetWideChar(std::optional<QString>("")), L"");
  EXPECT_EQ(GetWideChar(std::optional<QString>("x")), L"x");
}

QString ExecutableFolder() {
  return QFile::decodeName(std::filesystem::read_symlink("/proc/self/exe").parent_path().c_str());
}

// One test for both layouts: the installed folder it makes would change the
// answer for any other test running beside it.
TEST(ResourcesPathTest, InstallTreeBeforeBuildTree) {
  const QString folder = ExecutableFolder();
  const QString share = QDir::cleanPath(folder + "/../share");
  // The clean-up below deletes this whole folder, so one that was already there must stop the test
  // first.
  ASSERT_FALSE(QDir(share).exists());
  EXPECT_EQ(ResourcesPath(), folder + "/resources");
  ASSERT_TRUE(QDir().mkpath(share + "/setwell/resources"));
  // Held in a variable so that the folder is gone before the answer is judged.
  const QString installed = ResourcesPath();
  ASSERT_TRUE(QDir(share).removeRecursively());
  EXPECT_EQ(installed, share + "/setwell/resources");
}

} // namespace
