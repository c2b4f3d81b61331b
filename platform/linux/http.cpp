// HttpGet over libcurl; SHA-256 from OpenSSL's libcrypto; the update's
// default target and folder lock.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/http.h"

namespace ostrand {

namespace {

// Per-call state handed to all three callbacks through curl's data pointers. OnBody sets tooLarge
// or refusedByCaller just before it returns 0 to stop the transfer, and HttpGet reads these flags
// before curl's own code to pick the error message.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* curl = nullptr;
  HttpResponse* response = nullptr;
  std::uint64_t received = 0;
  bool tooLarge = false;
  bool refusedByCaller = false;
};

bool Successful(long status) {
  return status >= 200 && status < 300;
}

long StatusOf(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Trims CR, LF, space and tab from the end, but only space and tab from the front. For example, "
// \"x1\"\r\n" becomes "\"x1\"".
std::string Trimmed(std::string_view text) {
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  return std::string(text);
}

// The name must be given in lowercase, and the line's first characters are compared to it
// case-folded. The first check keeps line[name.size()] in range and requires the colon right after
// the name, so "ETag: a" matches "etag" but "etag : a" does not.
bool NameIs(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':')
    return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i])
      return false;
  return true;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto& t = *static_cast<Transfer*>(context);
  const std::string_view line(data, size * count);
  // Every hop starts afresh: only the last response's validators count.
  if (line.starts_with("HTTP/")) {
    t.response->etag.clear();
    t.response->lastModified.clear();
    t.response->contentLength = -1;
  } else if (NameIs(line, "etag")) {
    // The offsets skip the name and its colon: 4+1 for "etag", 13+1 for "last-modified" and 14+1
    // for "content-length".
    t.response->etag = Trimmed(line.substr(5));
  } else if (NameIs(line, "last-modified")) {
    t.response->lastModified = Trimmed(line.substr(14));
  } else if (NameIs(line, "content-length")) {
    const std::string value = Trimmed(line.substr(15));
    char* end = nullptr;
    errno = 0;
    const unsigned long long length = std::strtoull(value.c_str(), &end, 10);
    // strtoull would accept and negate a leading minus, so the first-character test rejects it.
    // The end test rejects trailing text and errno catches overflow; a rejected value leaves
    // contentLength at -1.
    if (!value.empty() && *end == '\0' && errno == 0 && value[0] != '-')
      t.response->contentLength = static_cast<std::int64_t>(length);
  }
  // Returning anything other than the full count would make libcurl abort the transfer.
  return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto& t = *static_cast<Transfer*>(context);
  const std::size_t n = size * count;
  // Error and redirect bodies count toward maxSize too. With maxSize 100 and chunks of 60 and then
  // 50, the total of 110 sets tooLarge and stops the transfer.
  t.received += n;
  if (t.received > t.request->maxSize) {
    t.tooLarge = true;
    return 0;
  }
  // Only 2xx bodies reach the caller's sink.
  if (!Successful(StatusOf(t.curl)))
    return n;  // an error page or a redirect's text: read and dropped
  if (t.request->body && !t.request->body(data, n)) {
    t.refusedByCaller = true;
    return 0;
  }
  return n;
}

// Returning 0 lets the transfer go on; progress is reported only for a 2xx response.
int OnProgress(void* context, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(context);
  if (t.request->progress && Successful(StatusOf(t.curl)))
    t.request->progress(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total));
  return 0;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

HttpResponse HttpGet(const HttpRequest& request) {
  static std::once_flag initialized;
  std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpResponse response;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    response.error = "cannot start an HTTP transfer";
    return response;
  }
  Transfer t{&request, curl, &response};
  char curlError[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  if (!request.ifNoneMatch.empty())
    headers = curl_slist_append(headers, ("If-None-Match: " + request.ifNoneMatch).c_str());
  if (!request.ifModifiedSince.empty())
    headers = curl_slist_append(headers, ("If-Modified-Since: " + request.ifModifiedSince).c_str());

  // The timeout is at least 1 second. It bounds the connect, and through the low-speed pair it
  // fails a transfer that moves under 1 byte per second for that long, which surfaces as
  // CURLE_OPERATION_TIMEDOUT.
  const long timeout = request.timeoutSeconds > 0 ? request.timeoutSeconds : 1;
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
  // Redirects are followed here, one hop at a time, so that the rule of
  // RedirectAllowed holds for each of them.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
  // This lets curl refuse at once when Content-Length is too big, while OnBody catches bodies that
  // have no length.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxSize));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "ostrand-cli");

  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The received count is reset per hop, so the size check and the partial-file message count
    // only this hop's body.
    t.received = 0;
    curlError[0] = '\0';
    const CURLcode code = curl_easy_perform(curl);
    response.finalUrl = url;
    response.status = StatusOf(curl);
    // These flags are checked before code because OnBody's deliberate abort surfaces as a generic
    // write error.
    if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      response.error = "the file is larger than the " + std::to_string(request.maxSize) +
                       " bytes allowed (--max-size)";
      break;
    }
    if (t.refusedByCaller) {
      response.error = "the download was stopped";
      break;
    }
    if (code != CURLE_OK) {
      if (code == CURLE_OPERATION_TIMEDOUT)
        response.error = "no data arrived for " + std::to_string(timeout) + " seconds";
      else if (code == CURLE_PARTIAL_FILE && response.contentLength >= 0)
        response.error = "the connection ended after " + std::to_string(t.received) + " of " +
                         std::to_string(response.contentLength) + " bytes";
      else
        response.error = curlError[0] != '\0' ? curlError : curl_easy_strerror(code);
      break;
    }
    if (IsRedirect(response.status)) {
      char* next = nullptr;
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
      if (next == nullptr) {
        response.error = "a redirect (" + std::to_string(response.status) + ") names no place";
        break;
      }
      // hop counts the redirects already followed. With maxRedirects 2, two redirects are followed
      // and a third is refused.
      if (hop >= request.maxRedirects) {
        response.error = "more than " + std::to_string(request.maxRedirects) + " redirects";
        break;
      }
      if (!RedirectAllowed(url, next)) {
        response.error = "refused a redirect from " + url + " to " + next;
        break;
      }
      url = next;
      continue;
    }
    // complete means a non-redirect response finished with CURLE_OK. The status may still be 304
    // or 404, and that is left to the caller.
    response.complete = true;
    break;
  }
  // The header list is freed only after the last perform, since the handle keeps pointing at it
  // across hops.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return response;
}

// Returns an empty string when the digest fails; otherwise lowercase hex, high nibble first (byte
// 0xA5 gives "a5"), 64 characters for SHA-256.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The open descriptor is the lock handle, and the flock lasts until UnlockFolder closes it.
// O_CLOEXEC keeps exec'd children from holding it. waiting runs once, only when the lock is busy,
// before the blocking wait, which retries on EINTR.
std::intptr_t LockFolder(const std::string& folder, std::string& error,
                         const std::function<void()>& waiting) {
  // The folder itself is locked: nothing is created for the lock.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + folder + ": " + std::strerror(errno);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK && waiting)
      waiting();
    int result;
    while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
      error = "cannot lock " + folder + ": " + std::strerror(errno);
      close(fd);
      return -1;
    }
  }
  return fd;
}

// A negative handle, such as LockFolder's -1 on failure, is ignored.
void UnlockFolder(std::intptr_t lock) {
  if (lock >= 0)
    close(static_cast<int>(lock));
}

}  // namespace ostrand
