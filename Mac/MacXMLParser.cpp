#include "MacXMLParser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ExpatParser.h"
#include "MacUtils.h"
#include "text_scanner.h"

// Internal entities follow standard XML, so a small file may declare entities
// that expand to gigabytes; expat bounds that amplification from 2.4 on.
static_assert(XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4),
              "expat 2.4 or later is required for its entity-amplification limit");

namespace {

// The handlers get the parser, so that they can tell what the element itself
// specifies from what a DTD adds: declared defaults carry nothing here.
MacXMLParserDelegate& DelegateOf(XML_Parser parser) {
  return *static_cast<MacXMLParserDelegate*>(XML_GetUserData(parser));
}

void XMLCALL StartElement(void* parser, const XML_Char* name, const XML_Char** pairs) {
  const auto handle = static_cast<XML_Parser>(parser);
  // The specified attributes come first; the count covers names and values.
  const int specified = XML_GetSpecifiedAttributeCount(handle);
  XMLAttributes attributes;
  for (int i = 0; i + 1 < specified; i += 2) {
    attributes.emplace(QString::fromUtf8(pairs[i]), QString::fromUtf8(pairs[i + 1]));
  }
  DelegateOf(handle).didStartElement(QString::fromUtf8(name), attributes);
}

void XMLCALL EndElement(void* parser, const XML_Char* name) {
  DelegateOf(static_cast<XML_Parser>(parser)).didEndElement(QString::fromUtf8(name));
}

// No catalogue or definition comes near this; anything larger is not one.
constexpr qsizetype kMostFileBytes = 16 * 1024 * 1024;

QString SystemError(const char* what) {
  return QString("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

QString TooLarge() {
  return QString("the file is larger than %1 bytes").arg(kMostFileBytes);
}

// Only a regular file is read: a FIFO, a device or a folder named as a file
// could block the reader or never end.
bool IsReadable(const struct stat& info, QString& error) {
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    return false;
  }
  if (info.st_size > kMostFileBytes) {
    error = TooLarge();
    return false;
  }
  return true;
}

class OpenFile {
public:
  explicit OpenFile(int fd) : _fd(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (_fd >= 0) {
      close(_fd);
    }
  }
  int fd() const { return _fd; }

private:
  int _fd;
};

// The file may have grown since its size was checked: the read stops at the
// limit all the same.
std::optional<QByteArray> ReadUpToLimit(int fd, qsizetype expected, QString& error) {
  QByteArray data;
  data.reserve(expected);
  char piece[64 * 1024];
  for (;;) {
    const ssize_t count = read(fd, piece, sizeof piece);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      error = SystemError("cannot read the file");
      return std::nullopt;
    }
    if (count == 0) {
      return data;
    }
    if (data.size() + count > kMostFileBytes) {
      error = TooLarge();
      return std::nullopt;
    }
    data.append(piece, count);
  }
}

// The kind is checked before the file is opened, so that no device is opened
// at all, and again on what was opened, in case the name changed meanwhile;
// a FIFO put there meanwhile does not block the open.
std::optional<QByteArray> ReadWholeFile(const QString& path, QString& error) {
  const QByteArray name = QFile::encodeName(path);
  struct stat info {};
  if (stat(name.constData(), &info) != 0) {
    error = SystemError("cannot open the file");
    return std::nullopt;
  }
  if (!IsReadable(info, error)) {
    return std::nullopt;
  }
  const OpenFile file(open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.fd() < 0) {
    error = SystemError("cannot open the file");
    return std::nullopt;
  }
  if (fstat(file.fd(), &info) != 0) {
    error = SystemError("cannot read the file");
    return std::nullopt;
  }
  if (!IsReadable(info, error)) {
    return std::nullopt;
  }
  return ReadUpToLimit(file.fd(), static_cast<qsizetype>(info.st_size), error);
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
  const ExpatParser parser(XML_ParserCreate(nullptr));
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
  XML_UseParserAsHandlerArg(parser.get());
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
