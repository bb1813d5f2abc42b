#pragma once
// The files compiled into the program: the page and its icon, served under the application's
// own address scheme, and the window icon. Stored Brotli-compressed; the table itself is
// generated at build time (tools/embed_assets.cpp).
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veskari::shell {

struct EmbeddedAsset {
  std::string_view path;          // "/index.html"
  std::string_view content_type;  // "text/html; charset=utf-8"
  bool served;                    // answered by the address scheme (else read by the program only)
  std::span<const unsigned char> compressed;
  std::size_t size;  // decompressed
};

std::span<const EmbeddedAsset> embedded_assets();

// The served asset at exactly `path` (as the address scheme reports it, with its leading
// "/"), or nullptr. Internal assets are never found here.
const EmbeddedAsset* find_served_asset(std::string_view path);

// Any asset, served or not, by its path; nullptr when there is none.
const EmbeddedAsset* find_embedded_asset(std::string_view path);

// The asset's original bytes; fails when the stored data does not decode to exactly them.
std::expected<std::vector<unsigned char>, std::string> decompress(const EmbeddedAsset& asset);

// Path of the 32 by 32 window icon among the internal assets.
inline constexpr std::string_view window_icon_path = "/icon-32.png";

}  // namespace veskari::shell
