// A GBK text as Qt shows it: through UTF-8, so that Qt never guesses the
// encoding.
#pragma once

#include <QString>

#include <string_view>

#include "platform/text.h"

namespace ostrand::qt {

inline QString ToQt(std::string_view gbk) {
  return QString::fromStdString(GbkToUtf8(gbk));
}

}  // namespace ostrand::qt
