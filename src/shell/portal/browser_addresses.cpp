/*
 * Parses addresses with GLib's GUri and answers questions about them without touching a window.
 * The site checks share site_of, which brings an address to a comparable scheme, host and port, or
 * to nothing if it does not parse or has no host. The text for the header comes from shown_host
 * instead, which keeps the address's own spelling. zoom_step stands apart and works on a fixed
 * table.
 */
#include "portal/browser_addresses.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include <glib.h>

namespace veskari::shell {
namespace {

struct Site {
  std::string scheme;
  std::string host;
  int port = 0;
};

std::optional<Site> site_of(const std::string& address) {
  g_autoptr(GUri) uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri || !g_uri_get_host(uri) || !*g_uri_get_host(uri)) return std::nullopt;
  Site site{g_uri_get_scheme(uri), g_uri_get_host(uri), g_uri_get_port(uri)};
  // GUri lowers the scheme but keeps the host's case; hosts compare without it.
  g_autofree gchar* host = g_ascii_strdown(site.host.c_str(), -1);
  site.host = host;
  if (site.port <= 0) site.port = site.scheme == "https" ? 443 : site.scheme == "http" ? 80 : 0;
  return site;
}

// Ports a web engine refuses to connect to, as the Fetch standard lists them.
constexpr std::array blocked_ports = {
    0,    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,
    53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,
    123,  135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,
    532,  540,  548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049,
    3659, 4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};

// Must stay in ascending order: zoom_step moves by index and takes the first and last entries as
// its limits.
constexpr std::array zoom_levels = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

}  // namespace

bool same_site(const std::string& first, const std::string& second) {
  const auto a = site_of(first);
  const auto b = site_of(second);
  // Both must hold a value first, or two unparsable addresses would compare as equal.
  return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

bool web_address(const std::string& address) {
  const auto site = site_of(address);
  return site && (site->scheme == "http" || site->scheme == "https");
}

bool blocked_port_address(const std::string& address) {
  const auto site = site_of(address);
  if (!site || (site->scheme != "http" && site->scheme != "https")) return false;
  return std::ranges::find(blocked_ports, site->port) != blocked_ports.end();
}

std::string shown_host(const std::string& address) {
  g_autoptr(GUri) uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri || !g_uri_get_host(uri)) return {};
  std::string host = g_uri_get_host(uri);
  // GUri returns the host without brackets; they go back on before the port, so "::1" with 8080
  // reads "[::1]:8080".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";  // an IPv6 literal
  if (const int port = g_uri_get_port(uri); port > 0) host += ":" + std::to_string(port);
  return host;
}

std::string page_subtitle(const std::string& title, const std::string& address) {
  const std::string host = shown_host(address);
  if (title.empty()) return host;
  if (host.empty()) return title;
  return title + " — " + host;
}

double zoom_step(double level, int steps) {
  // The step nearest to the level now, so a level set elsewhere still moves one step.
  const auto nearest = std::ranges::min_element(
      zoom_levels, [level](double a, double b) { return std::fabs(a - level) < std::fabs(b - level); });
  // From 1.2 the nearest level is 1.25 at index 7, so one step in gives 1.5. The index is signed
  // because one step out from 0.3 makes it -1, which the clamp turns back into 0.
  const auto index = static_cast<long>(nearest - zoom_levels.begin()) + steps;
  return zoom_levels[static_cast<size_t>(std::clamp(index, 0L, static_cast<long>(zoom_levels.size()) - 1))];
}

}  // namespace veskari::shell
