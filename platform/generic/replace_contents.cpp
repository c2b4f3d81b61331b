// The one-call replacement over each system's steps.
#include "platform/replace.h"

namespace ostrand {

bool ReplaceFileContents(const std::string& target, std::string_view bytes, std::string& error,
                         std::string* note) {
  PendingFile file;
  if (!BeginFileReplacement(target, file, error, note))
    return false;
  // Commit runs only after the write succeeds, and a failure of either one abandons the pending
  // file; a failed start returns without abandoning.
  if (!WritePendingFile(file, bytes.data(), bytes.size(), error) ||
      !CommitFileReplacement(file, error)) {
    AbandonFileReplacement(file);
    return false;
  }
  return true;
}

}  // namespace ostrand
