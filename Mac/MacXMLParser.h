#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include <QByteArray>
#include <QString>

// An element's attributes, by name as written in the file (no namespace
// processing: a prefixed name is a name of its own).
using XMLAttributes = std::map<QString, QString>;

// What an event-driven parse reports, in document order. Text, comments,
// CDATA, processing instructions and declarations carry nothing for our files.
class MacXMLParserDelegate {
public:
  MacXMLParserDelegate() = default;
  MacXMLParserDelegate(const MacXMLParserDelegate&) = delete;
  MacXMLParserDelegate& operator=(const MacXMLParserDelegate&) = delete;
  virtual ~MacXMLParserDelegate() = default;

  virtual void didStartElement(const QString& name, const XMLAttributes& attributes) = 0;
  virtual void didEndElement(const QString& name) = 0;
};

// Parses one whole file, read into memory when the parser is made; only a
// regular file of at most 16 MiB is read, anything else fails the parse. No
// external entity or DTD is ever loaded, and an element's attributes are only
// those it specifies itself, never a DTD's defaults; the parse stops at the
// first well-formedness error, after handing on every element before it.
class MacXMLParser {
public:
  explicit MacXMLParser(const QString& path);

  // True when the whole document was read and is well-formed.
  bool parse(MacXMLParserDelegate& delegate);
  // Why the last parse failed; empty after a parse that succeeded.
  QString errorDescription() const { return _errorDescription; }

private:
  std::optional<QByteArray> _data;
  QString _errorDescription;
};

// Attribute values. An absent attribute gives no text and the number 0.
std::optional<QString> TextAttribute(const XMLAttributes& attributes, const char* name);
int32_t DecimalAttribute(const XMLAttributes& attributes, const char* name);
uint32_t HexAttribute(const XMLAttributes& attributes, const char* name);

// Leading white space, an optional sign and decimal digits up to the first
// other character; no digits give 0, and values beyond the signed 32-bit
// range give the nearest limit, so cutting to a field's width is predictable.
int32_t ParseDecimal(const QString& text);
// The engine's "%x" reading: leading white space, an optional sign, an
// optional "0x" or "0X" and hexadecimal digits of either case up to the first
// other character; no digits give 0, and a longer number keeps its low 32 bits.
uint32_t ParseHex(const QString& text);

// A one-line printed form of an attribute set for the log, with control
// characters escaped so that a file's text cannot break the line.
QString DescribeAttributes(const XMLAttributes& attributes);
