#pragma once

#include <string>

// The error text of a catalogue or definition reader: each failure appends a
// text closed by a null character, and the texts pile up until they are taken.
class MacReaderErrors {
public:
  void Append(const std::wstring& text) {
    _text += text;
    _text += L'\0';
  }
  bool Pending() const { return !_text.empty(); }
  std::wstring Take() {
    std::wstring text;
    text.swap(_text);
    return text;
  }

private:
  std::wstring _text;
};
