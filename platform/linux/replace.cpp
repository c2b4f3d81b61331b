#include "platform/replace.h"

#include <fcntl.h>
#include <csignal>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>

namespace ostrand {

namespace {

// ---- Temporaries that a signal removes ----------------------------------------

// The signal handler may only read memory and call unlink(), so the live
// temporaries' absolute paths sit in fixed slots: free, being filled, live.
constexpr int kSlots = 64;
constexpr int kFree = 0;
constexpr int kFilling = 1;
constexpr int kLive = 2;
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
Slot slots[kSlots];

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction before[std::size(kCaught)];

void RemoveLiveTemporaries() {
  for (Slot& slot : slots)
    if (slot.state.load(std::memory_order_acquire) == kLive)
      ::unlink(slot.path);
}

void OnSignal(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  RemoveLiveTemporaries();
  std::size_t i = 0;
  while (i + 1 < std::size(kCaught) && kCaught[i] != signal)
    ++i;
  const struct sigaction& previous = before[i];
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
             (previous.sa_flags & SA_SIGINFO) == 0) {
    previous.sa_handler(signal);
  } else {
    // End as the signal would have ended the process: it is blocked while
    // this handler runs, and arrives at its default action on return.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
  }
  errno = saved;
}

void CatchInterruptions() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (std::size_t i = 0; i < std::size(kCaught); ++i) {
      if (sigaction(kCaught[i], nullptr, &before[i]) != 0)
        continue;
      // What the process ignores (a job started in the background with
      // interrupts ignored, nohup) stays ignored.
      if ((before[i].sa_flags & SA_SIGINFO) == 0 && before[i].sa_handler == SIG_IGN)
        continue;
      struct sigaction action {};
      action.sa_sigaction = OnSignal;
      action.sa_flags = SA_SIGINFO | SA_RESTART;
      sigemptyset(&action.sa_mask);
      for (const int other : kCaught)
        sigaddset(&action.sa_mask, other);
      sigaction(kCaught[i], &action, nullptr);
    }
  });
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/')
    return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr)
    return path;
  return std::string(cwd) + "/" + path;
}

// Which slot holds each temporary, by the path the caller knows it by: the
// working folder may change between begin and end.
std::mutex trackedLock;
std::unordered_map<std::string, Slot*> tracked;

// A temporary whose path does not fit a slot is still written and renamed;
// only a signal would leave it behind.
void Track(const std::string& temporary) {
  const std::string path = Absolute(temporary);
  if (path.size() >= PATH_MAX)
    return;
  for (Slot& slot : slots) {
    int expected = kFree;
    if (slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.state.store(kLive, std::memory_order_release);
      std::lock_guard<std::mutex> hold(trackedLock);
      tracked[temporary] = &slot;
      return;
    }
  }
}

void Untrack(const std::string& temporary) {
  std::lock_guard<std::mutex> hold(trackedLock);
  const auto found = tracked.find(temporary);
  if (found != tracked.end()) {
    found->second->state.store(kFree, std::memory_order_release);
    tracked.erase(found);
  }
}

// ---- Paths and what lies there ---------------------------------------------------

std::string Reason(int error) {
  return std::strerror(error);
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode))
    return "a folder";
  if (S_ISFIFO(mode))
    return "a named pipe";
  if (S_ISCHR(mode))
    return "a character device";
  if (S_ISBLK(mode))
    return "a block device";
  if (S_ISSOCK(mode))
    return "a socket";
  if (S_ISLNK(mode))
    return "a symbolic link";
  return "not a regular file";
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Joined(const std::string& folder, const std::string& name) {
  if (folder == ".")
    return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Where the new file goes, and the mode of the file it replaces (0 when
// there is none). A link is followed to a regular file only.
bool ResolveTarget(const std::string& target, std::string& resolved, mode_t& mode, bool& followed,
                   std::string& error) {
  const std::string cannot = "cannot write " + target + ": ";
  if (target.empty()) {
    error = "cannot write an empty path";
    return false;
  }
  if (target.back() == '/') {
    error = cannot + "the path names a folder";
    return false;
  }
  resolved = target;
  mode = 0;
  followed = false;
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return true;  // a new file; its folder is checked next
    error = cannot + Reason(errno);
    return false;
  }
  if (S_ISLNK(info.st_mode)) {
    // In a folder where everyone may create files (/tmp), a link of another
    // user is the planted kind: followed, it would let that user choose
    // which file of ours is replaced. The rule of fs.protected_symlinks,
    // kept whether or not the system has it on.
    struct stat shared {};
    if (::stat(FolderOf(target).c_str(), &shared) == 0 && (shared.st_mode & S_ISVTX) != 0 &&
        (shared.st_mode & S_IWOTH) != 0 && info.st_uid != ::geteuid() &&
        info.st_uid != shared.st_uid) {
      error = cannot + "it is a symbolic link of another user in a folder that everyone may " +
              "write to, and is not followed";
      return false;
    }
    struct stat named {};
    if (::stat(target.c_str(), &named) != 0) {
      error = errno == ENOENT
                  ? cannot + "it is a symbolic link to a missing file"
                  : cannot + "it is a symbolic link that cannot be followed: " + Reason(errno);
      return false;
    }
    if (!S_ISREG(named.st_mode)) {
      error =
          cannot + "it is a symbolic link to " + KindOf(named.st_mode) + ", not to a regular file";
      return false;
    }
    char* real = ::realpath(target.c_str(), nullptr);
    if (real == nullptr) {
      error = cannot + "its symbolic link cannot be followed: " + Reason(errno);
      return false;
    }
    resolved = real;
    std::free(real);
    followed = true;
    info = named;
  } else if (!S_ISREG(info.st_mode)) {
    error =
        "will not replace " + target + ": it is " + KindOf(info.st_mode) + ", not a regular file";
    return false;
  }
  mode = info.st_mode & 0777;
  return true;
}

bool CheckFolder(const std::string& target, const std::string& folder, std::string& error) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    error = "cannot write " + target + ": its folder " + folder +
            (errno == ENOENT    ? " does not exist"
             : errno == ENOTDIR ? " is not a folder"
                                : ": " + Reason(errno));
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = "cannot write " + target + ": its folder " + folder + " is not a folder";
    return false;
  }
  return true;
}

