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

// A binary property list of `objects`, each its marker byte and what
// follows, with references `refBytes` wide; the first object is the top one.
inline std::string BinaryList(const std::vector<std::string>& objects, int refBytes = 1) {
  std::string bytes = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(bytes.size());
    bytes += object;
  }
  const std::uint64_t table = bytes.size();
  const int offsetBytes = table > 0xFFFF ? 3 : table > 0xFF ? 2 : 1;
  for (std::uint64_t offset : offsets) {
    bytes += BigEndian(offset, offsetBytes);
  }
  bytes.append(6, '\0');
  bytes.push_back(static_cast<char>(offsetBytes));
  bytes.push_back(static_cast<char>(refBytes));
  bytes += BigEndian(objects.size(), 8);
  bytes += BigEndian(0, 8); // the top object
  bytes += BigEndian(table, 8);
  return bytes;
}
