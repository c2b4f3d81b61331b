#include "cli/output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "platform/text.h"
#include "platform/visible_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace ostrand::cli {

std::string ForTerminal(const std::string& gbk, bool raw) {
  return raw ? MakeVisible(gbk, TextForm::kGbk) : MakeVisible(GbkToUtf8(gbk), TextForm::kUtf8);
}

std::string GivenText(std::string_view utf8) {
  return MakeVisible(utf8, TextForm::kUtf8);
}

std::string VisibleJson(std::string_view json) {
  return MakeVisible(json, TextForm::kJson);
}

void PrepareStandardStreams() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
#endif
  std::ios::sync_with_stdio(false);
}

bool Output::Flush() {
  if (error_ == 0 && !buffer_.empty()) {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size() ||
        std::fflush(stdout) != 0)
      error_ = errno != 0 ? errno : EIO;
  }
  buffer_.clear();
  return error_ == 0;
}

bool Output::ReaderWentAway() const {
  return error_ == EPIPE || error_ == EINVAL;
}

void IgnoreBrokenPipes() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace ostrand::cli