std::string RandomPart() {
  unsigned char bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR)
      break;
  }
  if (got < sizeof bytes) {
    // Without the kernel's randomness the name is still exclusive, only
    // guessable: creation never follows or reuses what lies there.
    static std::atomic<unsigned long> counter{0};
    unsigned long mix = static_cast<unsigned long>(::getpid()) * 0x9E3779B97F4A7C15ul ^
                        static_cast<unsigned long>(counter.fetch_add(1)) ^
                        reinterpret_cast<std::uintptr_t>(&got);
    std::memcpy(bytes, &mix, sizeof bytes);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  ::fsync(fd);
  ::close(fd);
}

void CloseHandle(PendingFile& file) {
  if (file.handle >= 0)
    ::close(static_cast<int>(file.handle));
  file.handle = -1;
}

}  // namespace

bool BeginFileReplacement(const std::string& target, PendingFile& file, std::string& error,
                          std::string* note) {
  file = PendingFile{};
  std::string resolved;
  mode_t mode = 0;
  bool followed = false;
  if (!ResolveTarget(target, resolved, mode, followed, error))
    return false;
  const std::string folder = FolderOf(resolved);
  if (!CheckFolder(target, folder, error))
    return false;
  CatchInterruptions();
  // A name can be at most 255 bytes: a long file name is shortened in the
  // temporary's name only.
  std::string stem = NameOf(resolved);
  if (stem.size() > 200)
    stem.resize(200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = Joined(folder, stem + "." + RandomPart() + ".partial");
    // Created with the replaced file's permissions at most, so that its
    // content is never readable by more users than the old file's.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
               mode != 0 ? mode : 0666);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR)
        continue;
      error = "cannot write " + target;
      error += ": cannot create a file in " + folder;
      error += ": " + Reason(errno);
      return false;
    }
    file.target = resolved;
    file.temporary = temporary;
    file.handle = fd;
    Track(temporary);
    if (followed && note != nullptr) {
      *note = target + " is a symbolic link: the file it names, ";
      *note += resolved + ", is replaced";
    }
    // The umask may have taken permissions the old file had.
    if (mode != 0)
      ::fchmod(fd, mode);
    return true;
  }
  error = "cannot write " + target + ": no free name for a temporary file in " + folder;
  return false;
}

bool WritePendingFile(PendingFile& file, const void* data, std::size_t size, std::string& error) {
  if (file.handle < 0) {
    error = "cannot write " + file.target + ": no file is open";
    return false;
  }
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(file.handle), p,
                              size < (1u << 30) ? size : static_cast<std::size_t>(1u << 30));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      error = "cannot write " + file.temporary + ": " + Reason(errno);
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CommitFileReplacement(PendingFile& file, std::string& error) {
  if (file.handle < 0) {
    error = "cannot replace " + file.target + ": no file is open";
    return false;
  }
  const int fd = static_cast<int>(file.handle);
  if (::fsync(fd) != 0) {
    error = "cannot write " + file.temporary + ": " + Reason(errno);
    AbandonFileReplacement(file);
    return false;
  }
  file.handle = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    error = "cannot write " + file.temporary + ": " + Reason(errno);
    AbandonFileReplacement(file);
    return false;
  }
  // What lay at the target when the replacement began may have changed
  // while the temporary was written.
  struct stat info {};
  if (::lstat(file.target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    error = "will not replace " + file.target + ": it is now " + KindOf(info.st_mode) +
            ", not a regular file";
    AbandonFileReplacement(file);
    return false;
  }
  if (::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
    error = "cannot replace " + file.target + ": " + Reason(errno);
    AbandonFileReplacement(file);
    return false;
  }
  Untrack(file.temporary);
  file.temporary.clear();
  // The new name made durable too. A file system that cannot flush a folder
  // (some refuse) has replaced the file all the same: no failure then.
  SyncFolder(FolderOf(file.target));
  return true;
}

void AbandonFileReplacement(PendingFile& file) {
  CloseHandle(file);
  if (!file.temporary.empty()) {
    ::unlink(file.temporary.c_str());
    Untrack(file.temporary);
  }
  file.temporary.clear();
}

}  // namespace ostrand
