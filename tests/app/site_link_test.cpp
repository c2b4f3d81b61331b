/*
 * Checks which colour the site link gets in each hot and visited state, and how the browser
 * handler's command line is built from its template and the address.
 */
#include "app/site_link.h"

#include <gtest/gtest.h>

#include "platform/generic/link_handler.h"

namespace ostrand {
namespace {

TEST(SiteLink, ColourFollowsHotThenVisited) {
  EXPECT_EQ(LinkTextColor(false, false), (Rgb{0, 0, 255}));
  EXPECT_EQ(LinkTextColor(true, false), (Rgb{10, 36, 106}));
  // Hot wins over visited: visited gives its own colour only while the link is not hot.
  EXPECT_EQ(LinkTextColor(true, true), (Rgb{10, 36, 106}));
  EXPECT_EQ(LinkTextColor(false, true), (Rgb{128, 0, 0}));
}

TEST(SiteLink, HandlerCommandLineIsCutAtThePlaceholder) {
  const std::string address = "http://quenlor.test";
  const struct {
    const char* handler;
    const char* expected;
  } cases[] = {
      {"\"C:\\b\\browser.exe\" -- \"%1\" -x", "\"C:\\b\\browser.exe\" --  http://quenlor.test"},
      {"C:\\b\\browser.exe %1", "C:\\b\\browser.exe  http://quenlor.test"},
      // The quoted form wins even after a bare one.
      {"b.exe %1 \"%1\"", "b.exe %1  http://quenlor.test"},
      {"C:\\b\\browser.exe -nohome", "C:\\b\\browser.exe -nohome http://quenlor.test"},
      {"", " http://quenlor.test"},
  };
  // The text before the placeholder is kept, then a space and the address. For "browser.exe %1"
  // this gives two spaces. With no placeholder, the address follows after one space.
  for (const auto& c : cases)
    EXPECT_EQ(generic::HandlerCommandLine(c.handler, address), c.expected) << c.handler;
}

}  // namespace
}  // namespace ostrand
