#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Reads numbers as a "%d" or "%x" scan takes them (optional white space, an
// optional sign, digits; "%x" also an optional 0x) but by our own code: white
// space never depends on the locale, and a number of any size keeps its low
// 32 bits and says that it went beyond them, where a scan would be undefined.
class CTextScanner {
public:
  struct Number {
    uint32_t low32 = 0;    // the value's low 32 bits, a negative one wrapped
    bool beyond32 = false; // the digits' value did not fit 32 bits
    bool negative = false;
    uint32_t magnitude = 0; // the digits' value, low 32 bits

    // The value clamped to the signed 32-bit range.
    int32_t Clamped() const;
  };

  explicit CTextScanner(const std::wstring& text, std::size_t from = 0) : _text(text), _pos(from) {}

  std::optional<Number> ReadDecimal() { return ReadNumber(10); }
  std::optional<Number> ReadHex() { return ReadNumber(16); }
  // Consumes `c` when it stands right here.
  bool ReadLiteral(wchar_t c);

private:
  std::optional<Number> ReadNumber(unsigned int base);
  void SkipSpace();
  bool ReadSign();
  void SkipHexPrefix();
  int DigitHere(unsigned int base) const;

  const std::wstring& _text;
  std::size_t _pos;
};
