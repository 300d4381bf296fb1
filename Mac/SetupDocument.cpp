/*
 * Turns property-list files into integer settings by key, and such settings into an XML file.
 * Reading checks in a fixed order: the kind of file, its size, its nesting, and then the parse, so
 * that deep nesting is refused before libplist builds a tree. Binary data is walked along its
 * object references; other data is scanned for XML tags. ValueOf then brings the dictionary's
 * numbers and strings into the int range. Writing builds a dictionary, turns it into XML and
 * replaces the target only when all of it has been written.
 */
#include "SetupDocument.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <plist/plist.h>

namespace {

// plist_free releases a node together with its children, so a Plist may hold only a root, not a
// node that still belongs to a dictionary.
struct PlistRelease {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistRelease>;

int ClampToInt(long long value) {
  if (value > std::numeric_limits<int>::max()) {
    return std::numeric_limits<int>::max();
  }
  if (value < std::numeric_limits<int>::min()) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(value);
}

// --- nesting, before any parser sees the bytes ---

// XML: the depth of the dictionaries and arrays, counted on their tags alone.
bool XmlDepthWithin(const QByteArray& data, int limit) {
  // With a limit of 8, the ninth dictionary or array open at once ends the scan. A self-closing
  // tag opens no level and leaves the depth as it is.
  int depth = 0;
  for (qsizetype at = data.indexOf('<'); at >= 0; at = data.indexOf('<', at + 1)) {
    // Seven bytes hold a slash and the longer of the two names; near the end of the data mid
    // returns fewer.
    const QByteArray tag = data.mid(at + 1, 7);
    const bool closing = tag.startsWith('/');
    const QByteArray name = closing ? tag.mid(1) : tag;
    if (!name.startsWith("dict") && !name.startsWith("array")) {
      continue;
    }
    const qsizetype end = data.indexOf('>', at);
    if (end < 0) {
      return true; // the parser refuses an unclosed tag
    }
    if (closing) {
      --depth;
    } else if (data[end - 1] != '/' && ++depth > limit) {
      return false;
    }
  }
  return true;
}

// Binary: "bplist00", the objects, their offset table and a trailer of 32
// bytes holding the offset size, the reference size, the object count, the
// top object and where the offset table starts.
constexpr char kBinaryMagic[] = "bplist00";
constexpr qsizetype kMagicBytes = 8;
constexpr qsizetype kTrailerBytes = 32;
// Positions within the trailer: the two sizes are single bytes, and the three 8-byte numbers at 8,
// 16 and 24 end exactly at byte 32.
constexpr qsizetype kTrailerOffsetSize = 6;
constexpr qsizetype kTrailerRefSize = 7;
constexpr qsizetype kTrailerObjectCount = 8;
constexpr qsizetype kTrailerTopObject = 16;
constexpr qsizetype kTrailerTableOffset = 24;
// The markers are the high four bits of an object's first byte. The low four bits hold the count,
// or kCountFollows when an integer object after the marker holds it.
constexpr unsigned kArrayMarker = 0xA;
constexpr unsigned kSetMarker = 0xC;
constexpr unsigned kDictMarker = 0xD;
constexpr unsigned kIntMarker = 0x1;
constexpr unsigned kCountFollows = 0xF;
// A document has a few dozen objects; a walk that visits more is refused.
constexpr int kMaxBinaryVisits = 4096;

bool IsBinary(const QByteArray& data) {
  // The size is tested first so that memcmp stays within the data; eight bytes leave out the null
  // that ends kBinaryMagic.
  return data.size() >= kMagicBytes &&
         std::memcmp(data.constData(), kBinaryMagic, kMagicBytes) == 0;
}

// A big-endian number of `width` bytes at `at`, all within `limit`.
std::optional<std::uint64_t> ReadNumber(const QByteArray& data, qsizetype at, qsizetype width,
                                        qsizetype limit) {
  // The width is subtracted from the limit rather than added to the position, so a large position
  // cannot overflow. With a limit below the width the difference is negative and every position is
  // refused.
  if (width < 1 || width > 8 || at < 0 || at > limit - width) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (qsizetype i = 0; i < width; ++i) {
    // The bytes 0x01 0x02 read with a width of 2 give 1 * 256 + 2 = 258.
    value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  }
  return value;
}

struct BinaryLayout {
  qsizetype offsetSize = 0;
  qsizetype refSize = 0;
  std::uint64_t objects = 0;
  std::uint64_t top = 0;
  qsizetype table = 0;
  qsizetype end = 0; // where the trailer starts
};

std::optional<BinaryLayout> ReadLayout(const QByteArray& data) {
  if (data.size() < kMagicBytes + kTrailerBytes) {
    return std::nullopt;
  }
  BinaryLayout layout;
  layout.end = data.size() - kTrailerBytes;
  const qsizetype trailer = layout.end;
  layout.offsetSize = static_cast<unsigned char>(data[trailer + kTrailerOffsetSize]);
  layout.refSize = static_cast<unsigned char>(data[trailer + kTrailerRefSize]);
  const auto objects = ReadNumber(data, trailer + kTrailerObjectCount, 8, data.size());
  const auto top = ReadNumber(data, trailer + kTrailerTopObject, 8, data.size());
  const auto table = ReadNumber(data, trailer + kTrailerTableOffset, 8, data.size());
  // The order of these tests matters: objects and table are held to layout.end before the product
  // and the subtraction use them, so neither can wrap. Demanding a top object below the count also
  // refuses a count of zero. Ten objects with 2-byte offsets need 20 bytes between the table's
  // start and the trailer.
  if (!objects || !top || !table || layout.offsetSize < 1 || layout.offsetSize > 8 ||
      layout.refSize < 1 || layout.refSize > 8 || *top >= *objects ||
      *objects > static_cast<std::uint64_t>(layout.end) ||
      *table > static_cast<std::uint64_t>(layout.end) ||
      *objects * static_cast<std::uint64_t>(layout.offsetSize) >
          static_cast<std::uint64_t>(layout.end) - *table) {
    return std::nullopt;
  }
  layout.objects = *objects;
  layout.top = *top;
  layout.table = static_cast<qsizetype>(*table);
  return layout;
}

// The references that a container object holds, or none for a leaf; empty
// with `broken` set when the object does not fit the file.
std::vector<std::uint64_t> ReferencesOf(const QByteArray& data, const BinaryLayout& layout,
                                        std::uint64_t object, bool& broken) {
  const auto offset =
      ReadNumber(data, layout.table + static_cast<qsizetype>(object) * layout.offsetSize,
                 layout.offsetSize, layout.end);
  if (!offset || *offset >= static_cast<std::uint64_t>(layout.end)) {
    broken = true;
    return {};
  }
  qsizetype at = static_cast<qsizetype>(*offset);
  const unsigned marker = static_cast<unsigned char>(data[at]);
  const unsigned kind = marker >> 4;
  if (kind != kArrayMarker && kind != kSetMarker && kind != kDictMarker) {
    return {};
  }
  // The marker 0xD3 is a dictionary of 3 entries, with its references starting at the next byte.
  std::uint64_t count = marker & 0xF;
  ++at;
  if (count == kCountFollows) {
    const auto intMarker = ReadNumber(data, at, 1, layout.end);
    if (!intMarker || (*intMarker >> 4) != kIntMarker || (*intMarker & 0xF) > 3) {
      broken = true;
      return {};
    }
    // After the marker 0xAF, the byte 0x11 gives a width of 1 << 1 = 2, and the bytes 0x01 0x00
    // after it an array of 256 references. These start 1 + 2 bytes further on.
    const qsizetype width = qsizetype{1} << (*intMarker & 0xF);
    const auto counted = ReadNumber(data, at + 1, width, layout.end);
    if (!counted) {
      broken = true;
      return {};
    }
    count = *counted;
    at += 1 + width;
  }
  // A dictionary has a key and a value reference for each entry, so 3 entries make 6. Doubling a
  // huge count may wrap, but the test of count comes first and refuses it before refs is used.
  const std::uint64_t refs = kind == kDictMarker ? 2 * count : count;
  if (count > static_cast<std::uint64_t>(layout.end) ||
      refs * static_cast<std::uint64_t>(layout.refSize) >
          static_cast<std::uint64_t>(layout.end - at)) {
    broken = true;
    return {};
  }
  std::vector<std::uint64_t> references;
  for (std::uint64_t i = 0; i < refs; ++i) {
    const auto ref = ReadNumber(data, at + static_cast<qsizetype>(i) * layout.refSize,
                                layout.refSize, layout.end);
    if (!ref || *ref >= layout.objects) {
      broken = true;
      return {};
    }
    references.push_back(*ref);
  }
  return references;
}

// A reference cycle never ends its walk; the depth limit ends it.
bool BinaryDepthWithin(const QByteArray& data, int limit) {
  const std::optional<BinaryLayout> layout = ReadLayout(data);
  if (!layout) {
    return false;
  }
  // Pairs of an object and its depth still to be visited. The top object has depth 1, so with a
  // limit of 8 an object at depth 8 may hold no references.
  std::vector<std::pair<std::uint64_t, int>> pending{{layout->top, 1}};
  int visits = 0;
  while (!pending.empty()) {
    const auto [object, depth] = pending.back();
    pending.pop_back();
    // An object is counted again each time it is reached, so shared objects cannot multiply the
    // work without bound. A dictionary of two plain entries takes 5 visits: itself, two keys and
    // two values.
    if (++visits > kMaxBinaryVisits) {
      return false;
    }
    bool broken = false;
    const std::vector<std::uint64_t> references = ReferencesOf(data, *layout, object, broken);
    if (broken || (!references.empty() && depth >= limit)) {
      return false;
    }
    for (std::uint64_t reference : references) {
      pending.emplace_back(reference, depth + 1);
    }
  }
  return true;
}

// --- values ---

std::optional<int> ValueOf(plist_t node) {
  switch (plist_get_node_type(node)) {
  case PLIST_UINT: {
    std::uint64_t value = 0;
    plist_get_uint_val(node, &value);
    // Negative integers come back in two's complement.
    return ClampToInt(static_cast<long long>(value));
  }
  case PLIST_REAL: {
    double value = 0.0;
    plist_get_real_val(node, &value);
    return SettingValueOfReal(value);
  }
  case PLIST_BOOLEAN: {
    std::uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0 ? 1 : 0;
  }
  case PLIST_STRING: {
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    // A string node without text counts as empty text and gives 0.
    return SettingValueOfText(text != nullptr ? std::string_view(text, length)
                                              : std::string_view());
  }
  default:
    // No value here makes PresetsOf skip the entry, while text without a number is kept as 0.
    return std::nullopt;
  }
}

SetupPresets PresetsOf(plist_t dictionary) {
  SetupPresets presets;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dictionary, &iter);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dictionary, iter, &key, &value);
    // A null key marks the end of the dictionary. Each key handed out is ours to free, but the
    // value still belongs to the dictionary.
    if (key == nullptr) {
      break;
    }
    if (const std::optional<int> setting = ValueOf(value)) {
      // The map makes its own string of the key, so the free below does not touch the entry.
      presets[key] = *setting;
    }
    std::free(key);
  }
  std::free(iter);
  return presets;
}

