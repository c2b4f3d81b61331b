// Replacements in the in-memory host: a commit makes the bytes the fake
// file that OpenHostFile opens under the target's path.
#include <map>
#include <mutex>

#include "platform/fake/fake_host.h"
#include "platform/replace.h"

namespace ostrand {

namespace {

// Guards pending and nextHandle together; pending maps each open replacement's handle to the bytes
// written so far.
std::mutex pendingLock;
std::map<std::intptr_t, std::string> pending;
std::intptr_t nextHandle = 1;

}  // namespace

bool BeginFileReplacement(const std::string& target, PendingFile& file, std::string& error,
                          std::string*) {
  file = PendingFile{};
  if (target.empty()) {
    error = "cannot write an empty path";
    return false;
  }
  std::lock_guard<std::mutex> hold(pendingLock);
  file.target = target;
  // Handles start at 1 and only grow, so the -1 that commit and abandon leave behind never names a
  // pending file. The temporary name carries the handle, as in db.dat.3.partial.
  file.handle = nextHandle++;
  file.temporary = target + "." + std::to_string(file.handle) + ".partial";
  // Creates an empty entry, so a commit with no writes makes an empty file.
  pending[file.handle];
  return true;
}

bool WritePendingFile(PendingFile& file, const void* data, std::size_t size, std::string& error) {
  std::lock_guard<std::mutex> hold(pendingLock);
  const auto found = pending.find(file.handle);
  if (found == pending.end()) {
    error = "cannot write " + file.target + ": no file is open";
    return false;
  }
  found->second.append(static_cast<const char*>(data), size);
  return true;
}

bool CommitFileReplacement(PendingFile& file, std::string& error) {
  std::string content;
  {
    std::lock_guard<std::mutex> hold(pendingLock);
    const auto found = pending.find(file.handle);
    if (found == pending.end()) {
      error = "cannot replace " + file.target + ": no file is open";
      return false;
    }
    // The bytes are moved out under the lock, and the fake file is set only after the lock is
    // released.
    content = std::move(found->second);
    pending.erase(found);
  }
  fake::SetFile(file.target, std::move(content));
  file.handle = -1;
  file.temporary.clear();
  return true;
}

void AbandonFileReplacement(PendingFile& file) {
  std::lock_guard<std::mutex> hold(pendingLock);
  // Erasing a handle that is not pending, such as -1 after a commit, does nothing.
  pending.erase(file.handle);
  file.handle = -1;
  file.temporary.clear();
}

}  // namespace ostrand
