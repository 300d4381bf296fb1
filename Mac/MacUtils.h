#pragma once

#include <optional>
#include <string>

#include <QString>

// The engine keeps its texts as UTF-32 wide strings, the platform as QString.
// Both conversions stop at the first null character: the engine's texts are
// zero-terminated wherever they cross into the platform.
std::wstring GetWideChar(const QString& text);
QString GetNSString(const std::wstring& text);

// An optional record text as the engine reads it: empty when it is absent.
std::wstring GetWideChar(const std::optional<QString>& text);

// The folder that every catalogue and image file name is relative to:
// "<executable's folder>/../share/setwell/resources" in an installed tree,
// else "<executable's folder>/resources" as the build tree lays it out.
QString ResourcesPath();

// What the process needs before anything else runs; `main` calls it first.
// A file size limit (a shell's `ulimit -f`) then fails the write that passes
// it, which the save reports, instead of killing the program. False, with
// errno set, when the process could not be prepared.
[[nodiscard]] bool PrepareProcess();
