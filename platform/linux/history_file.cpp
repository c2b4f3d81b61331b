#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/history_file.h"

namespace ostrand {

namespace {

// The folders of `folder` that are missing, made from the top down, each
// private to its user; false with errno set when one cannot be made.
bool MakeFolders(const std::string& folder) {
  struct stat st {};
  if (folder.empty() || lstat(folder.c_str(), &st) == 0)
    return true;
  if (errno != ENOENT)
    return false;
  const std::size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
    return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// What keeps this user's private file from being trusted: another owner,
// other names, or anything but a regular file.
HistoryFileProblem ProblemOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode))
    return HistoryFileProblem::kSymbolicLink;
  if (!S_ISREG(st.st_mode))
    return HistoryFileProblem::kNotRegular;
  if (st.st_uid != geteuid())
    return HistoryFileProblem::kOtherOwner;
  if (st.st_nlink > 1)
    return HistoryFileProblem::kHardLinked;
  return HistoryFileProblem::kNone;
}

// SQLite's files beside the database, which it opens by name as it needs
// them: one planted there would be written through.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

HistoryFileProblem CheckCompanion(const std::string& path, std::int32_t& error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return HistoryFileProblem::kNone;
    error = errno;
    return HistoryFileProblem::kSystem;
  }
  if (const HistoryFileProblem problem = ProblemOf(st); problem != HistoryFileProblem::kNone)
    return problem;
  if ((st.st_mode & 07777) != 0600 && chmod(path.c_str(), 0600) != 0) {
    error = errno;
    return HistoryFileProblem::kSystem;
  }
  return HistoryFileProblem::kNone;
}

}  // namespace

std::string DefaultHistoryPath() {
  std::string state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
    state = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      const passwd* user = getpwuid(geteuid());
      home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/')
      return {};
    state = std::string(home) + "/.local/state";
  }
  return state + "/ostrand/history.sqlite";
}

HistoryFileProblem HoldHistoryFile(const std::string& path, HistoryFileHold& hold,
                                   std::int32_t& error) {
  error = 0;
  // Before anything is created: the file, and the -wal and -shm that SQLite
  // makes later, are the user's alone.
  umask(077);
  const std::size_t slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (!MakeFolders(folder)) {
    error = errno;
    return HistoryFileProblem::kSystem;
  }
  // The folder is taken as it resolves (a symbolic link on the way is the
  // user's own arrangement), but nobody else may create names in it.
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    error = errno;
    return HistoryFileProblem::kSystem;
  }
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return HistoryFileProblem::kOtherOwner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return HistoryFileProblem::kOpenFolder;

  // Looked at before it is opened: opening a device or a pipe may already
  // do something.
  if (lstat(path.c_str(), &st) == 0) {
    if (const HistoryFileProblem problem = ProblemOf(st); problem != HistoryFileProblem::kNone)
      return problem;
  } else if (errno != ENOENT) {
    error = errno;
    return HistoryFileProblem::kSystem;
  }
  const int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP)
      return HistoryFileProblem::kSymbolicLink;
    error = errno;
    return HistoryFileProblem::kSystem;
  }
  auto fail = [fd](HistoryFileProblem problem) {
    close(fd);
    return problem;
  };
  if (fstat(fd, &st) != 0) {
    error = errno;
    return fail(HistoryFileProblem::kSystem);
  }
  if (const HistoryFileProblem problem = ProblemOf(st); problem != HistoryFileProblem::kNone)
    return fail(problem);
  if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
    error = errno;
    return fail(HistoryFileProblem::kSystem);
  }
  // flock, not fcntl: SQLite's own record locks on the file are fcntl locks,
  // and the two kinds never meet on Linux.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return fail(HistoryFileProblem::kInUse);
    error = errno;
    return fail(HistoryFileProblem::kSystem);
  }
  for (const char* suffix : kCompanions) {
    if (const HistoryFileProblem problem = CheckCompanion(path + suffix, error);
        problem != HistoryFileProblem::kNone)
      return fail(problem);
  }
  hold.handle = fd;
  return HistoryFileProblem::kNone;
}

void ReleaseHistoryFile(HistoryFileHold& hold) {
  if (hold.handle >= 0)
    close(static_cast<int>(hold.handle));
  hold.handle = -1;
}

}  // namespace ostrand
