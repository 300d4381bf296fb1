#pragma once

// Setup documents made in the tests: the XML form as text, the binary form
// either converted from it by libplist or laid out object by object, for
// documents that no writer makes.

#include <plist/plist.h>

#include <cstdint>
#include <string>
#include <vector>

inline std::string PlistXml(const std::string& body, const std::string& prologue = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prologue + "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

inline std::string Dict(const std::string& entries) {
  return PlistXml("<dict>" + entries + "</dict>");
}

inline std::string Entry(const std::string& key, const std::string& value) {
  return "<key>" + key + "</key>" + value;
}

// A key of its own for each of many entries, "k12". The number is appended
// to the prefix: GCC 12 at -O3 warns falsely that a literal put before a new
// string may overlap it.
inline std::string Numbered(const char* prefix, std::size_t number) {
  return std::string(prefix).append(std::to_string(number));
}

// The same document in the binary form; empty when libplist cannot read or
// convert it.
inline std::string Binary(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  char* bytes = nullptr;
  uint32_t length = 0;
  if (root != nullptr) {
    plist_to_bin(root, &bytes, &length);
  }
  std::string binary = bytes != nullptr ? std::string(bytes, length) : std::string();
  plist_to_bin_free(bytes);
  plist_free(root);
  return binary;
}

// `value` as `width` big-endian bytes: a reference to an object, or an
// offset.
inline std::string BigEndian(std::uint64_t value, int width) {
  std::string bytes;
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  return bytes;
}

// Objects of the binary form, to put in a BinaryList.

// A marker of `kind` with its count: in the marker below 15, else as an
// integer object of its own after the marker.
inline std::string Counted(unsigned kind, std::uint64_t count) {
  if (count < 15) {
    return std::string(1, static_cast<char>((kind << 4) | count));
  }
  const int power = count > 0xFFFF ? 2 : count > 0xFF ? 1 : 0;
  return std::string(1, static_cast<char>((kind << 4) | 0xF)) + static_cast<char>(0x10 | power) +
         BigEndian(count, 1 << power);
}

inline std::string AsciiObject(const std::string& text) {
  return Counted(0x5, text.size()) + text;
}

inline std::string ArrayObject(const std::vector<std::uint64_t>& refs, int refBytes) {
  std::string object = Counted(0xA, refs.size());
  for (std::uint64_t ref : refs) {
    object += BigEndian(ref, refBytes);
  }
  return object;
}

inline std::string DictObject(const std::vector<std::uint64_t>& keys,
                              const std::vector<std::uint64_t>& values, int refBytes) {
  std::string object = Counted(0xD, keys.size());
  for (const auto* refs : {&keys, &values}) {
    for (std::uint64_t ref : *refs) {
      object += BigEndian(ref, refBytes);
    }
  }
  return object;
}

// A 16-byte integer: signed, its high half first.
inline std::string WideIntegerObject(std::uint64_t high, std::uint64_t low) {
  std::string object = "\x14";
  object += BigEndian(high, 8);
  object += BigEndian(low, 8);
  return object;
}

// A binary property list whose objects `body` holds, after "bplist00", at
// the offsets `offsets` (from the file's start, the first the top object's),
// with references `refBytes` wide. Objects may share bytes, as no writer lays
// them out.
inline std::string BinaryListAt(const std::string& body, const std::vector<std::uint64_t>& offsets,
                                int refBytes = 1) {
  std::string bytes = "bplist00" + body;
  const std::uint64_t table = bytes.size();
  const int offsetBytes = table > 0xFFFF ? 3 : table > 0xFF ? 2 : 1;
  for (std::uint64_t offset : offsets) {
    bytes += BigEndian(offset, offsetBytes);
  }
  bytes.append(6, '\0');
  bytes.push_back(static_cast<char>(offsetBytes));
  bytes.push_back(static_cast<char>(refBytes));
  bytes += BigEndian(offsets.size(), 8);
  bytes += BigEndian(0, 8); // the top object
  bytes += BigEndian(table, 8);
  return bytes;
}

// A binary property list of `objects`, each its marker byte and what
// follows, with references `refBytes` wide; the first object is the top one.
inline std::string BinaryList(const std::vector<std::string>& objects, int refBytes = 1) {
  std::string body;
  std::vector<std::uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(8 + body.size());
    body += object;
  }
  return BinaryListAt(body, offsets, refBytes);
}

// A high half that is no sign of the low one: an integer past 64 bits,
// which reads as the int range's top.
constexpr std::uint64_t kPast64Bits = 0x0101010101010101;

// 64 bytes: the top dictionary's UTF-16 key of two characters starts a byte
// before a 16-byte integer, its value, so that its characters are the
// integer's marker and the first bytes of its high half. Rewritten as an
// integer of 8 bytes, those bytes would give the key a zero character.
inline std::string KeyInsideAWideInteger() {
  const std::string body = "\xD1\x01\x02"
                           "\x62" +
                           WideIntegerObject(kPast64Bits, 7);
  return BinaryListAt(body, {8, 11, 12});
}

// The top dictionary holds under "b" an array whose one reference, to
// object 0x14, is the marker of the 16-byte integer right after it, that
// object. Rewritten as an integer of 8 bytes (marker 0x13) it would refer
// to object 0x13 instead: the first of `arrays` arrays, each holding two
// references to the next, the last two to an integer, which stand for
// 2^arrays integers and which nothing else refers to.
inline std::string ArrayInsideAWideInteger(int arrays) {
  constexpr std::uint64_t kInteger = 0x14;
  constexpr std::uint64_t kFirst = 0x13;
  std::vector<std::uint64_t> chain{kFirst};
  for (std::uint64_t object = 3; chain.size() <= static_cast<std::size_t>(arrays); ++object) {
    if (object != kFirst && object != kInteger) {
      chain.push_back(object);
    }
  }
  std::vector<std::string> objects(chain.back() + 1);
  objects[0] = "\xD1\x01\x02";
  objects[1] = "\x51"
               "b";
  objects[2] = "\xA1" + WideIntegerObject(kPast64Bits, 7);
  for (std::size_t link = 0; link + 1 < chain.size(); ++link) {
    objects[chain[link]] = ArrayObject({chain[link + 1], chain[link + 1]}, 1);
  }
  objects[chain.back()] = "\x10\x01";
  std::string body;
  std::vector<std::uint64_t> offsets;
  for (std::size_t object = 0; object < objects.size(); ++object) {
    offsets.push_back(object == kInteger ? offsets[2] + 1 : 8 + body.size());
    body += objects[object];
  }
  return BinaryListAt(body, offsets);
}
