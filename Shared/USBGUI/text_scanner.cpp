/*
 * Reads numbers and single characters from a wide string, moving one position forward through it.
 * ReadNumber skips space, takes a sign and an optional hex prefix, then gathers digits; without a
 * digit it returns nothing, but the skipped space and sign stay consumed.
 */
#include "text_scanner.h"

#include <algorithm>
#include <limits>

namespace {

bool IsSpace(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

int DigitValue(wchar_t c, unsigned int base) {
  int value = -1;
  if (c >= L'0' && c <= L'9') {
    value = c - L'0';
  } else if (c >= L'a' && c <= L'f') {
    value = c - L'a' + 10;
  } else if (c >= L'A' && c <= L'F') {
    value = c - L'A' + 10;
  }
  return value < static_cast<int>(base) ? value : -1;
}

constexpr uint64_t kLow32 = std::numeric_limits<uint32_t>::max();

} // namespace

bool CTextScanner::ReadLiteral(wchar_t c) {
  if (_pos < _text.size() && _text[_pos] == c) {
    ++_pos;
    return true;
  }
  return false;
}

std::optional<CTextScanner::Number> CTextScanner::ReadNumber(unsigned int base) {
  SkipSpace();
  const bool negative = ReadSign();
  if (base == 16) {
    SkipHexPrefix();
  }
  Number number;
  uint64_t value = 0;
  std::size_t digits = 0;
  for (; DigitHere(base) >= 0; ++_pos, ++digits) {
    value = value * base + static_cast<uint64_t>(DigitHere(base));
    // The flag stays set once a value passes 32 bits, because the mask below discards the excess
    // to keep the next multiplication within 64 bits.
    number.beyond32 = number.beyond32 || value > kLow32;
    value &= kLow32;
  }
  if (digits == 0) {
    return std::nullopt;
  }
  number.negative = negative;
  number.magnitude = static_cast<uint32_t>(value);
  // A negative number wraps as it would in a 32-bit unsigned scan.
  number.low32 = static_cast<uint32_t>(negative ? (0u - value) & kLow32 : value);
  return number;
}

// A number beyond 32 bits is treated as 2147483648, just past the highest int32_t, so it clamps to
// 2147483647, or to -2147483648 when negative.
int32_t CTextScanner::Number::Clamped() const {
  constexpr int64_t kLowest = std::numeric_limits<int32_t>::min();
  constexpr int64_t kHighest = std::numeric_limits<int32_t>::max();
  const int64_t value = beyond32 ? kHighest + 1 : int64_t(magnitude);
  return static_cast<int32_t>(std::clamp(negative ? -value : value, kLowest, kHighest));
}

void CTextScanner::SkipSpace() {
  while (_pos < _text.size() && IsSpace(_text[_pos])) {
    ++_pos;
  }
}

bool CTextScanner::ReadSign() {
  if (_pos < _text.size() && (_text[_pos] == L'+' || _text[_pos] == L'-')) {
    return _text[_pos++] == L'-';
  }
  return false;
}

void CTextScanner::SkipHexPrefix() {
  // The prefix is skipped only when a hex digit follows, so "0x" alone reads as 0 and stops at the
  // x.
  if (_pos + 2 < _text.size() && _text[_pos] == L'0' &&
      (_text[_pos + 1] == L'x' || _text[_pos + 1] == L'X') &&
      DigitValue(_text[_pos + 2], 16) >= 0) {
    _pos += 2;
  }
}

int CTextScanner::DigitHere(unsigned int base) const {
  return _pos < _text.size() ? DigitValue(_text[_pos], base) : -1;
}
