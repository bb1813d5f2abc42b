// What the portal window decides from addresses alone: same site, what may go to the web
// browser, the header's subtitle, the engine's blocked ports and the zoom steps.
#include "portal/browser_addresses.hpp"

#include <gtest/gtest.h>

namespace veskari::shell {
namespace {

// Calls the portal window's address and zoom functions with literal values and checks what they
// return, with no window or network involved. The tests share no state, so they can run in any
// order. Text streamed after an expectation names the row that failed. For two addresses to be the
// same site, a missing port counts as the scheme's default, 80 for http and 443 for https. Host
// case, path and query make no difference. An address without a host matches nothing, not even
// itself, as the about:blank row shows.
TEST(BrowserAddresses, SameSiteIsSchemeHostAndPort) {
  const struct {
    const char* first;
    const char* second;
    bool same;
  } cases[] = {
      {"http://nas.lan/photos", "http://nas.lan:80/journey?x=1", true},
      {"https://NAS.lan/", "https://nas.lan:443/a", true},
      {"http://nas.lan/", "https://nas.lan/", false},
      {"http://nas.lan:8080/", "http://nas.lan/", false},
      {"http://nas.lan/", "http://other.lan/", false},
      {"http://nas.lan/", "not an address", false},
      {"about:blank", "about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_site(c.first, c.second), c.same) << c.first << " / " << c.second;
}

TEST(BrowserAddresses, OnlyWebAddressesGoToTheBrowser) {
  for (const char* yes : {"http://example.org/", "https://example.org/a?b#c"}) EXPECT_TRUE(web_address(yes)) << yes;
  for (const char* no : {"file:///etc/passwd", "mailto:a@example.org", "javascript:alert(1)", "http://", "", "ftp://x/"})
    EXPECT_FALSE(web_address(no)) << no;
}

TEST(BrowserAddresses, SubtitleNamesThePageAndItsHost) {
  EXPECT_EQ(page_subtitle("Journey", "http://127.0.0.1:8080/journey"), "Journey — 127.0.0.1:8080");
  EXPECT_EQ(page_subtitle("", "https://nas.lan/"), "nas.lan");
  EXPECT_EQ(page_subtitle("Journey", "about:blank"), "Journey");
  // The brackets stay around an IPv6 host; without them the port could not be told from the
  // address.
  EXPECT_EQ(page_subtitle("", "http://[::1]:9000/"), "[::1]:9000");
}

TEST(BrowserAddresses, BlockedPortsAreTheEnginesOwn) {
  for (const char* blocked : {"http://127.0.0.1:9/portal", "https://nas.lan:25/", "http://nas.lan:6667/"})
    EXPECT_TRUE(blocked_port_address(blocked)) << blocked;
  // An ftp address is not reported even with port 21.
  for (const char* open : {"http://127.0.0.1:8080/", "https://nas.lan/", "http://nas.lan/", "ftp://nas.lan:21/", "about:blank"})
    EXPECT_FALSE(blocked_port_address(open)) << open;
}

TEST(BrowserAddresses, ZoomStepsStopAtTheEnds) {
  EXPECT_DOUBLE_EQ(zoom_step(1.0, 1), 1.1);
  EXPECT_DOUBLE_EQ(zoom_step(1.0, -1), 0.9);
  EXPECT_DOUBLE_EQ(zoom_step(3.0, 1), 3.0);
  EXPECT_DOUBLE_EQ(zoom_step(0.3, -1), 0.3);
  // 1.04 is nearest to the 1.0 level, and one step up from there gives 1.1.
  EXPECT_DOUBLE_EQ(zoom_step(1.04, 1), 1.1) << "a level between steps moves from the nearest";
}

}  // namespace
}  // namespace veskari::shell
