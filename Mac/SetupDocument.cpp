#include "SetupDocument.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <plist/plist.h>

#include "AtomicFile.h"

namespace {

int ClampToInt(long long value) {
  if (value > std::numeric_limits<int>::max()) {
    return std::numeric_limits<int>::max();
  }
  if (value < std::numeric_limits<int>::min()) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(value);
}

// --- nesting: one rule for both forms ---

// What a node of a document holds: `nodes`, when it is a container.
template <typename Node> struct Contents {
  bool sound = true; // false when the node does not fit its document
  bool container = false;
  std::vector<Node> nodes;

  static Contents Unsound() { return {false, false, {}}; }
};

// Visits every container from `top` on, each before those it holds, with
// its depth (the top one's is 1); false at the first unsound node or the
// first container that `visit` refuses. Without recursion, as a document
// chooses its own depth.
template <typename Node, typename ContentsOf, typename Visit>
bool EachContainer(Node top, ContentsOf&& contentsOf, Visit&& visit) {
  std::vector<std::pair<Node, int>> pending{{top, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    const Contents<Node> contents = contentsOf(node);
    if (!contents.sound) {
      return false;
    }
    if (!contents.container) {
      continue;
    }
    if (!visit(node, depth)) {
      return false;
    }
    for (const Node& held : contents.nodes) {
      pending.emplace_back(held, depth + 1);
    }
  }
  return true;
}

template <typename Node, typename ContentsOf> bool NestsWithin(Node top, ContentsOf&& contentsOf) {
  return EachContainer(top, contentsOf,
                       [](const Node&, int depth) { return depth <= kMaxSetupDocumentDepth; });
}

// --- the tree that libplist builds ---

Contents<plist_t> TreeContents(plist_t node) {
  Contents<plist_t> contents;
  switch (plist_get_node_type(node)) {
  case PLIST_ARRAY:
    contents.container = true;
    for (std::uint32_t at = 0, size = plist_array_get_size(node); at < size; ++at) {
      contents.nodes.push_back(plist_array_get_item(node, at));
    }
    break;
  case PLIST_DICT: {
    contents.container = true;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    // The values only: a key is no container.
    for (plist_t value = nullptr;;) {
      plist_dict_next_item(node, iter, nullptr, &value);
      if (value == nullptr) {
        break;
      }
      contents.nodes.push_back(value);
    }
    std::free(iter);
    break;
  }
  default:
    break;
  }
  return contents;
}

// plist_free recurses once a level, and takes the node it frees out of its
// parent: freed after everything it holds, a container costs it one level.
void FreeTree(plist_t root) {
  std::vector<plist_t> containers;
  EachContainer(root, TreeContents, [&containers](plist_t node, int) {
    containers.push_back(node);
    return true;
  });
  for (auto node = containers.rbegin(); node != containers.rend(); ++node) {
    plist_free(*node);
  }
  if (containers.empty()) {
    plist_free(root);
  }
}

struct PlistRelease {
  void operator()(plist_t node) const { FreeTree(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistRelease>;

// --- the binary form, before libplist parses it ---

// libplist's binary parser recurses once a level and copies a shared object
// for each reference to it, so a binary document is measured on its objects
// first. "bplist00", the objects, their offset table and a trailer of 32
// bytes holding the offset size, the reference size, the object count, the
// top object and where the offset table starts.
constexpr char kBinaryMagic[] = "bplist00";
constexpr qsizetype kMagicBytes = 8;
constexpr qsizetype kTrailerBytes = 32;
constexpr qsizetype kTrailerOffsetSize = 6;
constexpr qsizetype kTrailerRefSize = 7;
constexpr qsizetype kTrailerObjectCount = 8;
constexpr qsizetype kTrailerTopObject = 16;
constexpr qsizetype kTrailerTableOffset = 24;
constexpr unsigned kAsciiMarker = 0x5;
constexpr unsigned kUtf16Marker = 0x6;
constexpr unsigned kArrayMarker = 0xA;
constexpr unsigned kSetMarker = 0xC;
constexpr unsigned kDictMarker = 0xD;
constexpr unsigned kIntMarker = 0x1;
constexpr unsigned kCountFollows = 0xF;
// A document has a few dozen objects; a walk that visits more is refused.
constexpr int kMaxBinaryVisits = 4096;

bool IsBinary(const QByteArray& data) {
  return data.size() >= kMagicBytes &&
         std::memcmp(data.constData(), kBinaryMagic, kMagicBytes) == 0;
}

// A big-endian number of `width` bytes at `at`, all within `limit`.
std::optional<std::uint64_t> ReadNumber(const QByteArray& data, qsizetype at, qsizetype width,
                                        qsizetype limit) {
  if (width < 1 || width > 8 || at < 0 || at > limit - width) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (qsizetype i = 0; i < width; ++i) {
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

bool IsContainer(unsigned kind) {
  return kind == kArrayMarker || kind == kSetMarker || kind == kDictMarker;
}

bool IsString(unsigned kind) {
  return kind == kAsciiMarker || kind == kUtf16Marker;
}

// An object's kind, its count (of characters, of elements, of pairs) and
// where what it holds starts; the count is read when `counted` holds for
// the kind, any other object's own reader judges it.
struct ObjectHead {
  unsigned kind = 0;
  std::uint64_t count = 0;
  qsizetype body = 0;
};

std::optional<ObjectHead> HeadOf(const QByteArray& data, const BinaryLayout& layout,
                                 std::uint64_t object, bool (*counted)(unsigned kind)) {
  const auto offset =
      ReadNumber(data, layout.table + static_cast<qsizetype>(object) * layout.offsetSize,
                 layout.offsetSize, layout.end);
  if (!offset || *offset >= static_cast<std::uint64_t>(layout.end)) {
    return std::nullopt;
  }
  const qsizetype at = static_cast<qsizetype>(*offset);
  const unsigned marker = static_cast<unsigned char>(data[at]);
  ObjectHead head{marker >> 4, marker & 0xFu, at + 1};
  if (head.count != kCountFollows || !counted(head.kind)) {
    return head;
  }
  const auto intMarker = ReadNumber(data, head.body, 1, layout.end);
  if (!intMarker || (*intMarker >> 4) != kIntMarker || (*intMarker & 0xF) > 3) {
    return std::nullopt;
  }
  const qsizetype width = qsizetype{1} << (*intMarker & 0xF);
  const auto count = ReadNumber(data, head.body + 1, width, layout.end);
  if (!count) {
    return std::nullopt;
  }
  head.count = *count;
  head.body += 1 + width;
  return head;
}

// Whether what `head` holds fits the file: `unitsPerCount` units of
// `unitBytes` each for every one it counts. The count is bounded first, so
// that the product cannot wrap.
bool BodyFits(const ObjectHead& head, std::uint64_t unitsPerCount, qsizetype unitBytes,
              const BinaryLayout& layout) {
  return head.count <= static_cast<std::uint64_t>(layout.end) &&
         head.count * unitsPerCount * static_cast<std::uint64_t>(unitBytes) <=
             static_cast<std::uint64_t>(layout.end - head.body);
}

// libplist keeps a key as a C string: it cuts an ASCII key at its first zero
// byte, and a UTF-16 key with a zero character fails its assertion, which
// ends the program. Any other kind of key its parser refuses.
bool KeyIsSound(const QByteArray& data, const BinaryLayout& layout, std::uint64_t key) {
  const std::optional<ObjectHead> head = HeadOf(data, layout, key, IsString);
  if (!head) {
    return false;
  }
  if (!IsString(head->kind)) {
    return true;
  }
  const qsizetype unitBytes = head->kind == kUtf16Marker ? 2 : 1;
  if (!BodyFits(*head, 1, unitBytes, layout)) {
    return false;
  }
  for (std::uint64_t unit = 0; unit < head->count; ++unit) {
    const auto character = ReadNumber(data, head->body + static_cast<qsizetype>(unit) * unitBytes,
                                      unitBytes, layout.end);
    if (!character || *character == 0) {
      return false;
    }
  }
  return true;
}

Contents<std::uint64_t> ObjectContents(const QByteArray& data, const BinaryLayout& layout,
                                       std::uint64_t object) {
  const std::optional<ObjectHead> head = HeadOf(data, layout, object, IsContainer);
  if (!head) {
    return Contents<std::uint64_t>::Unsound();
  }
  if (!IsContainer(head->kind)) {
    return {};
  }
  // A dictionary holds a key and a value for every pair it counts.
  const std::uint64_t refsPerCount = head->kind == kDictMarker ? 2 : 1;
  if (!BodyFits(*head, refsPerCount, layout.refSize, layout)) {
    return Contents<std::uint64_t>::Unsound();
  }
  const std::uint64_t refs = refsPerCount * head->count;
  Contents<std::uint64_t> contents{true, true, {}};
  for (std::uint64_t i = 0; i < refs; ++i) {
    const auto ref = ReadNumber(data, head->body + static_cast<qsizetype>(i) * layout.refSize,
                                layout.refSize, layout.end);
    // A dictionary's keys come first.
    const bool key = head->kind == kDictMarker && i < head->count;
    if (!ref || *ref >= layout.objects || (key && !KeyIsSound(data, layout, *ref))) {
      return Contents<std::uint64_t>::Unsound();
    }
    contents.nodes.push_back(*ref);
  }
  return contents;
}

// A reference cycle never ends its walk; the depth limit ends it.
bool BinaryIsSound(const QByteArray& data) {
  const std::optional<BinaryLayout> layout = ReadLayout(data);
  if (!layout) {
    return false;
  }
  int visits = 0;
  return NestsWithin(layout->top, [&](std::uint64_t object) {
    if (++visits > kMaxBinaryVisits) {
      return Contents<std::uint64_t>::Unsound();
    }
    return ObjectContents(data, *layout, object);
  });
}

// --- values ---

// libplist holds an integer as 64 bits and whether they are signed, and
// hands out only the bits: from 2^63 on they are a negative number or a
// large one, which its XML text of the number tells apart.
std::optional<int> IntegerValueOf(plist_t node) {
  std::uint64_t bits = 0;
  plist_get_uint_val(node, &bits);
  if (bits <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
    return ClampToInt(static_cast<long long>(bits));
  }
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  if (xml == nullptr) {
    return std::nullopt;
  }
  constexpr std::string_view kIntegerTag = "<integer>";
  const std::string_view text(xml, length);
  const std::size_t at = text.find(kIntegerTag);
  const std::optional<int> value =
      at == std::string_view::npos
          ? std::nullopt
          : std::optional<int>(SettingValueOfText(text.substr(at + kIntegerTag.size())));
  plist_to_xml_free(xml);
  return value;
}

std::optional<int> ValueOf(plist_t node) {
  switch (plist_get_node_type(node)) {
  case PLIST_UINT:
    return IntegerValueOf(node);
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
    return SettingValueOfText(text != nullptr ? std::string_view(text, length)
                                              : std::string_view());
  }
  default:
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
    if (key == nullptr) {
      break;
    }
    if (const std::optional<int> setting = ValueOf(value)) {
      presets[key] = *setting;
    }
    std::free(key);
  }
  std::free(iter);
  return presets;
}

SetupDocumentRead Refused(const QString& path, const char* why) {
  return {std::nullopt,
          QStringLiteral("Setup not applied: %1 %2").arg(QFileInfo(path).fileName(), why)};
}

} // namespace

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
      value = value * 10 + (text[at] - '0');
    }
  }
  return ClampToInt(negative ? -value : value);
}

int SettingValueOfReal(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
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
  const QByteArray data = file.read(kMaxSetupDocumentBytes + 1);
  if (data.size() > kMaxSetupDocumentBytes) {
    return Refused(path, "is too large to be a setup document");
  }
  const bool binary = IsBinary(data);
  if (binary && !BinaryIsSound(data)) {
    return Refused(path, "is not a setup document");
  }
  plist_t parsed = nullptr;
  const auto length = static_cast<std::uint32_t>(data.size());
  if (binary) {
    plist_from_bin(data.constData(), length, &parsed);
  } else {
    plist_from_xml(data.constData(), length, &parsed);
  }
  const Plist root(parsed);
  // The XML parser does not recurse, and only the tree it builds tells how
  // deep the text nests: comments, attributes and the like hide tags.
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT ||
      (!binary && !NestsWithin(root.get(), TreeContents))) {
    return Refused(path, "is not a setup document");
  }
  return {PresetsOf(root.get()), QString()};
}

QString WriteSetupDocument(const QString& path, const SetupSettings& settings) {
  const Plist dictionary(plist_new_dict());
  for (const auto& [key, tag] : settings) {
    plist_dict_set_item(dictionary.get(), key.c_str(),
                        plist_new_uint(static_cast<std::uint64_t>(static_cast<std::int64_t>(tag))));
  }
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(dictionary.get(), &xml, &length);
  if (xml == nullptr) {
    return QStringLiteral("Setup not saved: the settings could not be put in a document");
  }
  const std::string document(xml, length);
  plist_to_xml_free(xml);
  const QString name = QFileInfo(path).fileName();
  const ReplaceFailure failure = ReplaceFile(QFile::encodeName(path).toStdString(), document);
  // The document would take the place of a device, a pipe, a socket or a
  // folder, even one of the system's when root saves.
  if (failure.notARegularFile) {
    return QStringLiteral("Setup not saved: %1 is not a regular file").arg(name);
  }
  if (failure.error) {
    return QStringLiteral("Setup not saved: %1 (%2)")
        .arg(name, QString::fromLocal8Bit(failure.error.message()));
  }
  return QString();
}
