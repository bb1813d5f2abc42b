#pragma once
// What the portal window's browsing decides from addresses alone: whether two addresses are
// the same site, which addresses may go to the user's web browser, the header bar's
// subtitle, and the zoom steps. Window-free.
#include <optional>
#include <string>

namespace veskari::shell {

// True when both addresses parse and have the same scheme, host and port (the scheme's port
// when none is named). Anything that does not parse is no site at all, so never the same.
bool same_site(const std::string& first, const std::string& second);

// True for an http:// or https:// address with a host: the only kind handed to the web browser.
bool web_address(const std::string& address);

// "host" or "host:port" as the address names it; empty when the address has no host.
std::string shown_host(const std::string& address);

// The header bar's subtitle for a page: "Title — host", or whichever of the two there is.
std::string page_subtitle(const std::string& title, const std::string& address);

// True for an http:// or https:// address whose port the web engine never connects to (the
// "bad ports" every web engine refuses: mail, file transfer, remote login and the like).
// The engine then shows an empty page instead of failing the load.
bool blocked_port_address(const std::string& address);

// The zoom level one step in (`steps` > 0) or out (`steps` < 0) from `level`, along the
// fixed steps from 30 % to 300 %; the end steps stay where they are.
double zoom_step(double level, int steps);

}  // namespace veskari::shell
