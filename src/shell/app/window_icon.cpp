/*
 * Finds the icon among the embedded assets, decompresses it and decodes it as a PNG, giving back
 * either a pixbuf or a sentence that tells which step failed.
 */
#include "app/window_icon.hpp"

#include "main_window/embedded_assets.hpp"

namespace veskari::shell {

std::expected<GObjectPtr<GdkPixbuf>, std::string> load_window_icon() {
  const EmbeddedAsset* asset = find_embedded_asset(window_icon_path);
  if (!asset) return std::unexpected(std::string("The window icon is missing from the program."));
  auto png = decompress(*asset);
  if (!png) return std::unexpected(png.error());
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::unexpected(std::string("The window icon cannot be decoded: no PNG support."));
  g_autoptr(GError) error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, png->data(), png->size(), &error);
  // A loader must be closed even after a failed write, or it complains when freed.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  // After a failed write the close got no error slot, because a GError that is already set must
  // not be set again; the message shown is then the write's own.
  if (!written || !closed)
    return std::unexpected(std::string("The window icon cannot be decoded: ") + (error ? error->message : "bad data"));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pixbuf) return std::unexpected(std::string("The window icon cannot be decoded."));
  // The loader drops its own reference to the pixbuf when it is freed on return, so the caller is
  // given a separate one.
  return retain(pixbuf);
}

}  // namespace veskari::shell
