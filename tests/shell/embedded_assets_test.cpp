// The assets compiled into the program must be exactly the files under ui/, served with the
// right types, and the window icon must decode to a 32 by 32 RGBA image.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "main_window/embedded_assets.hpp"
#include "app/window_icon.hpp"

namespace veskari::shell {
namespace {

// Compares the assets built into the program with their originals in the source tree, byte for
// byte after decompression. Fixed rows check chosen assets in detail, then a walk through ui/
// checks the page files and a final count catches extra entries. Two lookups matter throughout:
// find_embedded_asset also finds assets kept from the page, while find_served_asset returns null
// for those. The helper here reads an original in binary mode and gives an empty vector when the
// file cannot be opened, so a caller that names a file by hand has to check for that.
std::vector<unsigned char> source_file(const std::string& name) {
  std::ifstream in(std::filesystem::path(VESKARI_SOURCE_DIR) / "ui" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `path` is the name used for lookup, with a leading slash, and `file` is the same asset relative
// to ui/. `served` tells whether the page may fetch it.
struct AssetCase {
  std::string path;
  std::string file;
  std::string content_type;
  bool served;
};

class EmbeddedAssetTest : public testing::TestWithParam<AssetCase> {};

TEST_P(EmbeddedAssetTest, DecompressesToTheSourceFileWithItsType) {
  const AssetCase& c = GetParam();
  const EmbeddedAsset* asset = find_embedded_asset(c.path);
  // Stops the test here, since the lines below dereference the pointer.
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->content_type, c.content_type);
  EXPECT_EQ(asset->served, c.served);
  EXPECT_EQ(find_served_asset(c.path) != nullptr, c.served);
  // The 64 bytes of slack are for data that is already compressed, such as PNG, which can grow
  // slightly when compressed again.
  EXPECT_LT(asset->compressed.size(), asset->size + 64);  // stored compressed, not raw

  auto bytes = decompress(*asset);
  ASSERT_TRUE(bytes) << bytes.error();
  const auto expected = source_file(c.file);
  // Without this, a missing source file would equal an asset that decompresses to nothing.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(*bytes, expected);
}

// The last row is the one asset that is embedded but not served.
INSTANTIATE_TEST_SUITE_P(
    Ui, EmbeddedAssetTest,
    testing::Values(AssetCase{"/index.html", "index.html", "text/html; charset=utf-8", true},
                    AssetCase{"/style.css", "style.css", "text/css; charset=utf-8", true},
                    AssetCase{"/js/main.js", "js/main.js", "text/javascript; charset=utf-8", true},
                    AssetCase{"/js/screens/monitor/monitor.js", "js/screens/monitor/monitor.js", "text/javascript; charset=utf-8", true},
                    AssetCase{"/icon.png", "icon.png", "image/png", true},
                    AssetCase{"/icon-84.png", "icon-84.png", "image/png", true},
                    AssetCase{"/icon-32.png", "icon-32.png", "image/png", false}));

// The page's markup, style and script files under ui/, as the address scheme names them
// ("/js/main.js"), each with the content type it must be served with.
std::vector<std::pair<std::string, std::string>> page_files_under_ui() {
  const std::map<std::string, std::string> types = {{".html", "text/html; charset=utf-8"},
                                                    {".css", "text/css; charset=utf-8"},
                                                    {".js", "text/javascript; charset=utf-8"}};
  const std::filesystem::path ui = std::filesystem::path(VESKARI_SOURCE_DIR) / "ui";
  std::vector<std::pair<std::string, std::string>> files;
  // Directory iteration has no fixed order, so callers must not depend on the order of the result.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ui)) {
    const auto type = types.find(entry.path().extension().string());
    // Images and other extensions are passed over, as is a folder whose name ends in .js. For a
    // kept file, ui/js/main.js becomes "/js/main.js".
    if (entry.is_regular_file() && type != types.end())
      files.emplace_back("/" + entry.path().lexically_relative(ui).generic_string(), type->second);
  }
  return files;
}

TEST(EmbeddedAssets, EveryPageFileIsServedWithItsType) {
  const auto files = page_files_under_ui();
  // With an empty list the loop below would pass without checking anything.
  ASSERT_GE(files.size(), 3u);
  for (const auto& [path, type] : files) {
    const EmbeddedAsset* asset = find_served_asset(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->content_type, type) << path;
    auto bytes = decompress(*asset);
    ASSERT_TRUE(bytes) << bytes.error();
    // The leading slash has to go: joining a folder with an absolute path discards the folder, so
    // "/index.html" would be read from the filesystem root.
    EXPECT_EQ(*bytes, source_file(path.substr(1))) << path;
  }
  // Beside them only the page's two images, the window icon and the page's catalog of each
  // translation, made at build time.
  std::size_t catalogs = 0;
  // Catalogs are recognised by their path prefix and counted, because the total below depends on
  // how many translations were built.
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (!asset.path.starts_with("/js/catalogs/")) continue;
    ++catalogs;
    EXPECT_TRUE(asset.served) << asset.path;
    EXPECT_EQ(asset.content_type, "text/javascript; charset=utf-8") << asset.path;
  }
  EXPECT_GE(catalogs, 1u);
  // The 3 stands for the two page images and the window icon. With 40 page files and 2 catalogs
  // the total must be 45. Embedding another image means raising this number.
  EXPECT_EQ(embedded_assets().size(), files.size() + 3 + catalogs);
}

// Lookup matches the exact text of the path. Case is significant, and "..", doubled slashes and
// trailing slashes are not resolved, so "/js/../index.html" does not lead to the page.
TEST(EmbeddedAssets, OnlyExactServedPathsAreFound) {
  for (const char* path : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/../index.html", "//index.html",
                           "/index.html/", "/icon-32.png", "/ui/index.html", "/icon.svg", "main.js", "/main.js",
                           "/js/../index.html", "/js//main.js", "/js/", "/js"})
    EXPECT_EQ(find_served_asset(path), nullptr) << path;
}

TEST(EmbeddedAssets, DamagedDataIsReportedNotServed) {
  const EmbeddedAsset* real = find_embedded_asset("/index.html");
  ASSERT_NE(real, nullptr);
  // Keeps the first half of the compressed bytes, so the data starts correctly and then breaks
  // off. The change is made to a copy, which leaves the embedded entry intact for other tests.
  std::vector<unsigned char> cut(real->compressed.begin(), real->compressed.begin() + real->compressed.size() / 2);
  EmbeddedAsset damaged = *real;
  damaged.compressed = cut;
  auto bytes = decompress(damaged);
  ASSERT_FALSE(bytes);
  // The copy keeps its path, which is how the message can name the file.
  EXPECT_EQ(bytes.error(), "The embedded file /index.html is damaged.");
}

TEST(WindowIcon, Is32By32Rgba) {
  auto icon = load_window_icon();
  ASSERT_TRUE(icon) << icon.error();
  GdkPixbuf* pixbuf = icon->get();
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  // 32 rows of 32 pixels at 4 bytes each make 4096, so the rows are stored without padding between
  // them.
  EXPECT_EQ(gdk_pixbuf_get_byte_length(pixbuf), 4096u);
}

}  // namespace
}  // namespace veskari::shell
