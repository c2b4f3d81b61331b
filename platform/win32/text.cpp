/*
 * Converts text between GBK (code page 936), UTF-16 and UTF-8 with MultiByteToWideChar and
 * WideCharToMultiByte. Each conversion calls the system twice: once to measure the result and once
 * to fill a buffer of exactly that size. Empty input, and any conversion the system cannot
 * measure, give an empty result. Only GbkToUtf8 reads the failure flag from ToWide, so it can fall
 * back to decoding byte by byte.
 */
#include <windows.h>

#include "platform/text.h"
#include "platform/win32/wide.h"

namespace ostrand {

namespace {

// ok becomes false only when measuring non-empty text fails; with MB_ERR_INVALID_CHARS that
// happens on any byte the code page rejects.
std::wstring ToWide(unsigned codePage, DWORD flags, std::string_view text, bool& ok) {
  ok = true;
  // Empty text counts as success, so ok stays true.
  if (text.empty())
    return {};
  const int n =
      MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) {
    ok = false;
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// A failure returns the same empty string as empty input, so callers cannot tell the two apart.
std::string FromWide(unsigned codePage, std::wstring_view wide) {
  if (wide.empty())
    return {};
  const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0)
    return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

// Only bytes in this range may follow a GBK lead byte; any other byte cannot complete a pair.
bool IsTrailByte(unsigned char b) {
  return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

}  // namespace

// With no flags and the flag ignored, invalid bytes do not make the result empty.
std::wstring GbkToWide(std::string_view gbk) {
  bool ok = false;
  return ToWide(kGbkCodePage, 0, gbk, ok);
}

std::string WideToGbk(std::wstring_view wide) {
  return FromWide(kGbkCodePage, wide);
}

std::wstring Utf8ToWide(std::string_view utf8) {
  bool ok = false;
  return ToWide(CP_UTF8, 0, utf8, ok);
}

std::string WideToUtf8(std::wstring_view wide) {
  return FromWide(CP_UTF8, wide);
}

std::string GbkToUtf8(std::string_view gbk) {
  bool ok = false;
  std::wstring wide = ToWide(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk, ok);
  if (!ok) {
    // Some byte is not GBK: convert character by character so that only the
    // bad bytes become U+FFFD and everything else keeps its meaning.
    wide.clear();
    // Example: bytes 0x41 0x81 0x20 give "A", then U+FFFD (0x20 cannot be a trail byte), then a
    // space; the rejected byte costs exactly one U+FFFD.
    for (std::size_t i = 0; i < gbk.size();) {
      const auto b = static_cast<unsigned char>(gbk[i]);
      if (b < 0x80) {
        wide.push_back(static_cast<wchar_t>(b));
        ++i;
        continue;
      }
      if (i + 1 < gbk.size() && IsTrailByte(static_cast<unsigned char>(gbk[i + 1]))) {
        bool pairOk = false;
        const std::wstring pair =
            ToWide(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.substr(i, 2), pairOk);
        // A pair the code page rejects falls through, so only its lead byte becomes U+FFFD and the
        // next byte is read again on its own.
        if (pairOk) {
          wide += pair;
          i += 2;
          continue;
        }
      }
      wide.push_back(static_cast<wchar_t>(0xFFFD));
      ++i;
    }
  }
  return FromWide(CP_UTF8, wide);
}

std::string Utf8ToGbk(std::string_view utf8) {
  // Without WC_NO_BEST_FIT_CHARS code page 936 writes a look-alike for some
  // characters it lacks ("2" for "²"), which would read back as another text;
  // with it, each becomes the default character, named here as "?".
  const std::wstring wide = Utf8ToWide(utf8);
  if (wide.empty())
    return {};
  // Both passes must use the same length and flags, or the filled buffer would not match the
  // measured size n.
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr,
                                    0, "?", nullptr);
  if (n <= 0)
    return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, text.data(), n, "?",
                      nullptr);
  return text;
}

}  // namespace ostrand