SetupDocumentRead Refused(const QString& path, const char* why) {
  // Both parts are filled in by one call, so a file name that contains %2 is not itself replaced.
  return {std::nullopt,
          QStringLiteral("Setup not applied: %1 %2").arg(QFileInfo(path).fileName(), why)};
}

} // namespace

// Parses by hand so that the result does not depend on a locale and the text needs no ending null.
// " -12ab" gives -12, and a sign with no digit straight after it gives 0.
int SettingValueOfText(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  long long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Past the int range the value only needs to stay there.
    if (value <= std::numeric_limits<int>::max()) {
      // The largest result is 2147483647 * 10 + 9, well within long long. For 99999999999 the
      // value stops growing at 9999999999, and ClampToInt makes it 2147483647.
      value = value * 10 + (text[at] - '0');
    }
  }
  return ClampToInt(negative ? -value : value);
}

int SettingValueOfReal(double value) {
  // NaN compares false with both bounds and would reach the cast, which is undefined for it.
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  // Only values strictly between the bounds get here, so the cast is defined; it drops the
  // fraction, making 3.9 into 3 and -3.9 into -3.
  return static_cast<int>(value);
}

SetupDocumentRead ReadSetupDocument(const QString& path) {
  // A pipe or a device would be read without end.
  const QFileInfo info(path);
  if (info.exists() && !info.isFile()) {
    return Refused(path, "is not a setup document");
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return {std::nullopt, QStringLiteral("Setup not applied: %1 could not be read (%2)")
                              .arg(QFileInfo(path).fileName(), file.errorString())};
  }
  // One byte past the limit is enough to tell that a file is too large, without loading the rest.
  const QByteArray data = file.read(kMaxSetupDocumentBytes + 1);
  if (data.size() > kMaxSetupDocumentBytes) {
    return Refused(path, "is too large to be a setup document");
  }
  const bool within = IsBinary(data) ? BinaryDepthWithin(data, kMaxSetupDocumentDepth)
                                     : XmlDepthWithin(data, kMaxSetupDocumentDepth);
  if (!within) {
    return Refused(path, "is not a setup document");
  }
  plist_t parsed = nullptr;
  plist_from_memory(data.constData(), static_cast<std::uint32_t>(data.size()), &parsed);
  const Plist root(parsed);
  // A null root and a root of another type, such as an array, are refused alike. An empty
  // dictionary passes and gives empty presets, which differ from no presets.
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    return Refused(path, "is not a setup document");
  }
  return {PresetsOf(root.get()), QString()};
}

QString WriteSetupDocument(const QString& path, const SetupSettings& settings) {
  const Plist dictionary(plist_new_dict());
  for (const auto& [key, tag] : settings) {
    // Widening to 64 bits with the sign first turns -1 into all one bits, which the cast in
    // ValueOf turns back into -1. The dictionary takes over the new node, so it is not freed here.
    plist_dict_set_item(dictionary.get(), key.c_str(),
                        plist_new_uint(static_cast<std::uint64_t>(static_cast<std::int64_t>(tag))));
  }
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(dictionary.get(), &xml, &length);
  if (xml == nullptr) {
    return QStringLiteral("Setup not saved: the settings could not be put in a document");
  }
  // QByteArray copies the text, so libplist's buffer can be released at once.
  const QByteArray document(xml, static_cast<qsizetype>(length));
  plist_to_xml_free(xml);
  QSaveFile file(path);
  // QSaveFile writes to a temporary file, and commit puts it in the target's place. A failed open
  // or a short write skips commit, and the temporary file is dropped with the object.
  if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() ||
      !file.commit()) {
    return QStringLiteral("Setup not saved: %1 (%2)")
        .arg(QFileInfo(path).fileName(), file.errorString());
  }
  return QString();
}
