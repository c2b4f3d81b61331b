// Fetching a file over HTTP or HTTPS, and what `ostrand-cli db update` needs
// of the system beside it: one implementation per system
// (platform/<system>/http.cpp: libcurl on Linux, WinHTTP on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ostrand {

struct HttpRequest {
  std::string url;  // http:// or https://; nothing else is fetched
  // The validators of the copy already held; each sent when not empty.
  std::string ifNoneMatch;      // an ETag, as the server gave it
  std::string ifModifiedSince;  // a Last-Modified, as the server gave it
  int timeoutSeconds = 30;      // give up when no byte arrives for this long
  int maxRedirects = 5;
  std::uint64_t maxSize = 256ull << 20;  // a larger body is refused
  // Each piece of a 2xx body as it arrives; false ends the transfer.
  std::function<bool(const char* data, std::size_t size)> body;
  // Bytes of the body received, of the total the server announced (0 when
  // it announced none).
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

struct HttpResponse {
  // A whole response arrived: a status and, for 2xx, every byte of the body.
  bool complete = false;
  long status = 0;
  std::string etag;
  std::string lastModified;
  std::int64_t contentLength = -1;  // -1 when the server gave none
  std::string finalUrl;             // after redirects
  std::string error;                // when not complete: one line, in English
};

// One GET, following at most maxRedirects redirects (never from https to
// http, see RedirectAllowed). HTTPS certificates are checked against the
// system's store. The body goes to request.body only for a 2xx status.
HttpResponse HttpGet(const HttpRequest& request);

// Whether a redirect from one URL to another may be followed: only to http
// or https, and never from https down to http.
bool RedirectAllowed(std::string_view from, std::string_view to);

// Lowercase hexadecimal SHA-256 of the bytes, from the system's library.
std::string Sha256Hex(std::string_view bytes);

// An exclusive hold on a folder for one update; a second holder waits. The
// hold leaves no file behind, or an empty one. -1 with the reason when it
// cannot be had. `waiting` is called once when another holds it.
std::intptr_t LockFolder(const std::string& folder, std::string& error,
                         const std::function<void()>& waiting = {});
void UnlockFolder(std::intptr_t lock);

}  // namespace ostrand
