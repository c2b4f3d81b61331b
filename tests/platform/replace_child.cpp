// Begins a replacement of argv[1], writes a little, prints the temporary's
// path and waits for a signal. argv[2] says what it did with its signals
// before: "plain" (nothing), "ignored" (SIGINT ignored) or "handled" (its own
// handler of SIGTERM, which ends it with status 3).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/replace.h"

namespace {

void EndWithThree(int) {
  _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  if (std::strcmp(argv[2], "ignored") == 0)
    signal(SIGINT, SIG_IGN);
  if (std::strcmp(argv[2], "handled") == 0)
    signal(SIGTERM, EndWithThree);
  ostrand::PendingFile file;
  std::string error;
  if (!ostrand::BeginFileReplacement(argv[1], file, error) ||
      !ostrand::WritePendingFile(file, "partial", 7, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", file.temporary.c_str());
  std::fflush(stdout);
  for (;;)
    pause();
}
