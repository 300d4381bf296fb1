/*
 * Converts text between QString and wide strings, locates the resource folder from the
 * executable's own place, and sets up signal handling for the process.
 */
#include "MacUtils.h"

#include <filesystem>
#include <signal.h>
#include <system_error>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString ExecutableFolder() {
  // Qt can name this folder only once an application object exists; before that, the /proc link
  // serves.
  if (QCoreApplication::instance() != nullptr) {
    return QCoreApplication::applicationDirPath();
  }
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    // Without a link to the executable the working folder is the only anchor.
    return QDir::currentPath();
  }
  return QFile::decodeName(executable.parent_path().c_str());
}

} // namespace

std::wstring GetWideChar(const QString& text) {
  std::wstring wide = text.toStdWString();
  // A QString may hold nulls: "ab\0cd" arrives with length 5 and is cut to 2.
  wide.resize(std::char_traits<wchar_t>::length(wide.c_str()));
  return wide;
}

QString GetNSString(const std::wstring& text) {
  return QString::fromStdWString(std::wstring(text.c_str()));
}

std::wstring GetWideChar(const std::optional<QString>& text) {
  return text ? GetWideChar(*text) : std::wstring();
}

QString ResourcesPath() {
  const QString folder = ExecutableFolder();
  // The ".." is folded as text: /opt/bin gives /opt/share/setwell/resources.
  const QString installed = QDir::cleanPath(folder + "/../share/setwell/resources");
  if (QFileInfo(installed).isDir()) {
    return installed;
  }
  return folder + "/resources";
}

bool PrepareProcess() {
  struct sigaction ignore {};
  // With SIGXFSZ ignored, a write past the limit returns EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  return sigemptyset(&ignore.sa_mask) == 0 && sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}
