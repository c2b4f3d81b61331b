// HttpGet over WinHTTP, SHA-256 from BCrypt (system DLLs both, so
// ostrand-cli.exe still needs nothing beside it); the update's default target
// and folder lock.
#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/win32/wide.h"

namespace ostrand {

namespace {

// Returns the code's words as UTF-8, trimmed of trailing line breaks and full stops. When no words
// exist for the code, it gives "error " followed by the number, for example "error 12345".
std::string ErrorText(DWORD code) {
  wchar_t* message = nullptr;
  // WinHTTP's own codes are described by its module, the rest by the system.
  const bool own = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                     (own ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM),
                 own ? GetModuleHandleW(L"winhttp.dll") : nullptr, code, 0,
                 reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = message != nullptr ? message : L"";
  LocalFree(message);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
    text.pop_back();
  if (text.empty())
    return "error " + std::to_string(code);
  return WideToUtf8(text);
}

// Closes its WinHTTP handle when it leaves scope, so every early return below releases the
// request, connection and session.
struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h != nullptr)
      WinHttpCloseHandle(h);
  }
};

// The first query asks only for the size in bytes and fails with ERROR_INSUFFICIENT_BUFFER. The
// second fills a buffer that has one spare character, and the text is cut to the length that came
// back. A header that is absent gives the empty text.
std::wstring QueryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
    return {};
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(wchar_t));
  return text;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A Location, made absolute against the address that gave it.
std::string Resolve(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos)
    return location;
  const std::size_t schemeEnd = base.find("://");
  if (schemeEnd == std::string::npos)
    return location;
  if (location.starts_with("//"))
    return base.substr(0, schemeEnd + 1) + location;
  const std::size_t pathStart = base.find('/', schemeEnd + 3);
  const std::string origin = base.substr(0, pathStart);
  if (location.starts_with("/"))
    return origin + location;
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

}  // namespace

