/*
 * Checks how CVersion reads text and bytes, shows itself and compares, and how module and
 * interface names map to identifiers. The text and display cases are tables fed to parameterised
 * tests, so each row runs as a test of its own and a PrintTo overload labels it on failure. The
 * other tests build their values in place. Between them they fix the edge rules: numbers cut to 8
 * bits, two values that count as not set, and lookups that accept exact names only.
 */
#include <gtest/gtest.h>

#include "module_type.h"

namespace {

// The expected numbers are what is left after SetVersion cuts each one to 8 bits, so they lie
// between 0 and 255 whatever the text says.
struct VersionTextCase {
  const wchar_t* text;
  int major;
  int minor;
};

// GoogleTest finds this through the namespace of the row type, so it has to stay beside the
// struct. Without it a failing row would be shown as raw bytes.
void PrintTo(const VersionTextCase& row, std::ostream* out) {
  *out << testing::PrintToString(row.text);
}

class SetVersionText : public testing::TestWithParam<VersionTextCase> {};

TEST_P(SetVersionText, GivesTheScannedNumbersOrNothing) {
  const VersionTextCase& c = GetParam();
  // No row expects 9, so a SetVersion that left the object alone on unreadable text would fail the
  // rows that expect 0 and 0.
  CVersion version(9, 9);
  version.SetVersion(std::wstring(c.text));
  EXPECT_EQ(version.GetMajorVersion(), c.major) << "text: \"" << testing::PrintToString(c.text);
  EXPECT_EQ(version.GetMinorVersion(), c.minor);
}

// Each number keeps its low 8 bits: 300 - 256 gives 44, -1 gives 255, and 4294967297, which is
// 2^32 + 1, gives 1. If either number can't be read both become 0, as with "7" and "1.a". White
// space may come before a number but not before the dot, and a no-break space does not count as
// white space. Text after the second number is ignored.
INSTANTIATE_TEST_SUITE_P(
    Texts, SetVersionText,
    testing::Values(VersionTextCase{L"1.2", 1, 2}, VersionTextCase{L"10.0", 10, 0},
                    VersionTextCase{L"1.300", 1, 44}, VersionTextCase{L"256.1", 0, 1},
                    VersionTextCase{L"-1.2", 255, 2}, VersionTextCase{L"1.-1", 1, 255},
                    VersionTextCase{L"+3.+4", 3, 4}, VersionTextCase{L"1.2.3", 1, 2},
                    VersionTextCase{L"1.2abc", 1, 2}, VersionTextCase{L" 1. 2", 1, 2},
                    VersionTextCase{L"\t1.\n2", 1, 2},
                    // Far past any integer's range: the low 8 bits still count.
                    VersionTextCase{L"99999999999999999999.1", 255, 1},
                    VersionTextCase{L"4294967297.0", 1, 0}, VersionTextCase{L"-257.0", 255, 0},
                    VersionTextCase{L"", 0, 0}, VersionTextCase{L"7", 0, 0},
                    VersionTextCase{L"1 .2", 0, 0}, VersionTextCase{L"a1.2", 0, 0},
                    VersionTextCase{L"1.a", 0, 0}, VersionTextCase{L"0x10.1", 0, 0},
                    VersionTextCase{L"1.", 0, 0}, VersionTextCase{L".5", 0, 0},
                    VersionTextCase{L"+.5", 0, 0}, VersionTextCase{L"1.-", 0, 0},
                    VersionTextCase{L"\u00A01.2", 0, 0}));

struct VersionStrCase {
  // As int, the two numbers print as digits in PrintTo, where a character type would print as a
  // character.
  int major;
  int minor;
  const wchar_t* shown;
  bool set;
};

void PrintTo(const VersionStrCase& row, std::ostream* out) {
  *out << row.major << "." << row.minor;
}

class VersionStr : public testing::TestWithParam<VersionStrCase> {};

TEST_P(VersionStr, ShowsNonePendingOrTheNumbers) {
  const VersionStrCase& c = GetParam();
  const CVersion version(static_cast<UByte>(c.major), static_cast<UByte>(c.minor));
  EXPECT_EQ(version.GetVersionStr(), c.shown);
  EXPECT_EQ(version.IsSet(), c.set);
  // "Pending" versions count as set; only the rows shown as "None" are null.
  EXPECT_EQ(version.IsNullVersion(), !c.set);
}

// 0.0 and 255.255 both mean no version. Otherwise a minor of 255 or a major of 254 shows
// "Pending", while 255.0 and 253.254 are ordinary numbers.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionStr,
    testing::Values(VersionStrCase{0, 0, L"None", false}, VersionStrCase{255, 255, L"None", false},
                    VersionStrCase{255, 0, L"255.0", true},
                    VersionStrCase{0, 255, L"Pending", true},
                    VersionStrCase{254, 0, L"Pending", true},
                    VersionStrCase{254, 255, L"Pending", true},
                    VersionStrCase{1, 255, L"Pending", true}, VersionStrCase{1, 2, L"1.2", true},
                    VersionStrCase{0, 5, L"0.5", true}, VersionStrCase{10, 0, L"10.0", true},
                    VersionStrCase{253, 254, L"253.254", true}));

