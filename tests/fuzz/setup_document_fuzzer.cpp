// The setup-document reader on any bytes, exactly as a file holds them: it
// never crashes, aborts, or runs away with memory or time (libFuzzer's
// -rss_limit_mb and -timeout judge those). What it takes is a dictionary
// within the depth and the tree's bound as libplist reads it; a binary
// document's settings are under the keys where libplist finds them, and,
// written back as a save writes them and read again, read the same, for the
// keys that XML can hold.

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "SetupDocument.h"

namespace {

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "setup document finding: %s\n", what);
  std::abort();
}

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

struct Tree {
  int depth = 0; // of containers, the node's own counted
  qint64 bytes = 0;
};

qint64 HeldBytes(plist_t node) {
  std::uint64_t length = 0;
  switch (plist_get_node_type(node)) {
  case PLIST_STRING:
    plist_get_string_ptr(node, &length);
    return static_cast<qint64>(length);
  case PLIST_DATA:
    plist_get_data_ptr(node, &length);
    return static_cast<qint64>(length);
  default:
    return 0;
  }
}

// libplist's tree, measured as the reader says it measures one: every node
// and the text or data it holds. By recursion, as the reader has taken the
// document and so bounded its depth.
Tree Measured(plist_t node) {
  Tree tree{0, kSetupDocumentNodeBytes + HeldBytes(node)};
  const auto add = [&tree](const Tree& inner) {
    tree.bytes += inner.bytes;
    tree.depth = std::max(tree.depth, inner.depth + 1);
  };
  if (plist_get_node_type(node) == PLIST_DICT) {
    tree.depth = 1;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(node, iter, &key, &value);
      if (key == nullptr) {
        break;
      }
      tree.bytes += kSetupDocumentNodeBytes + static_cast<qint64>(std::strlen(key));
      std::free(key);
      add(Measured(value));
    }
    std::free(iter);
  } else if (plist_get_node_type(node) == PLIST_ARRAY) {
    tree.depth = 1;
    for (std::uint32_t at = 0; at < plist_array_get_size(node); ++at) {
      add(Measured(plist_array_get_item(node, at)));
    }
  }
  return tree;
}

bool IsBinary(std::string_view bytes) {
  return bytes.starts_with("bplist00");
}

// libplist's own reading of a document the reader took, from a copy that
// ends in the terminator its XML reader may look for.
Plist AsLibplistReadsIt(std::string_view bytes) {
  const std::string copy(bytes);
  plist_t root = nullptr;
  if (IsBinary(copy)) {
    plist_from_bin(copy.data(), static_cast<std::uint32_t>(copy.size()), &root);
  } else {
    plist_from_xml(copy.data(), static_cast<std::uint32_t>(copy.size()), &root);
  }
  return Plist(root);
}

// The bytes of the UTF-8 sequence that `lead` starts; 0 for no sequence.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead < 0xE0) {
    return 2;
  }
  if (lead >= 0xE0 && lead < 0xF0) {
    return 3;
  }
  return lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
}

// The characters that XML allows, but for a carriage return, which XML reads
// as a line feed.
bool XmlKeeps(std::uint32_t code) {
  return code == 0x9 || code == 0xA || (code >= 0x20 && code < 0xD800) ||
         (code >= 0xE000 && code < 0xFFFE) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Whether a key is UTF-8 text that an XML document holds as it is.
bool XmlHolds(std::string_view key) {
  constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  for (std::size_t at = 0; at < key.size();) {
    const auto lead = static_cast<unsigned char>(key[at]);
    const std::size_t length = SequenceLength(lead);
    if (length == 0 || key.size() - at < length) {
      return false;
    }
    std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(key[at + i]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (next & 0x3Fu);
    }
    if (code < kLeast[length] || !XmlKeeps(code)) {
      return false;
    }
    at += length;
  }
  return true;
}

bool GivesASetting(plist_t value) {
  switch (plist_get_node_type(value)) {
  case PLIST_UINT:
  case PLIST_REAL:
  case PLIST_BOOLEAN:
  case PLIST_STRING:
    return true;
  default:
    return false;
  }
}

// The keys under which the top dictionary holds a number, a truth value or
// a string, a later entry of a key standing for it.
std::set<std::string> SettingKeys(plist_t dictionary) {
  std::set<std::string> keys;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dictionary, &iter);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dictionary, iter, &key, &value);
    if (key == nullptr) {
      break;
    }
    if (GivesASetting(value)) {
      keys.insert(key);
    } else {
      keys.erase(key);
    }
    std::free(key);
  }
  std::free(iter);
  return keys;
}

std::set<std::string> KeysOf(const SetupPresets& presets) {
  std::set<std::string> keys;
  for (const auto& entry : presets) {
    keys.insert(entry.first);
  }
  return keys;
}

void CheckTaken(std::string_view bytes, const SetupPresets& presets) {
  const Plist root = AsLibplistReadsIt(bytes);
  // libplist's XML reader refuses some documents that stand on their own,
  // and judges nothing here then.
  if (!root) {
    if (IsBinary(bytes)) {
      Finding("a binary document taken that libplist cannot read");
    }
    return;
  }
  if (plist_get_node_type(root.get()) != PLIST_DICT) {
    Finding("a document taken that is no dictionary");
  }
  const Tree tree = Measured(root.get());
  if (tree.depth > kMaxSetupDocumentDepth) {
    Finding("a document taken that nests too deep");
  }
  if (tree.bytes > kMaxSetupDocumentTreeBytes) {
    Finding("a document taken whose tree passes the bound");
  }
  // The reader hands libplist a copy of a binary document with its 16-byte
  // integers narrowed, which changes their values and nothing else.
  if (IsBinary(bytes) && SettingKeys(root.get()) != KeysOf(presets)) {
    Finding("a binary document's settings under keys that it does not give them");
  }
}

void CheckWrittenBack(const SetupPresets& presets) {
  SetupPresets held;
  SetupSettings settings;
  for (const auto& [key, value] : presets) {
    if (!value) {
      Finding("a binary document's setting without a value");
    }
    if (XmlHolds(key)) {
      held.emplace(key, value);
      settings.emplace_back(key, *value);
    }
  }
  const std::optional<std::string> xml = SetupDocumentXml(settings);
  if (!xml) {
    Finding("settings that cannot be written");
  }
  const std::optional<SetupPresets> again =
      SetupPresetsOf(QByteArray(xml->data(), static_cast<qsizetype>(xml->size())));
  if (!again || *again != held) {
    Finding("settings written back that read otherwise");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(kMaxSetupDocumentBytes)) {
    return -1;
  }
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::optional<SetupPresets> presets =
      SetupPresetsOf(QByteArray::fromRawData(bytes, static_cast<qsizetype>(size)));
  if (!presets) {
    return 0;
  }
  const std::string_view taken(bytes, size);
  CheckTaken(taken, *presets);
  if (IsBinary(taken)) {
    CheckWrittenBack(*presets);
  }
  return 0;
}
