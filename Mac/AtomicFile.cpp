#include "AtomicFile.h"

#include <acl/libacl.h>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <sys/acl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::error_code LastError() {
  return {errno, std::generic_category()};
}

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// The file that a path names once its links are followed, with its status
// when it is there.
struct Target {
  fs::path path;
  std::optional<struct stat> status;
  std::error_code error;
};

// A link whose file is not there yet is followed too: the document goes
// where the link points, and the link stays.
Target Resolve(fs::path path) {
  for (int links = 0;; ++links) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
      return {path, std::nullopt, errno == ENOENT ? std::error_code() : LastError()};
    }
    if (!S_ISLNK(status.st_mode)) {
      return {path, status, {}};
    }
    if (links == kMaxLinks) {
      return {path, std::nullopt, std::make_error_code(std::errc::too_many_symbolic_link_levels)};
    }
    std::error_code error;
    const fs::path link = fs::read_symlink(path, error);
    if (error) {
      return {path, std::nullopt, error};
    }
    // A relative link starts from its own folder; an absolute one replaces.
    path = path.parent_path() / link;
  }
}

fs::path FolderOf(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

struct Temporary {
  fs::path path;
  int descriptor = -1;
  std::error_code error;
};

constexpr std::string_view kNameLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameLength = 8;
constexpr int kNameTries = 100;

// A file of a name that nothing in `folder` has: created here and now, so
// it is nobody else's and no link's target. The name stays short, whatever
// the document's, so that it fits wherever the document's name does.
Temporary CreateTemporary(const fs::path& folder, mode_t mode) {
  std::random_device random;
  std::uniform_int_distribution<std::size_t> letter(0, kNameLetters.size() - 1);
  for (int tries = 0; tries < kNameTries; ++tries) {
    std::string name = ".setwell-";
    for (int at = 0; at < kNameLength; ++at) {
      name += kNameLetters[letter(random)];
    }
    const fs::path path = folder / name;
    const int descriptor =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor >= 0) {
      return {path, descriptor, {}};
    }
    if (errno != EEXIST) {
      return {{}, -1, LastError()};
    }
  }
  return {{}, -1, std::make_error_code(std::errc::file_exists)};
}

// A write may take fewer bytes than it was given, or be cut short by a
// signal before it takes any.
std::error_code WriteAll(int descriptor, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = write(descriptor, contents.data(), contents.size());
    if (written > 0) {
      contents.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    // A file system that takes nothing and says nothing would be written
    // to for ever.
    if (written == 0) {
      return std::make_error_code(std::errc::io_error);
    }
    if (errno != EINTR) {
      return LastError();
    }
  }
  return {};
}

// Root gives the file back to the old one's owner, or fails: a user whose
// document became root's can no longer read it. Anyone else may give a
// file only to a group they are in, and keeps the group when they can.
std::error_code KeepOwner(int descriptor, const struct stat& now, const struct stat& old) {
  if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) {
    return {};
  }
  if (fchown(descriptor, old.st_uid, old.st_gid) == 0) {
    return {};
  }
  if (errno != EPERM || geteuid() == 0) {
    return LastError();
  }
  if (now.st_gid == old.st_gid || fchown(descriptor, static_cast<uid_t>(-1), old.st_gid) == 0) {
    return {};
  }
  return errno == EPERM ? std::error_code() : LastError();
}

struct FreeAcl {
  void operator()(std::remove_pointer_t<acl_t>* acl) const { acl_free(acl); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, FreeAcl>;

constexpr mode_t kGroupBits = 070;
constexpr int kGroupShift = 3;

// What the ACL's entry for the owning group grants, as a mode's group bits;
// none when that cannot be read.
mode_t OwningGroupBits(acl_t acl) {
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    acl_permset_t permissions = nullptr;
    if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_GROUP_OBJ) {
      continue;
    }
    if (acl_get_permset(entry, &permissions) != 0) {
      return 0;
    }
    mode_t bits = 0;
    for (const acl_perm_t permission : {ACL_READ, ACL_WRITE, ACL_EXECUTE}) {
      if (acl_get_perm(permissions, permission) == 1) {
        bits |= static_cast<mode_t>(permission) << kGroupShift;
      }
    }
    return bits;
  }
  return 0;
}

