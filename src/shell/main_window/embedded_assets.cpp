/*
 * Looks up compiled-in files by exact path with a linear search, hides internal ones from the
 * address scheme, and unpacks them on request.
 */
#include "main_window/embedded_assets.hpp"

#include <brotli/decode.h>

namespace veskari::shell {

const EmbeddedAsset* find_embedded_asset(std::string_view path) {
  for (const auto& asset : embedded_assets())
    if (asset.path == path) return &asset;
  return nullptr;
}

const EmbeddedAsset* find_served_asset(std::string_view path) {
  const EmbeddedAsset* asset = find_embedded_asset(path);
  return asset && asset->served ? asset : nullptr;
}

std::expected<std::vector<unsigned char>, std::string> decompress(const EmbeddedAsset& asset) {
  std::vector<unsigned char> out(asset.size);
  std::size_t size = out.size();
  // `size` goes in as the buffer's capacity and comes back as the number of bytes written, so data
  // that decodes to fewer bytes than recorded also fails.
  const auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size)
    return std::unexpected("The embedded file " + std::string(asset.path) + " is damaged.");
  return out;
}

}  // namespace veskari::shell
