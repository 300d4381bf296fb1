#include "MacXMLParser.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <type_traits>

#include <QFile>
#include <expat.h>

#include "MacUtils.h"
#include "text_scanner.h"

// Internal entities follow standard XML, so a small file may declare entities
// that expand to gigabytes; expat bounds that amplification from 2.4 on.
static_assert(XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4),
              "expat 2.4 or later is required for its entity-amplification limit");

namespace {

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

void XMLCALL StartElement(void* delegate, const XML_Char* name, const XML_Char** pairs) {
  XMLAttributes attributes;
  for (; *pairs != nullptr; pairs += 2) {
    attributes.emplace(QString::fromUtf8(pairs[0]), QString::fromUtf8(pairs[1]));
  }
  static_cast<MacXMLParserDelegate*>(delegate)->didStartElement(QString::fromUtf8(name),
                                                                attributes);
}

void XMLCALL EndElement(void* delegate, const XML_Char* name) {
  static_cast<MacXMLParserDelegate*>(delegate)->didEndElement(QString::fromUtf8(name));
}

std::optional<QByteArray> ReadWholeFile(const QString& path, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = "cannot open the file: " + file.errorString();
    return std::nullopt;
  }
  QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    error = "cannot read the file: " + file.errorString();
    return std::nullopt;
  }
  return data;
}

QString DescribeFailure(XML_Parser parser) {
  return QString("%1 at line %2, column %3")
      .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser))))
      .arg(XML_GetCurrentLineNumber(parser))
      .arg(XML_GetCurrentColumnNumber(parser) + 1);
}

// expat takes its input length as an int, so a large file goes in pieces.
bool FeedWholeDocument(XML_Parser parser, const QByteArray& data) {
  constexpr qsizetype kPieceSize = 1 << 20;
  qsizetype offset = 0;
  do {
    const qsizetype length = std::min(kPieceSize, data.size() - offset);
    const bool isFinal = offset + length == data.size();
    if (XML_Parse(parser, data.constData() + offset, static_cast<int>(length), isFinal) !=
        XML_STATUS_OK) {
      return false;
    }
    offset += length;
  } while (offset < data.size());
  return true;
}

QString EscapeForLog(const QString& text) {
  QString escaped;
  for (const QChar c : text) {
    if (c == u'"' || c == u'\\') {
      escaped += u'\\';
      escaped += c;
    } else if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
      escaped += QString("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
    } else {
      escaped += c;
    }
  }
  return escaped;
}

} // namespace

MacXMLParser::MacXMLParser(const QString& path) {
  _data = ReadWholeFile(path, _errorDescription);
}

bool MacXMLParser::parse(MacXMLParserDelegate& delegate) {
  if (!_data) {
    return false;
  }
  _errorDescription.clear();
  // No namespace processing: names reach the delegate as written.
  const ParserHandle parser(XML_ParserCreate(nullptr));
  if (!parser) {
    _errorDescription = "the XML parser cannot be created";
    return false;
  }
  // Never load an external DTD or parameter entity; without an external
  // entity handler, external general entities are skipped too.
  if (XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER) == 0) {
    _errorDescription = "the XML parser cannot be set up";
    return false;
  }
  XML_SetUserData(parser.get(), &delegate);
  XML_SetElementHandler(parser.get(), StartElement, EndElement);
  if (!FeedWholeDocument(parser.get(), *_data)) {
    _errorDescription = DescribeFailure(parser.get());
    return false;
  }
  return true;
}

std::optional<QString> TextAttribute(const XMLAttributes& attributes, const char* name) {
  const auto it = attributes.find(QString::fromUtf8(name));
  if (it == attributes.end()) {
    return std::nullopt;
  }
  return it->second;
}

int32_t DecimalAttribute(const XMLAttributes& attributes, const char* name) {
  const std::optional<QString> text = TextAttribute(attributes, name);
  return text ? ParseDecimal(*text) : 0;
}

uint32_t HexAttribute(const XMLAttributes& attributes, const char* name) {
  const std::optional<QString> text = TextAttribute(attributes, name);
  return text ? ParseHex(*text) : 0;
}

int32_t ParseDecimal(const QString& text) {
  const std::wstring wide = GetWideChar(text);
  const std::optional<CTextScanner::Number> number = CTextScanner(wide).ReadDecimal();
  return number ? number->Clamped() : 0;
}

uint32_t ParseHex(const QString& text) {
  const std::wstring wide = GetWideChar(text);
  const std::optional<CTextScanner::Number> number = CTextScanner(wide).ReadHex();
  return number ? number->low32 : 0;
}

QString DescribeAttributes(const XMLAttributes& attributes) {
  QStringList pairs;
  for (const auto& [name, value] : attributes) {
    pairs.append(EscapeForLog(name) + "=\"" + EscapeForLog(value) + "\"");
  }
  return "{" + pairs.join(", ") + "}";
}
