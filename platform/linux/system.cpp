#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>  // NOLINT(modernize-deprecated-headers): newlocale and locale_t are POSIX, not in <clocale>

#include "platform/host.h"
#include "platform/text.h"

namespace ostrand {

namespace {

// The user's collation, from the environment, taken once; the C locale
// (byte order) when the environment names none that is installed.
locale_t UserCollation() {
  static const locale_t locale = [] {
    locale_t user = newlocale(LC_COLLATE_MASK, "", nullptr);
    return user != nullptr ? user : newlocale(LC_COLLATE_MASK, "C", nullptr);
  }();
  return locale;
}

}  // namespace

int CompareTextsForUser(const std::string& a, const std::string& b) {
  const std::string x = GbkToUtf8(a);
  const std::string y = GbkToUtf8(b);
  const locale_t locale = UserCollation();
  const int c = locale != nullptr ? strcoll_l(x.c_str(), y.c_str(), locale)
                                  : std::strcmp(x.c_str(), y.c_str());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string UserSortKey(const std::string& text) {
  // Two transforms compare with strcmp as their texts do with strcoll_l.
  std::string utf8 = GbkToUtf8(text.c_str());
  const locale_t locale = UserCollation();
  if (locale == nullptr)
    return utf8;
  std::string key(strxfrm_l(nullptr, utf8.c_str(), 0, locale), '\0');
  strxfrm_l(key.data(), utf8.c_str(), key.size() + 1, locale);
  return key;
}

int CompareUserSortKeys(const char* a, const char* b) {
  const int c = std::strcmp(a, b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string HostErrorText(std::int32_t code) {
  return Utf8ToGbk(std::strerror(code));
}

ScreenSize PrimaryScreenSize() {
  // No display protocol is spoken here; the Qt program asks Qt instead.
  return ScreenSize{0, 0};
}

std::int64_t LargestProcessId() {
  // PIDs stay below pid_max; where it cannot be read, the kernel's ceiling
  // (4194304) still bounds them.
  std::int64_t pidMax = 4194304;
  if (std::FILE* file = std::fopen("/proc/sys/kernel/pid_max", "re")) {
    long long value = 0;
    if (std::fscanf(file, "%lld", &value) == 1 && value > 1)
      pidMax = value;
    std::fclose(file);
  }
  return pidMax - 1;
}

}  // namespace ostrand
