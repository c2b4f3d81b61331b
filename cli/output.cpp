/*
 * Makes outside text printable and pushes buffered standard output, recording the first write
 * error. Once error_ is set, Flush writes nothing more but still empties the buffer. Later output
 * is therefore dropped, and the error stays as first seen.
 */
#include "cli/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/terminal.h"
#include "platform/text.h"
#include "platform/visible_text.h"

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
  MakeStandardStreamsByteExact();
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

bool Output::Finish() {
  if (Flush() || ReaderWentAway())
    return true;
  std::cerr << "ostrand-cli: cannot write standard output: " << std::strerror(error_) << "\n";
  return false;
}

bool Output::ReaderWentAway() const {
  // Both EPIPE and EINVAL are taken as the reader having gone, so Finish reports neither.
  return error_ == EPIPE || error_ == EINVAL;
}

}  // namespace ostrand::cli
