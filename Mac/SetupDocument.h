#pragma once

// Setup documents: property-list dictionaries of integer settings under the
// setup panes' document keys. Setwell writes the XML form, atomically; it
// reads the XML and the binary form, and trusts neither a file's size nor
// its nesting nor its keys nor the tree its shared objects stand for.

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Settings to write, in the order they are written.
using SetupSettings = std::vector<std::pair<std::string, int>>;
// Settings read, by key; entries whose value is neither a number nor a
// string are left out, and a number beyond the int range reads as the
// range's nearest end. Integer text that is no decimal number gives a
// setting without a value.
using SetupPresets = std::map<std::string, std::optional<int>>;

// A document as read: its settings, or why it gives none.
struct SetupDocumentRead {
  std::optional<SetupPresets> presets;
  QString failure;
};

SetupDocumentRead ReadSetupDocument(const QString& path);
// The settings of a document's bytes, at most kMaxSetupDocumentBytes of
// them, in either form; none when they are no setup document.
std::optional<SetupPresets> SetupPresetsOf(const QByteArray& data);
// The XML form of a document of `settings`, as a save writes it; none when
// it cannot be made.
std::optional<std::string> SetupDocumentXml(const SetupSettings& settings);
// Empty on success, else why the document was not written; a document that
// could not be written leaves any earlier file of that name untouched, and
// one whose target is there but no regular file is not written.
QString WriteSetupDocument(const QString& path, const SetupSettings& settings);

// A text's value: the decimal integer at its start, after leading white
// space, or 0 when it begins with none; beyond the int range it is clamped.
int SettingValueOfText(std::string_view text);
// Integer text's value: an optional sign and decimal digits, with white
// space around them, clamped to the int range; none for any other text.
std::optional<int> SettingValueOfIntegerText(std::string_view text);
// A real number's value: its integer part, clamped to the int range.
int SettingValueOfReal(double value);

// Bounds that no document of Setwell's comes near: its bytes; how deep its
// dictionaries and arrays nest, the top dictionary counted; and the bytes of
// its tree with every reference to an object expanded, as libplist copies a
// shared object of the binary form for each: the text or data that a node
// holds, and the node itself as a fixed share near what libplist spends on
// one. One rule for both forms, so that the same document is read or
// refused alike in either.
constexpr qint64 kMaxSetupDocumentBytes = 64 * 1024;
constexpr int kMaxSetupDocumentDepth = 8;
constexpr qint64 kMaxSetupDocumentTreeBytes = 1024 * 1024;
constexpr qint64 kSetupDocumentNodeBytes = 128;