// Carries the old file's access ACL over, which a named user or group needs
// to keep their access. The old file's mode alone would not do: where the
// ACL has a mask, the mode's group bits show the mask, which grants the
// owning group what the ACL grants a named user.
std::error_code KeepAcl(int descriptor, const fs::path& old, mode_t oldMode) {
  const Acl wanted(acl_get_file(old.c_str(), ACL_TYPE_ACCESS));
  if (!wanted) {
    // A file system without ACLs holds every permission in the mode.
    return errno == ENOTSUP ? std::error_code() : LastError();
  }
  // The new file may have taken the folder's default ACL.
  const Acl now(acl_get_fd(descriptor));
  if (now && acl_cmp(wanted.get(), now.get()) == 0) {
    return {};
  }
  if (acl_set_fd(descriptor, wanted.get()) == 0) {
    return {};
  }
  if (errno != ENOTSUP) {
    return LastError();
  }
  // Where the new file can hold no ACL, the owning group keeps what its own
  // entry grants, within the mask: the named users and groups lose their
  // access, and nobody gains any.
  const mode_t mode = (oldMode & 07777 & ~kGroupBits) | (oldMode & OwningGroupBits(wanted.get()));
  if (mode != (oldMode & 07777) && fchmod(descriptor, mode) != 0) {
    return LastError();
  }
  return {};
}

// Only what differs is changed: some file systems refuse any change of
// owner or mode, and show every file alike.
std::error_code KeepAttributes(int descriptor, const fs::path& oldPath, const struct stat& old) {
  struct stat now {};
  if (fstat(descriptor, &now) != 0) {
    return LastError();
  }
  if (const std::error_code error = KeepOwner(descriptor, now, old)) {
    return error;
  }
  // After the owner, whose change drops the set-user and set-group bits;
  // the new file has none of them.
  const mode_t mode = old.st_mode & 07777;
  if ((now.st_mode & 07777) != mode && fchmod(descriptor, mode) != 0) {
    return LastError();
  }
  return KeepAcl(descriptor, oldPath, old.st_mode);
}

std::error_code Fill(int descriptor, std::string_view contents, const Target& target) {
  if (const std::error_code error = WriteAll(descriptor, contents)) {
    return error;
  }
  if (target.status) {
    if (const std::error_code error = KeepAttributes(descriptor, target.path, *target.status)) {
      return error;
    }
  }
  // A file system may take the bytes and find no room for them only here.
  if (fsync(descriptor) != 0) {
    return LastError();
  }
  return {};
}

// Hastens the rename's way to the disk. The new file is in place by then,
// and some file systems cannot sync a folder: nothing is left to report.
void SyncFolder(const fs::path& folder) {
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor >= 0) {
    fsync(descriptor);
    close(descriptor);
  }
}

} // namespace

ReplaceFailure ReplaceFile(const std::string& path, std::string_view contents) {
  const Target target = Resolve(path);
  if (target.error) {
    return {false, target.error};
  }
  if (target.status && !S_ISREG(target.status->st_mode)) {
    return {true, {}};
  }
  // The rename needs only the folder: a file that its user made read-only
  // would be replaced behind their back.
  if (target.status && faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
    return {false, LastError()};
  }
  // A new document's mode is what the umask and the folder make of 0666; a
  // copy of an old one's is made from 0600, which shows its bytes to no one.
  const fs::path folder = FolderOf(target.path);
  const Temporary temporary = CreateTemporary(folder, target.status ? 0600 : 0666);
  if (temporary.error) {
    return {false, temporary.error};
  }
  std::error_code error = Fill(temporary.descriptor, contents, target);
  // A file system that writes only at close reports its failure there.
  if (close(temporary.descriptor) != 0 && !error) {
    error = LastError();
  }
  if (!error && rename(temporary.path.c_str(), target.path.c_str()) != 0) {
    error = LastError();
  }
  if (error) {
    // The first failure is the one to report; the folder took this file a
    // moment ago and lets it go the same way.
    unlink(temporary.path.c_str());
    return {false, error};
  }
  SyncFolder(folder);
  return {};
}