TEST(Version, ComparesBySortValue) {
  EXPECT_TRUE(CVersion(1, 10) > CVersion(1, 9));
  // The major number weighs 256: 1 * 256 + 10 = 266. That is why 1.10 ranks above 1.9, which text
  // order would reverse.
  EXPECT_EQ(CVersion(1, 10).GetSortValue(), 266);
  // The closest step between two majors: 512 against 511.
  EXPECT_TRUE(CVersion(2, 0) > CVersion(1, 255));
  EXPECT_FALSE(CVersion(1, 2) > CVersion(1, 2));
  EXPECT_TRUE(CVersion(255, 255) > CVersion(255, 254));
  EXPECT_FALSE(CVersion(0, 0) > CVersion(0, 0));
  EXPECT_TRUE(CVersion(0, 1) > CVersion(0, 0));
  EXPECT_TRUE(CVersion(3, 4) == CVersion(3, 4));
  EXPECT_TRUE(CVersion(3, 4) != CVersion(4, 3));
  EXPECT_FALSE(CVersion(3, 4) != CVersion(3, 4));
}

TEST(Version, NullVersionIsSetBeforeMainAndNotSet) {
  EXPECT_EQ(CVersion::GetNullVersion(), CVersion(255, 255));
  // Comparing addresses proves that the static member itself is handed out, not a copy of it.
  EXPECT_EQ(&CVersion::GetNullVersion(), &CVersion::_nullVersion);
  EXPECT_TRUE(CVersion().IsNullVersion());
  EXPECT_EQ(CVersion(), CVersion(0, 0));
}

// The first byte becomes the major number and the second the minor. Input shorter than two bytes
// consumes nothing and leaves the old 1.1 in place; a third byte is left for the caller.
TEST(Version, StreamInNeedsTwoBytes) {
  const unsigned char bytes[] = {7, 8, 9};
  for (unsigned int length = 0; length <= 3; ++length) {
    CVersion version(1, 1);
    const unsigned int consumed = version.StreamIn(bytes, length);
    if (length < 2) {
      EXPECT_EQ(consumed, 0u) << length;
      EXPECT_EQ(version, CVersion(1, 1)) << length;
    } else {
      EXPECT_EQ(consumed, 2u) << length;
      EXPECT_EQ(version, CVersion(7, 8)) << length;
    }
  }
}

TEST(IdentifierNames, ModuleTypeLookups) {
  EXPECT_EQ(CModuleType::GetModuleTypeID(L"QIVO-3G"), kModuleTypeQIVO3G);
  EXPECT_EQ(CModuleType::GetModuleTypeID(L"KEMB"), kModuleTypeKEMB);
  // Case and surrounding spaces count, and the beginning of a name is not enough.
  for (const wchar_t* unknown : {L"kemb", L" KEMB", L"KEMB ", L"", L"Unknown", L"QIVO"}) {
    EXPECT_EQ(CModuleType::GetModuleTypeID(unknown), kModuleTypeUnknown)
        << testing::PrintToString(unknown);
  }
  EXPECT_EQ(CModuleType::GetModuleTypeIDName(kModuleTypeUnknown), "Unknown");
  EXPECT_EQ(CModuleType::GetModuleTypeIDName(kModuleTypeQIVO3G), "QIVO-3G");
  EXPECT_EQ(CModuleType::GetModuleTypeIDName(kModuleTypeKEMB), "KEMB");
  // A value without a name gives empty text, not "Unknown". Values such as -1 and 1 << 30 would
  // run outside a table indexed without a range check.
  for (int outside : {3, 7, 255, -1, 1 << 30}) {
    EXPECT_EQ(CModuleType::GetModuleTypeIDName(static_cast<ModuleTypeID>(outside)), "") << outside;
  }
}

TEST(IdentifierNames, InterfaceLookups) {
  EXPECT_EQ(CModuleType::GetInterfaceID(L"I2C"), kInterfaceI2C);
  EXPECT_EQ(CModuleType::GetInterfaceID(L"SPI Control"), kInterfaceSPIControl);
  EXPECT_EQ(CModuleType::GetInterfaceID(L"SPI Config"), kInterfaceSPIConfig);
  EXPECT_EQ(CModuleType::GetInterfaceID(L"JTAG"), kInterfaceJTAG);
  // "SPI" begins two of the known names and still matches neither.
  for (const wchar_t* unknown : {L"spi config", L"JTAG ", L"", L"SPI"}) {
    EXPECT_EQ(CModuleType::GetInterfaceID(unknown), kInterfaceNone)
        << testing::PrintToString(unknown);
  }
}

} // namespace
