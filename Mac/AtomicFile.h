#pragma once

// A file replaced whole: whoever reads it, and whatever stops the write (a
// full disk, a size limit, a crash), finds in it either everything it was
// given or what it held before.

#include <string>
#include <string_view>
#include <system_error>

// Why a file was not replaced; neither is set when it was.
struct ReplaceFailure {
  bool notARegularFile = false; // the path names something else, left as it is
  std::error_code error;        // the system's reason
};

// Puts `contents` in the file at `path`, or at the end of the links that
// `path` names: a new file in the same folder, on the disk before it is
// renamed over the old one. It keeps the old file's mode, owner and group
// (a user who may not give a file away keeps the group when they are in
// it) and its access ACL, or, where the new file cannot hold that, the
// owning group's own permissions within the mask, so that none widens; a
// new file gets the mode any new file gets there. A file that its
// user may not write is not replaced. When it fails, nothing of the new
// file is left.
ReplaceFailure ReplaceFile(const std::string& path, std::string_view contents);
