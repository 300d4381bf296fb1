#include <gtest/gtest.h>

#include <QFile>

#include <acl/libacl.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "MacUtils.h"
#include "SetupDocument.h"
#include "temp_tree.h"

namespace {

namespace fs = std::filesystem;

const SetupSettings kSettings{{"Qivo-VideoInFormat", 2}, {"Qivo-OutputCenterCut", 1}};
const std::string kOldDocument = "the setup saved before\n";

// What a save of kSettings puts in a file.
std::string NewDocument() {
  TempTree files;
  const fs::path path = files.root() / "setup.txt";
  EXPECT_EQ(WriteSetupDocument(QFile::decodeName(path.c_str()), kSettings), "");
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// One entry of a folder: its kind and mode, owner, group, and its bytes or,
// for a link, where it points.
struct Entry {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string content;

  bool operator==(const Entry&) const = default;
};

// Long contents, a filler's, shown by their start and size.
std::ostream& operator<<(std::ostream& out, const Entry& entry) {
  constexpr std::size_t kShown = 40;
  return out << std::oct << entry.mode << std::dec << ' ' << entry.uid << ':' << entry.gid << " \""
             << entry.content.substr(0, kShown) << (entry.content.size() > kShown ? "...\"" : "\"")
             << " (" << entry.content.size() << " bytes)";
}

// Everything under a folder, by its path from there.
using Listing = std::map<std::string, Entry>;

Listing ListingOf(const fs::path& folder) {
  Listing listing;
  for (const fs::directory_entry& found : fs::recursive_directory_iterator(folder)) {
    struct stat status {};
    EXPECT_EQ(lstat(found.path().c_str(), &status), 0) << found.path();
    Entry entry{status.st_mode, status.st_uid, status.st_gid, {}};
    if (S_ISLNK(status.st_mode)) {
      entry.content = fs::read_symlink(found.path()).string();
    } else if (S_ISREG(status.st_mode)) {
      std::ifstream file(found.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << file.rdbuf();
      entry.content = bytes.str();
    }
    listing[found.path().lexically_relative(folder).string()] = entry;
  }
  return listing;
}

// Saves kSettings to `path` in a child process, once `prepare` has made it
// what the test needs (limits, another user); gives the status text.
std::string SaveInAChild(const std::function<bool()>& prepare, const fs::path& path) {
  int ends[2];
  if (pipe(ends) != 0) {
    return std::string("no pipe: ") + std::strerror(errno);
  }
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const std::string said =
        prepare() ? WriteSetupDocument(QFile::decodeName(path.c_str()), kSettings).toStdString()
                  : std::string("not prepared: ") + std::strerror(errno);
    const bool sent = write(ends[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    _exit(sent ? 0 : 1);
  }
  close(ends[1]);
  std::string said;
  char buffer[256];
  for (ssize_t got; child > 0 && (got = read(ends[0], buffer, sizeof(buffer))) > 0;) {
    said.append(buffer, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  EXPECT_GT(child, 0) << std::strerror(errno);
  EXPECT_EQ(child > 0 ? waitpid(child, &status, 0) : child, child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "child killed by " + std::string(strsignal(WTERMSIG(status)))
                              : "child status " + std::to_string(status));
  return said;
}

constexpr uid_t kNobody = 65534;

// Root becomes a user of no rights beyond `groups`; anyone else is one.
bool BecomeAUser(const std::vector<gid_t>& groups = {}) {
  return geteuid() != 0 || (setgroups(groups.size(), groups.data()) == 0 && setgid(kNobody) == 0 &&
                            setuid(kNobody) == 0);
}

void Mode(const fs::path& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

// The program as its `main` starts it, under a shell's `ulimit -f`.
TEST(SetupDocumentSave, AFileSizeLimitLeavesTheOldDocumentAndNothingElse) {
  TempTree files;
  files.write("setup.txt", kOldDocument);
  const Listing before = ListingOf(files.root());
  // Past 64 bytes: the first write is cut short, the next one refused.
  const std::string said = SaveInAChild(
      [] {
        const rlimit limit{64, 64};
        return PrepareProcess() && setrlimit(RLIMIT_FSIZE, &limit) == 0;
      },
      files.root() / "setup.txt");
  EXPECT_EQ(said, "Setup not saved: setup.txt (File too large)");
  EXPECT_EQ(ListingOf(files.root()), before);
}

// Takes every block of the file system that holds `folder`.
void Fill(const fs::path& folder) {
  const int descriptor = open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(descriptor, 0) << std::strerror(errno);
  const std::string block(4096, 'x');
  while (write(descriptor, block.data(), block.size()) > 0) {
  }
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(close(descriptor), 0);
}

struct Unmount {
  fs::path at;
  ~Unmount() { EXPECT_EQ(umount(at.c_str()), 0) << std::strerror(errno); }
};

TEST(SetupDocumentSave, AFullFileSystemLeavesTheOldDocumentAndNothingElse) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting a file system takes root";
  }
  TempTree files;
  const fs::path disk = files.root() / "disk";
  fs::create_directory(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
  }
  const Unmount unmount{disk};
  std::ofstream(disk / "setup.txt", std::ios::binary) << kOldDocument;
  Fill(disk);
  const Listing before = ListingOf(disk);
  EXPECT_EQ(
      WriteSetupDocument(QFile::decodeName((disk / "setup.txt").c_str()), kSettings).toStdString(),
      "Setup not saved: setup.txt (No space left on device)");
  EXPECT_EQ(ListingOf(disk), before);
}

// Lays out the files of a case.
using Layout = void (*)(const TempTree& files);

struct SaveCase {
  const char* name;
  Layout layout;
  const char* saveTo;
  bool asAUser;
  const char* failure; // empty when the save succeeds
  const char* written; // the file that then holds the document
};

constexpr mode_t kNewMode = 0640; // under the umask 027 of the saves

const SaveCase kSaveCases[] = {
    {"a new file", [](const TempTree&) {}, "setup.txt", false, "", "setup.txt"},
    {"over a file, keeping its mode",
     [](const TempTree& files) { Mode(files.write("setup.txt", kOldDocument), 0604); }, "setup.txt",
     false, "", "setup.txt"},
    {"through a link to a link, each from its own folder",
     [](const TempTree& files) {
       Mode(files.write("b/studio.txt", kOldDocument), 0604);
       fs::create_directory(files.root() / "a");
       fs::create_symlink("../b/studio.txt", files.root() / "a/link.txt");
       fs::create_symlink(files.root() / "a/link.txt", files.root() / "setup.txt");
     },
     "setup.txt", false, "", "b/studio.txt"},
    {"through a link whose file is not there yet",
     [](const TempTree& files) { fs::create_symlink("studio.txt", files.root() / "setup.txt"); },
     "setup.txt", false, "", "studio.txt"},
    {"into a folder that cannot be written",
     [](const TempTree& files) {
       fs::create_directory(files.root() / "locked");
       Mode(files.root() / "locked", 0555);
     },
     "locked/setup.txt", true, "Setup not saved: setup.txt (Permission denied)", nullptr},
    {"over a file that its user may not write",
     [](const TempTree& files) {
       fs::create_directory(files.root() / "shared");
       Mode(files.root() / "shared", 0777);
       Mode(files.write("shared/setup.txt", kOldDocument), 0444);
     },
     "shared/setup.txt", true, "Setup not saved: setup.txt (Permission denied)", nullptr},
};

// What `before` becomes when `written` gets the new document.
Listing Saved(Listing before, const char* written) {
  if (written != nullptr) {
    const auto old = before.find(written);
    const Entry fresh{S_IFREG | kNewMode, geteuid(), getegid(), {}};
    Entry entry = old != before.end() ? old->second : fresh;
    entry.content = NewDocument();
    before[written] = entry;
  }
  return before;
}

TEST(SetupDocumentSave, EachWayToAFileChangesOnlyThatFile) {
  for (const SaveCase& c : kSaveCases) {
    TempTree files;
    Mode(files.root(), 0755);
    c.layout(files);
    const Listing before = ListingOf(files.root());
    const std::string said = SaveInAChild(
        [&c] {
          umask(027);
          return !c.asAUser || BecomeAUser();
        },
        files.root() / c.saveTo);
    EXPECT_EQ(said, c.failure) << c.name;
    EXPECT_EQ(ListingOf(files.root()), Saved(before, c.written)) << c.name;
  }
}

// Root, still of user id 0, without CAP_CHOWN: the right to give a file to
// anyone.
bool LoseTheRightToGiveFilesAway() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) {
    return false;
  }
  data[CAP_CHOWN / 32].effective &= ~(1u << (CAP_CHOWN % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

constexpr uid_t kOwner = 12345;
constexpr gid_t kGroup = 23456;

struct OwnerCase {
  const char* name;
  bool (*prepare)();
  const char* failure; // empty when the save succeeds
  uid_t uid;           // the saved file's owner and group
  gid_t gid;
};

const OwnerCase kOwnerCases[] = {
    {"root", [] { return true; }, "", kOwner, kGroup},
    {"root that may not give files away", LoseTheRightToGiveFilesAway,
     "Setup not saved: setup.txt (Operation not permitted)", kOwner, kGroup},
    {"a user in the file's group", [] { return BecomeAUser({kGroup}); }, "", kNobody, kGroup},
    {"a user outside the file's group", [] { return BecomeAUser(); }, "", kNobody, kNobody},
};

TEST(SetupDocumentOwner, ASaveOverAnotherUsersFileKeepsWhatTheSaverMay) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user takes root";
  }
  for (const OwnerCase& c : kOwnerCases) {
    TempTree files;
    // A folder and a file that every saver may write.
    Mode(files.root(), 0777);
    const fs::path path = files.write("setup.txt", kOldDocument);
    ASSERT_EQ(chown(path.c_str(), kOwner, kGroup), 0) << std::strerror(errno);
    Mode(path, 0666);
    const Listing before = ListingOf(files.root());
    EXPECT_EQ(SaveInAChild(c.prepare, path), c.failure) << c.name;
    Listing expected = before;
    if (*c.failure == '\0') {
      expected["setup.txt"] = {S_IFREG | 0666, c.uid, c.gid, NewDocument()};
    }
    EXPECT_EQ(ListingOf(files.root()), expected) << c.name;
  }
}

// A file's access ACL, every entry with its numeric id; empty when it cannot
// be read.
std::string AclOf(const fs::path& path) {
  const acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  char* text = acl != nullptr ? acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS) : nullptr;
  const std::string entries = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return entries;
}

bool SetAcl(const fs::path& path, acl_type_t type, const char* entries) {
  const acl_t acl = acl_from_text(entries);
  const bool set = acl != nullptr && acl_set_file(path.c_str(), type, acl) == 0;
  acl_free(acl);
  return set;
}

// The new file's file system as one that refuses its ACL: every setting of
// an open file's extended attribute fails with `error`. The child makes the
// system calls of its own architecture only.
bool RefuseAcls(int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsetxattr, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The owning group may read, a named user (an id without an account) may
// also write; the mode's group bits show the mask, which grants writing.
constexpr const char* kNamedUserAcl = "user::rw-,user:4242:rw-,group::r--,mask::rw-,other::---";
constexpr const char* kPlainAcl = "user::rw-,group::r--,other::---";

struct AclCase {
  const char* name;
  const char* oldAcl;        // the old document's
  const char* folderDefault; // what new files in the folder take; none when null
  bool (*prepare)();
  const char* failure; // empty when the save succeeds
  const char* newAcl;  // the document's once saved
  mode_t newMode;
};

const AclCase kAclCases[] = {
    {"an ACL with a named user", kNamedUserAcl, nullptr, [] { return true; }, "", kNamedUserAcl,
     0660},
    {"no ACL", kPlainAcl, nullptr, [] { return true; }, "", kPlainAcl, 0640},
    {"no ACL in a folder whose new files take one", kPlainAcl,
     "user::rwx,user:4242:rwx,group::r-x,mask::rwx,other::---", [] { return true; }, "", kPlainAcl,
     0640},
    {"an ACL that the new file cannot hold", kNamedUserAcl, nullptr,
     [] { return RefuseAcls(ENOTSUP); }, "", kPlainAcl, 0640},
    {"an ACL whose owning group is granted more than the mask, that the new file cannot hold",
     "user::rw-,user:4242:r--,group::rw-,mask::r--,other::---", nullptr,
     [] { return RefuseAcls(ENOTSUP); }, "", kPlainAcl, 0640},
    {"an ACL that the new file is refused", kNamedUserAcl, nullptr,
     [] { return RefuseAcls(EPERM); }, "Setup not saved: setup.txt (Operation not permitted)",
     kNamedUserAcl, 0660},
};

TEST(SetupDocumentAcl, ASaveKeepsTheDocumentsAclOrWidensNoPermission) {
  {
    TempTree probe;
    if (!SetAcl(probe.write("probe", ""), ACL_TYPE_ACCESS, kNamedUserAcl) && errno == ENOTSUP) {
      GTEST_SKIP() << "the temporary folder's file system holds no ACLs";
    }
  }
  for (const AclCase& c : kAclCases) {
    TempTree files;
    const fs::path path = files.write("setup.txt", kOldDocument);
    ASSERT_TRUE(SetAcl(path, ACL_TYPE_ACCESS, c.oldAcl)) << c.name << ": " << std::strerror(errno);
    if (c.folderDefault != nullptr) {
      ASSERT_TRUE(SetAcl(files.root(), ACL_TYPE_DEFAULT, c.folderDefault))
          << c.name << ": " << std::strerror(errno);
    }
    const Listing before = ListingOf(files.root());
    EXPECT_EQ(SaveInAChild(c.prepare, path), c.failure) << c.name;
    EXPECT_EQ(AclOf(path), c.newAcl) << c.name;
    Listing expected = before;
    expected["setup.txt"].mode = S_IFREG | c.newMode;
    if (*c.failure == '\0') {
      expected["setup.txt"].content = NewDocument();
    }
    EXPECT_EQ(ListingOf(files.root()), expected) << c.name;
  }
}

} // namespace
