#include "SetupDocument.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>
#include <plist/plist.h>

#include "AtomicFile.h"
#include "ExpatParser.h"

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

// A tree read has passed the depth limit before libplist builds it, and one
// written is a flat dictionary, so plist_free's recursion of one level a
// container stays shallow.
struct PlistRelease {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistRelease>;

// --- one measure of the tree for both forms ---

// A node's share of the tree: the text of a key or a string in UTF-8, or the
// bytes of data, beside the node itself.
qint64 NodeBytes(qint64 held) {
  return kSetupDocumentNodeBytes + held;
}

// What a value under a key gives: a setting, which has no value when it is
// integer text that is no number, or nothing for a value of a kind that no
// setting takes.
using Setting = std::optional<int>;

// A later entry under a key replaces an earlier one, as in a dictionary; one
// that is no setting takes the key's setting away.
void Put(SetupPresets& presets, const std::string& key, const std::optional<Setting>& setting) {
  if (setting) {
    presets[key] = *setting;
  } else {
    presets.erase(key);
  }
}

// --- the binary form, before libplist parses it ---

// libplist's binary parser recurses once a level and copies a shared object
// for each reference to it, so a binary document is measured on its objects
// first, each object once however often it is referenced. "bplist00", the
// objects, their offset table and a trailer of 32 bytes holding the offset
// size, the reference size, the object count, the top object and where the
// offset table starts.
constexpr char kBinaryMagic[] = "bplist00";
constexpr qsizetype kMagicBytes = 8;
constexpr qsizetype kTrailerBytes = 32;
constexpr qsizetype kTrailerOffsetSize = 6;
constexpr qsizetype kTrailerRefSize = 7;
constexpr qsizetype kTrailerObjectCount = 8;
constexpr qsizetype kTrailerTopObject = 16;
constexpr qsizetype kTrailerTableOffset = 24;
constexpr unsigned kIntMarker = 0x1;
constexpr unsigned kDataMarker = 0x4;
constexpr unsigned kAsciiMarker = 0x5;
constexpr unsigned kUtf16Marker = 0x6;
constexpr unsigned kArrayMarker = 0xA;
constexpr unsigned kSetMarker = 0xC;
constexpr unsigned kDictMarker = 0xD;
constexpr unsigned kCountFollows = 0xF;
// An integer's marker holds the power of two of its width: 8 bytes signed,
// 16 bytes signed with the high half first.
constexpr unsigned kLongIntegerWidth = 3;
constexpr unsigned kWideIntegerWidth = 4;
constexpr qsizetype kLongIntegerBytes = 8;

static_assert(kMaxSetupDocumentTreeBytes <= std::numeric_limits<std::uint32_t>::max(),
              "an object's measure keeps its tree's bytes in 32 bits");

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

bool IsContainer(unsigned kind) {
  return kind == kArrayMarker || kind == kSetMarker || kind == kDictMarker;
}

bool IsString(unsigned kind) {
  return kind == kAsciiMarker || kind == kUtf16Marker;
}

// The kinds whose marker counts what they hold; any other kind's marker
// tells its width.
bool IsCounted(unsigned kind) {
  return IsString(kind) || kind == kDataMarker || IsContainer(kind);
}

// An object's kind, its count (of characters, bytes, elements or pairs; the
// width for any other kind), where its marker is and where what it holds
// starts.
struct ObjectHead {
  unsigned kind = 0;
  std::uint64_t count = 0;
  qsizetype at = 0;
  qsizetype body = 0;
};

std::optional<ObjectHead> HeadOf(const QByteArray& data, const BinaryLayout& layout,
                                 std::uint64_t object) {
  const auto offset =
      ReadNumber(data, layout.table + static_cast<qsizetype>(object) * layout.offsetSize,
                 layout.offsetSize, layout.end);
  if (!offset || *offset >= static_cast<std::uint64_t>(layout.end)) {
    return std::nullopt;
  }
  const qsizetype at = static_cast<qsizetype>(*offset);
  const unsigned marker = static_cast<unsigned char>(data[at]);
  ObjectHead head{marker >> 4, marker & 0xFu, at, at + 1};
  if (head.count != kCountFollows || !IsCounted(head.kind)) {
    return head;
  }
  const auto intMarker = ReadNumber(data, head.body, 1, layout.end);
  if (!intMarker || (*intMarker >> 4) != kIntMarker || (*intMarker & 0xF) > kLongIntegerWidth) {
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

// The bytes of the file that an object takes, from its marker on.
struct Extent {
  qsizetype begin = 0;
  qsizetype end = 0;
};

// The kinds whose marker tells their width: null, the truth values and fill
// in the marker alone; integers of 1 to 16 bytes, reals of 4 or 8, dates of
// 8, identifiers of 1 to 16. libplist reads no other kind of object.
constexpr unsigned kSimpleMarker = 0x0;
constexpr unsigned kRealMarker = 0x2;
constexpr unsigned kDateMarker = 0x3;
constexpr unsigned kUidMarker = 0x8;
constexpr unsigned kRealWidths[] = {2, 3};
constexpr unsigned kDateWidth = 3;
constexpr unsigned kSimpleValues[] = {0x0, 0x8, 0x9, 0xF};

template <std::size_t N> bool IsAmong(unsigned value, const unsigned (&values)[N]) {
  return std::find(std::begin(values), std::end(values), value) != std::end(values);
}

// The bytes after the marker of an object whose marker tells its width.
std::optional<qsizetype> WidthOf(const ObjectHead& head) {
  switch (head.kind) {
  case kSimpleMarker:
    return IsAmong(static_cast<unsigned>(head.count), kSimpleValues) ? std::optional<qsizetype>(0)
                                                                     : std::nullopt;
  case kIntMarker:
    return head.count <= kWideIntegerWidth ? std::optional<qsizetype>(qsizetype{1} << head.count)
                                           : std::nullopt;
  case kRealMarker:
    return IsAmong(static_cast<unsigned>(head.count), kRealWidths)
               ? std::optional<qsizetype>(qsizetype{1} << head.count)
               : std::nullopt;
  case kDateMarker:
    return head.count == kDateWidth ? std::optional<qsizetype>(qsizetype{1} << head.count)
                                    : std::nullopt;
  case kUidMarker:
    return static_cast<qsizetype>(head.count) + 1;
  default:
    return std::nullopt;
  }
}

// Whether the objects met, the header, the offset table and the trailer each
// take bytes of their own. No writer of the binary form lays two of them
// over the same bytes, and where one does, what libplist reads of one
// object would change as another is narrowed for it.
bool TakeBytesOfTheirOwn(std::vector<Extent> extents, const BinaryLayout& layout,
                         qsizetype fileBytes) {
  extents.push_back({0, kMagicBytes});
  extents.push_back(
      {layout.table, layout.table + static_cast<qsizetype>(layout.objects) * layout.offsetSize});
  extents.push_back({layout.end, fileBytes});
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  for (std::size_t at = 1; at < extents.size(); ++at) {
    if (extents[at].begin < extents[at - 1].end) {
      return false;
    }
  }
  return true;
}

// What the walk keeps of an object once it has met it.
struct Measure {
  enum class State : std::uint8_t { Unseen, Open, Measured };
  State state = State::Unseen;
  // A string that libplist keeps whole as a key: it cuts an ASCII key at its
  // first zero byte, and a UTF-16 key with a zero character fails its
  // assertion, which ends the program. Any other kind of key its parser
  // refuses.
  bool key = false;
  std::uint8_t height = 0; // how deep the containers from it nest; 0 for no container
  std::uint32_t bytes = 0; // its tree's, every reference expanded
};

// A UTF-16 unit's bytes in the UTF-8 that libplist turns the string into; a
// surrogate counts two, so that a pair counts the four of its character.
qint64 Utf8Bytes(std::uint64_t unit) {
  if (unit < 0x80) {
    return 1;
  }
  if (unit < 0x800 || (unit >= 0xD800 && unit < 0xE000)) {
    return 2;
  }
  return 3;
}

std::optional<Measure> StringMeasure(const QByteArray& data, const BinaryLayout& layout,
                                     const ObjectHead& head) {
  const qsizetype unitBytes = head.kind == kUtf16Marker ? 2 : 1;
  if (!BodyFits(head, 1, unitBytes, layout)) {
    return std::nullopt;
  }
  qint64 utf8 = 0;
  bool zeroFree = true;
  for (std::uint64_t at = 0; at < head.count; ++at) {
    const std::uint64_t unit = *ReadNumber(data, head.body + static_cast<qsizetype>(at) * unitBytes,
                                           unitBytes, layout.end);
    zeroFree = zeroFree && unit != 0;
    utf8 += unitBytes == 2 ? Utf8Bytes(unit) : 1;
  }
  return Measure{Measure::State::Measured, zeroFree, 0,
                 static_cast<std::uint32_t>(NodeBytes(utf8))};
}

// Walks the objects from the top one, each container's references in turn,
// and measures every object once, however often it is referenced. It stops
// at the first object or reference that does not fit the file, the first
// key that libplist would not keep whole, a container nesting past the
// depth limit (a container that holds itself among them, which would nest
// without end) or once the tree grows past its bound.
class BinaryWalk {
public:
  BinaryWalk(const QByteArray& data, const BinaryLayout& layout)
      : _data(data), _layout(layout), _measures(layout.objects) {}

  bool TopIsSound();
  // The bytes of every object met, each once.
  const std::vector<Extent>& extents() const { return _extents; }
  // The 16-byte integers met, by where their marker is.
  const std::vector<qsizetype>& wideIntegers() const { return _wideIntegers; }

private:
  struct OpenContainer {
    std::uint64_t object;
    ObjectHead head;
    std::uint64_t refs; // a dictionary's keys first, then its values
    std::uint64_t next;
    qint64 bytes;
    int height;
  };

  bool Reach(std::uint64_t object, bool key);
  bool Open(std::uint64_t object, const ObjectHead& head);
  bool Close();
  bool Add(const Measure& measure, bool key);
  std::optional<Measure> LeafMeasure(const ObjectHead& head);

  const QByteArray& _data;
  const BinaryLayout& _layout;
  std::vector<Measure> _measures;
  std::vector<OpenContainer> _open;
  std::vector<Extent> _extents;
  std::vector<qsizetype> _wideIntegers;
};

bool BinaryWalk::TopIsSound() {
  const std::optional<ObjectHead> top = HeadOf(_data, _layout, _layout.top);
  if (!top || top->kind != kDictMarker || !Open(_layout.top, *top)) {
    return false;
  }
  while (!_open.empty()) {
    OpenContainer& container = _open.back();
    if (container.next == container.refs) {
      if (!Close()) {
        return false;
      }
      continue;
    }
    const bool key = container.head.kind == kDictMarker && container.next < container.head.count;
    const auto ref = ReadNumber(
        _data, container.head.body + static_cast<qsizetype>(container.next) * _layout.refSize,
        _layout.refSize, _layout.end);
    ++container.next;
    if (!ref || *ref >= _layout.objects || !Reach(*ref, key)) {
      return false;
    }
  }
  return true;
}

bool BinaryWalk::Reach(std::uint64_t object, bool key) {
  Measure& measure = _measures[object];
  if (measure.state == Measure::State::Open) {
    return false;
  }
  if (measure.state == Measure::State::Measured) {
    return Add(measure, key);
  }
  const std::optional<ObjectHead> head = HeadOf(_data, _layout, object);
  if (!head) {
    return false;
  }
  if (IsContainer(head->kind)) {
    return !key && Open(object, *head);
  }
  const std::optional<Measure> leaf = LeafMeasure(*head);
  if (!leaf) {
    return false;
  }
  measure = *leaf;
  return Add(measure, key);
}

bool BinaryWalk::Open(std::uint64_t object, const ObjectHead& head) {
  // A dictionary holds a key and a value for every pair it counts.
  const std::uint64_t refsPerCount = head.kind == kDictMarker ? 2 : 1;
  if (_open.size() == static_cast<std::size_t>(kMaxSetupDocumentDepth) ||
      !BodyFits(head, refsPerCount, _layout.refSize, _layout)) {
    return false;
  }
  _measures[object].state = Measure::State::Open;
  _open.push_back({object, head, refsPerCount * head.count, 0, NodeBytes(0), 1});
  _extents.push_back(
      {head.at, head.body + static_cast<qsizetype>(refsPerCount * head.count) * _layout.refSize});
  return true;
}

bool BinaryWalk::Close() {
  const OpenContainer closed = _open.back();
  _open.pop_back();
  Measure& measure = _measures[closed.object];
  measure = {Measure::State::Measured, false, static_cast<std::uint8_t>(closed.height),
             static_cast<std::uint32_t>(closed.bytes)};
  return _open.empty() || Add(measure, false);
}

// The containers open lead to the one that takes `measure`: those below it
// nest as deep as the open ones and its height together.
bool BinaryWalk::Add(const Measure& measure, bool key) {
  OpenContainer& container = _open.back();
  container.bytes += measure.bytes;
  container.height = std::max(container.height, measure.height + 1);
  const std::size_t depth = _open.size() - 1 + static_cast<std::size_t>(container.height);
  return (!key || measure.key) && container.bytes <= kMaxSetupDocumentTreeBytes &&
         depth <= static_cast<std::size_t>(kMaxSetupDocumentDepth);
}

std::optional<Measure> BinaryWalk::LeafMeasure(const ObjectHead& head) {
  if (IsString(head.kind)) {
    const std::optional<Measure> string = StringMeasure(_data, _layout, head);
    // Only a string that fits the file has bytes to tell.
    if (string) {
      const qsizetype unitBytes = head.kind == kUtf16Marker ? 2 : 1;
      _extents.push_back({head.at, head.body + static_cast<qsizetype>(head.count) * unitBytes});
    }
    return string;
  }
  if (head.kind == kDataMarker) {
    if (!BodyFits(head, 1, 1, _layout)) {
      return std::nullopt;
    }
    _extents.push_back({head.at, head.body + static_cast<qsizetype>(head.count)});
    return Measure{Measure::State::Measured, false, 0,
                   static_cast<std::uint32_t>(NodeBytes(static_cast<qint64>(head.count)))};
  }
  const std::optional<qsizetype> width = WidthOf(head);
  if (!width || head.body > _layout.end - *width) {
    return std::nullopt;
  }
  _extents.push_back({head.at, head.body + *width});
  if (head.kind == kIntMarker && head.count == kWideIntegerWidth) {
    _wideIntegers.push_back(head.at);
  }
  return Measure{Measure::State::Measured, false, 0, static_cast<std::uint32_t>(NodeBytes(0))};
}

// A signed 128-bit integer, its high half first, in the int range.
int WideIntegerValue(std::uint64_t high, std::uint64_t low) {
  const bool negative = (high >> 63) != 0;
  // Within 64 bits when the high half only repeats the low half's sign.
  if (high == (negative ? ~std::uint64_t{0} : 0) && ((low >> 63) != 0) == negative) {
    return ClampToInt(static_cast<std::int64_t>(low));
  }
  return negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
}

// libplist keeps a 16-byte integer's low half and takes it as unsigned, so
// 2^64 + 3 would read 3 and -5 would read 2^64 - 5. The copy that it parses
// holds each as the 8-byte integer of its value in the int range, all that a
// setting takes, within the integer's own bytes; the bytes after it stay
// unread. The walk has found that no other object takes any of them.
QByteArray WithWideIntegersNarrowed(const QByteArray& data, const std::vector<qsizetype>& wide) {
  QByteArray narrowed = data;
  for (const qsizetype at : wide) {
    const std::uint64_t high = *ReadNumber(data, at + 1, kLongIntegerBytes, data.size());
    const std::uint64_t low =
        *ReadNumber(data, at + 1 + kLongIntegerBytes, kLongIntegerBytes, data.size());
    const auto value = static_cast<std::uint64_t>(std::int64_t{WideIntegerValue(high, low)});
    narrowed[at] = static_cast<char>((kIntMarker << 4) | kLongIntegerWidth);
    for (qsizetype i = 0; i < kLongIntegerBytes; ++i) {
      narrowed[at + 1 + i] = static_cast<char>((value >> (8 * (kLongIntegerBytes - 1 - i))) & 0xFF);
    }
  }
  return narrowed;
}

// Once the wide integers are narrowed libplist holds every integer in 64
// bits: those of 8 bytes signed, the narrower ones unsigned and below 2^32.
std::optional<int> ValueOf(plist_t node) {
  switch (plist_get_node_type(node)) {
  case PLIST_UINT: {
    std::uint64_t bits = 0;
    plist_get_uint_val(node, &bits);
    return ClampToInt(static_cast<std::int64_t>(bits));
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
    const std::optional<int> setting = ValueOf(value);
    Put(presets, key, setting ? std::optional<Setting>(std::in_place, *setting) : std::nullopt);
    std::free(key);
  }
  std::free(iter);
  return presets;
}

std::optional<SetupPresets> ReadBinaryDocument(const QByteArray& data) {
  const std::optional<BinaryLayout> layout = ReadLayout(data);
  if (!layout) {
    return std::nullopt;
  }
  BinaryWalk walk(data, *layout);
  if (!walk.TopIsSound() || !TakeBytesOfTheirOwn(walk.extents(), *layout, data.size())) {
    return std::nullopt;
  }
  const QByteArray narrowed = WithWideIntegersNarrowed(data, walk.wideIntegers());
  plist_t parsed = nullptr;
  plist_from_bin(narrowed.constData(), static_cast<std::uint32_t>(narrowed.size()), &parsed);
  const Plist root(parsed);
  // libplist reads the trailer for itself.
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    return std::nullopt;
  }
  return PresetsOf(root.get());
}

// --- the XML form, as it streams by ---

// libplist's XML reader takes integer text in any base strtoull guesses and
// wraps a negative one past 64 bits, and keeps a raw zero byte in a key,
// which then cuts it. The XML form is read here instead, through expat,
// without a tree: its elements are measured as the binary form's objects
// are, and the top dictionary's settings taken as they close. Text in XML
// holds no zero character: expat refuses a raw zero byte and &#0; alike.
enum class Element : std::uint8_t {
  Plist,
  Dict,
  Array,
  Key,
  String,
  Integer,
  Real,
  True,
  False,
  Date,
  Data,
};

constexpr std::array<std::pair<std::string_view, Element>, 11> kElements{{
    {"plist", Element::Plist},
    {"dict", Element::Dict},
    {"array", Element::Array},
    {"key", Element::Key},
    {"string", Element::String},
    {"integer", Element::Integer},
    {"real", Element::Real},
    {"true", Element::True},
    {"false", Element::False},
    {"date", Element::Date},
    {"data", Element::Data},
}};

std::optional<Element> ElementNamed(std::string_view name) {
  for (const auto& [elementName, element] : kElements) {
    if (name == elementName) {
      return element;
    }
  }
  return std::nullopt;
}

bool IsContainer(Element element) {
  return element == Element::Dict || element == Element::Array;
}

bool HoldsText(Element element) {
  return element == Element::Key || element == Element::String || element == Element::Integer ||
         element == Element::Real || element == Element::Date || element == Element::Data;
}

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The bytes that base64 text decodes to; what is not of its alphabet, white
// space and padding among it, decodes to nothing.
qint64 DecodedBytes(std::string_view base64) {
  const auto sextets = std::count_if(base64.begin(), base64.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  });
  return static_cast<qint64>(sextets) * 6 / 8;
}

qint64 HeldBytes(Element element, const std::string& text) {
  switch (element) {
  case Element::Key:
  case Element::String:
    return static_cast<qint64>(text.size());
  case Element::Data:
    return DecodedBytes(text);
  default:
    return 0;
  }
}

// The user's locale may write a decimal comma; a document never does.
double RealOfText(const std::string& text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(text.c_str(), nullptr, cLocale);
}

// Integer text is read as decimal: "010" is ten, and a number past 64 bits
// stays at its end of the int range. Text that is no decimal number ("0x10",
// "1e3", "5 6", none at all) gives no value, where a string gives the number
// at its start.
std::optional<Setting> SettingOf(Element element, const std::string& text) {
  switch (element) {
  case Element::Integer:
    return std::optional<Setting>(std::in_place, SettingValueOfIntegerText(text));
  case Element::String:
    return SettingValueOfText(text);
  case Element::Real:
    return SettingValueOfReal(RealOfText(text));
  case Element::True:
    return 1;
  case Element::False:
    return 0;
  default:
    return std::nullopt;
  }
}

class XmlReader {
public:
  explicit XmlReader(XML_Parser parser) : _parser(parser) {}

  void Start(std::string_view name);
  void End();
  void Text(std::string_view text);
  void Refuse();

  // The settings of a whole document, read to its end.
  std::optional<SetupPresets> presets() const {
    return _read && !_refused ? std::optional<SetupPresets>(_presets) : std::nullopt;
  }

private:
  struct OpenElement {
    Element element;
    bool keyed = false; // a dictionary whose last key waits for its value
    bool holds = false; // a plist element that has its value
  };

  bool Place(Element element);

  XML_Parser _parser;
  std::vector<OpenElement> _open;
  int _containers = 0;
  qint64 _treeBytes = 0;
  std::string _text; // of the element open, when it holds text
  std::string _key;  // the top dictionary's last key
  SetupPresets _presets;
  bool _read = false;
  bool _refused = false;
};

void XmlReader::Refuse() {
  _refused = true;
  XML_StopParser(_parser, XML_FALSE);
}

// A plist element at the root, holding the top dictionary, or that
// dictionary alone, as libplist takes it; keys and values in turn in a
// dictionary, values in an array, and nothing inside an element of text or
// a truth value.
bool XmlReader::Place(Element element) {
  if (_open.empty()) {
    return element == Element::Plist || element == Element::Dict;
  }
  OpenElement& parent = _open.back();
  if (element == Element::Plist) {
    return false;
  }
  switch (parent.element) {
  case Element::Plist:
    if (parent.holds || element != Element::Dict) {
      return false;
    }
    parent.holds = true;
    return true;
  case Element::Dict:
    if ((element == Element::Key) == parent.keyed) {
      return false;
    }
    parent.keyed = element == Element::Key;
    return true;
  case Element::Array:
    return element != Element::Key;
  default:
    return false;
  }
}

void XmlReader::Start(std::string_view name) {
  if (_refused) {
    return;
  }
  const std::optional<Element> element = ElementNamed(name);
  if (!element || !Place(*element) ||
      (IsContainer(*element) && ++_containers > kMaxSetupDocumentDepth)) {
    Refuse();
    return;
  }
  _open.push_back({*element});
  _text.clear();
}

void XmlReader::Text(std::string_view text) {
  if (_refused) {
    return;
  }
  if (HoldsText(_open.back().element)) {
    _text.append(text);
  } else if (!IsBlank(text)) {
    Refuse();
  }
}

void XmlReader::End() {
  if (_refused) {
    return;
  }
  const OpenElement closed = _open.back();
  _open.pop_back();
  if (closed.element == Element::Plist) {
    return;
  }
  _treeBytes += NodeBytes(HeldBytes(closed.element, _text));
  if (IsContainer(closed.element)) {
    --_containers;
  }
  if (closed.keyed || _treeBytes > kMaxSetupDocumentTreeBytes) {
    Refuse();
    return;
  }
  if (closed.element == Element::Dict && _containers == 0) {
    _read = true;
  }
  if (_open.empty() || _open.back().element != Element::Dict || _containers != 1) {
    return;
  }
  if (closed.element == Element::Key) {
    _key = _text;
  } else {
    Put(_presets, _key, SettingOf(closed.element, _text));
  }
}

XmlReader& ReaderOf(void* parser) {
  return *static_cast<XmlReader*>(XML_GetUserData(static_cast<XML_Parser>(parser)));
}

void XMLCALL StartElement(void* parser, const XML_Char* name, const XML_Char**) {
  ReaderOf(parser).Start(name);
}

void XMLCALL EndElement(void* parser, const XML_Char*) {
  ReaderOf(parser).End();
}

void XMLCALL CharacterData(void* parser, const XML_Char* text, int length) {
  ReaderOf(parser).Text(std::string_view(text, static_cast<std::size_t>(length)));
}

void XMLCALL SkippedEntity(void* parser, const XML_Char*, int) {
  ReaderOf(parser).Refuse();
}

int XMLCALL ExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                           const XML_Char*) {
  return XML_STATUS_ERROR;
}

void XMLCALL IgnoredMarkup(void*, const XML_Char*, int) {}

std::optional<SetupPresets> ReadXmlDocument(const QByteArray& data) {
  const ExpatParser parser(XML_ParserCreate(nullptr));
  if (!parser) {
    return std::nullopt;
  }
  XmlReader reader(parser.get());
  XML_SetUserData(parser.get(), &reader);
  XML_UseParserAsHandlerArg(parser.get());
  XML_SetElementHandler(parser.get(), StartElement, EndElement);
  XML_SetCharacterDataHandler(parser.get(), CharacterData);
  // With a default handler expat does not expand an entity of the
  // document's own in text but reports it skipped, and a document that
  // needs one is refused, as libplist refuses it; one that names a file or
  // an address is refused rather than read as empty. Attribute values still
  // expand their entities, and are never read: their expansion is held near
  // the tree's bound, far below expat's own.
  XML_SetDefaultHandler(parser.get(), IgnoredMarkup);
  XML_SetSkippedEntityHandler(parser.get(), SkippedEntity);
  XML_SetExternalEntityRefHandler(parser.get(), ExternalEntity);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(
      parser.get(), static_cast<unsigned long long>(kMaxSetupDocumentTreeBytes));
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), 1.0f);
  if (XML_Parse(parser.get(), data.constData(), static_cast<int>(data.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    return std::nullopt;
  }
  return reader.presets();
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

std::optional<int> SettingValueOfIntegerText(std::string_view text) {
  constexpr std::string_view kXmlSpace = " \t\n\r";
  const std::size_t first = text.find_first_not_of(kXmlSpace);
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view number = text.substr(first, text.find_last_not_of(kXmlSpace) + 1 - first);
  const std::string_view digits =
      number.front() == '+' || number.front() == '-' ? number.substr(1) : number;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return SettingValueOfText(number);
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
  const QByteArray data = file.read(kMaxSetupDocumentBytes + 1);
  if (data.size() > kMaxSetupDocumentBytes) {
    return Refused(path, "is too large to be a setup document");
  }
  const std::optional<SetupPresets> presets = SetupPresetsOf(data);
  if (!presets) {
    return Refused(path, "is not a setup document");
  }
  return {*presets, QString()};
}

std::optional<SetupPresets> SetupPresetsOf(const QByteArray& data) {
  return IsBinary(data) ? ReadBinaryDocument(data) : ReadXmlDocument(data);
}

std::optional<std::string> SetupDocumentXml(const SetupSettings& settings) {
  const Plist dictionary(plist_new_dict());
  for (const auto& [key, tag] : settings) {
    plist_dict_set_item(dictionary.get(), key.c_str(),
                        plist_new_uint(static_cast<std::uint64_t>(static_cast<std::int64_t>(tag))));
  }
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(dictionary.get(), &xml, &length);
  if (xml == nullptr) {
    return std::nullopt;
  }
  const std::string document(xml, length);
  plist_to_xml_free(xml);
  return document;
}

QString WriteSetupDocument(const QString& path, const SetupSettings& settings) {
  const std::optional<std::string> document = SetupDocumentXml(settings);
  if (!document) {
    return QStringLiteral("Setup not saved: the settings could not be put in a document");
  }
  const QString name = QFileInfo(path).fileName();
  const ReplaceFailure failure = ReplaceFile(QFile::encodeName(path).toStdString(), *document);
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
