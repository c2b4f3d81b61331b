// The redirect rule that every system's HttpGet applies to each hop.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace ostrand {

namespace {

std::string SchemeOf(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos)
    return {};
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

}  // namespace

bool RedirectAllowed(std::string_view from, std::string_view to) {
  const std::string target = SchemeOf(to);
  if (target == "https")
    return true;
  // A download that began protected stays protected: a redirect must not
  // hand it to anyone on the path.
  return target == "http" && SchemeOf(from) == "http";
}

}  // namespace ostrand