HttpResponse HttpGet(const HttpRequest& request) {
  HttpResponse response;
  // A timeout of 0 or less becomes one second; WinHTTP takes milliseconds.
  const int timeout = (request.timeoutSeconds > 0 ? request.timeoutSeconds : 1) * 1000;
  Handle session{WinHttpOpen(L"ostrand-cli", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
  if (session.h == nullptr) {
    response.error = "cannot start an HTTP transfer: " + ErrorText(GetLastError());
    return response;
  }
  // The receive timeout is per read: a download ends when no byte arrives
  // for that long, however long it runs.
  WinHttpSetTimeouts(session.h, timeout, timeout, timeout, timeout);
  // Wine's WinHTTP reports a timeout as the socket's WSAETIMEDOUT.
  constexpr DWORD kSocketTimedOut = 10060;
  // A timeout gets a message that names the seconds waited. Any other code takes the system's
  // words.
  auto fail = [&](DWORD code) {
    response.error = code == ERROR_WINHTTP_TIMEOUT || code == kSocketTimedOut
                         ? "no data arrived for " + std::to_string(timeout / 1000) + " seconds"
                         : ErrorText(code);
  };

  std::string url = request.url;
  // Each pass fetches one address. A redirect replaces url and goes round again, so finalUrl names
  // the last address asked.
  for (int hop = 0;; ++hop) {
    response.finalUrl = url;
    const std::wstring wideUrl = Utf8ToWide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    // Lengths of -1 make WinHttpCrackUrl point into wideUrl. The host and path are copied out of
    // it while it still lives.
    if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
      response.error = "not an http or https address: " + url;
      return response;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query string and fragment stay part of the request path.
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    Handle connection{WinHttpConnect(session.h, host.c_str(), parts.nPort, 0)};
    Handle get{
        connection.h == nullptr
            ? nullptr
            : WinHttpOpenRequest(connection.h, L"GET", path.empty() ? L"/" : path.c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)};
    if (get.h == nullptr) {
      fail(GetLastError());
      return response;
    }
    // The wait for the response's headers has a timeout of its own, which
    // WinHttpSetTimeouts leaves at 90 seconds.
    auto wait = static_cast<DWORD>(timeout);
    WinHttpSetTimeouts(get.h, timeout, timeout, timeout, timeout);
    WinHttpSetOption(get.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
    // Redirects are followed here, one hop at a time, so that the rule of
    // RedirectAllowed holds for each of them.
    // Nothing is kept for later: one file is fetched, and Wine's WinHTTP
    // may fault at exit while it still holds an idle connection.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(get.h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    std::wstring headers;
    if (!request.ifNoneMatch.empty())
      headers += L"If-None-Match: " + Utf8ToWide(request.ifNoneMatch) + L"\r\n";
    if (!request.ifModifiedSince.empty())
      headers += L"If-Modified-Since: " + Utf8ToWide(request.ifModifiedSince) + L"\r\n";
    if (!headers.empty())
      WinHttpAddRequestHeaders(get.h, headers.c_str(), static_cast<DWORD>(-1),
                               WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    if (!WinHttpSendRequest(get.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0) ||
        !WinHttpReceiveResponse(get.h, nullptr)) {
      fail(GetLastError());
      return response;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(get.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    response.status = static_cast<long>(status);
    response.etag = WideToUtf8(QueryText(get.h, WINHTTP_QUERY_ETAG));
    response.lastModified = WideToUtf8(QueryText(get.h, WINHTTP_QUERY_LAST_MODIFIED));
    const std::string length = WideToUtf8(QueryText(get.h, WINHTTP_QUERY_CONTENT_LENGTH));
    char* end = nullptr;
    // Content-Length counts only as whole, non-negative decimal text; anything else is -1, meaning
    // unknown. For example, "12ab" stops at 'a' and gives -1, and a missing header gives -1 too.
    const unsigned long long announced = std::strtoull(length.c_str(), &end, 10);
    response.contentLength = !length.empty() && *end == '\0' && length[0] != '-'
                                 ? static_cast<std::int64_t>(announced)
                                 : -1;
    if (IsRedirect(response.status)) {
      const std::string location = WideToUtf8(QueryText(get.h, WINHTTP_QUERY_LOCATION));
      if (location.empty()) {
        response.error = "a redirect (" + std::to_string(status) + ") names no place";
        return response;
      }
      // hop counts the redirects already followed. With maxRedirects 2, two redirects are followed
      // and the third redirect response is refused.
      if (hop >= request.maxRedirects) {
        response.error = "more than " + std::to_string(request.maxRedirects) + " redirects";
        return response;
      }
      const std::string next = Resolve(url, location);
      // RedirectAllowed judges the pair only after the Location has been made absolute.
      if (!RedirectAllowed(url, next)) {
        response.error = "refused a redirect from " + url;
        response.error += " to " + next;
        return response;
      }
      url = next;
      continue;
    }
    // A 304 or any other status that is neither a redirect nor 2xx still has its body read and
    // dropped, and it still ends with complete set. The caller judges it by status.
    const bool success = response.status >= 200 && response.status < 300;
    // An announced length above maxSize is refused before any body is read. The running count
    // below catches bodies whose length was not announced.
    if (success && response.contentLength >= 0 &&
        static_cast<std::uint64_t>(response.contentLength) > request.maxSize) {
      response.error = "the file is larger than the " + std::to_string(request.maxSize) +
                       " bytes allowed (--max-size)";
      return response;
    }
    std::vector<char> buffer(1 << 16);
    std::uint64_t received = 0;
    for (;;) {
      DWORD got = 0;
      if (!WinHttpReadData(get.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
        const DWORD code = GetLastError();
        // When the length is known, a broken read is reported as a short transfer. A timeout, or a
        // body of unknown length, takes fail's words instead.
        if (response.contentLength >= 0 && code != ERROR_WINHTTP_TIMEOUT && code != kSocketTimedOut)
          response.error = "the connection ended after " + std::to_string(received) + " of " +
                           std::to_string(response.contentLength) + " bytes";
        else
          fail(code);
        return response;
      }
      if (got == 0)
        break;
      received += got;
      if (received > request.maxSize) {
        response.error = "the file is larger than the " + std::to_string(request.maxSize) +
                         " bytes allowed (--max-size)";
        return response;
      }
      if (!success)
        continue;  // an error page: read and dropped
      // The body callback sees each piece as it arrives, and returning false ends the download.
      if (request.body && !request.body(buffer.data(), got)) {
        response.error = "the download was stopped";
        return response;
      }
      // The total passed on is 0 when the length is unknown or zero.
      if (request.progress)
        request.progress(received, response.contentLength > 0
                                       ? static_cast<std::uint64_t>(response.contentLength)
                                       : 0);
    }
    // A clean end before the announced length is still a failure, and complete stays false.
    if (success && response.contentLength >= 0 &&
        received != static_cast<std::uint64_t>(response.contentLength)) {
      response.error = "the connection ended after " + std::to_string(received) + " of " +
                       std::to_string(response.contentLength) + " bytes";
      return response;
    }
    response.complete = true;
    return response;
  }
}

// Returns the SHA-256 of bytes as 64 lowercase hex digits, or the empty text on any BCrypt
// failure. The data goes in pieces of at most 2^30 bytes, so each length fits a ULONG.
std::string Sha256Hex(std::string_view bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
    return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32];
  bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + done)),
                        piece, 0) == 0;
    done += piece;
  }
  ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
  if (hash != nullptr)
    BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok)
    return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each byte gives two digits, high half first: 0xA7 gives "a7".
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

// Returns the lock file's handle as an integer, or -1 with error set on failure. The lock lasts as
// long as that handle is open. A lock held elsewhere first triggers waiting, so the caller can say
// so, and then a wait with no limit.
std::intptr_t LockFolder(const std::string& folder, std::string& error,
                         const std::function<void()>& waiting) {
  // Windows locks byte ranges of files only: an empty file, left in place so
  // that every updater locks the same one.
  const std::wstring path = GbkToWide(folder) + L"\\ostrand-update.lock";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot lock " + folder + ": " + ErrorText(GetLastError());
    return -1;
  }
  OVERLAPPED at{};
  // Locks one byte at offset 0. The file may be empty, since a locked range may lie beyond the end
  // of the file.
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    if (waiting)
      waiting();
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      error = "cannot lock " + folder + ": " + ErrorText(GetLastError());
      CloseHandle(file);
      return -1;
    }
  }
  return reinterpret_cast<std::intptr_t>(file);
}

// Closing the handle releases the lock. The value -1 is what a failed LockFolder returns, so it is
// skipped.
void UnlockFolder(std::intptr_t lock) {
  if (lock != -1)
    CloseHandle(reinterpret_cast<HANDLE>(lock));
}

}  // namespace ostrand
