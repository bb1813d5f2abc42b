/*
 * Keeps the list of watched folders as one JSON object with a version number and a "folders"
 * array. Reading is all or nothing: the text goes through the size-limited reader, the JSON parser
 * and folder_from for each entry, and a failure at any of these steps, other than an absent file,
 * sets the file aside and gives an empty list with a notice. Writing builds the whole document in
 * memory before it touches the disk, so a failed save returns one sentence for the user.
 */
#include "watch/watched_folders.hpp"

#include <cerrno>
#include <cstdio>
#include <random>

#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "installations/desktop_settings.hpp"

namespace veskari {
namespace fs = std::filesystem;

namespace {

// A list of a few hundred folders is a few tens of kilobytes; anything far larger is not ours.
constexpr std::size_t largest_list = 1 << 20;
constexpr int format_version = 1;

std::string unreadable_notice(const fs::path& file) {
  return fill(_("Veskari could not read its list of watched folders ({file}) and watches no folder for now; add them "
                "again in Preferences."),
              {{"file", lossy_utf8(file.string())}});
}

// All four keys must be there with the right JSON type, and the id must not be empty; further keys
// are ignored.
std::optional<WatchedFolder> folder_from(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  auto id = text("id");
  auto path = text("path");
  auto installation = text("installation");
  auto paused = entry.find("paused");
  if (!id || id->empty() || !path || !installation || paused == entry.end() || !paused->is_boolean())
    return std::nullopt;
  // Refuses "Pictures" and "~/Pictures", and an empty text too, since an empty path is not
  // absolute.
  if (!fs::path(*path).is_absolute() || !fs::path(*installation).is_absolute()) return std::nullopt;
  return WatchedFolder{*id, *path, *installation, paused->get<bool>()};
}

}  // namespace

std::optional<fs::path> watched_folders_file() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / "veskari" / "watched-folders.json";
}

WatchedFolderList read_watched_folders(const fs::path& file) {
  auto content = read_config_file(file, largest_list);
  // No file yet is the ordinary first start; other errors, such as EACCES, go on to set_aside.
  if (!content && content.error() == ENOENT) return {};
  auto set_aside = [&] {
    // Best effort: when it cannot be moved, the next save replaces it.
    fs::path aside = file;
    // += extends the file name itself, where /= would name something inside it.
    aside += ".unreadable";
    std::error_code ignored;
    fs::rename(file, aside, ignored);
    return WatchedFolderList{{}, unreadable_notice(file)};
  };
  if (!content) return set_aside();
  auto document = parse_json_document(*content);
  if (!document || !document->is_object()) return set_aside();
  auto folders = document->find("folders");
  if (folders == document->end() || !folders->is_array()) return set_aside();
  WatchedFolderList list;
  for (const auto& entry : *folders) {
    auto folder = folder_from(entry);
    // One bad entry refuses the whole list: a shortened list, once saved, would lose that entry
    // for good.
    if (!folder) return set_aside();
    list.folders.push_back(std::move(*folder));
  }
  return list;
}

std::expected<void, std::string> write_watched_folders(const fs::path& file, const std::vector<WatchedFolder>& folders) {
  OrderedJson list = OrderedJson::array();
  for (const auto& folder : folders)
    list.push_back(OrderedJson{{"id", folder.id},
                               {"path", folder.path.string()},
                               {"installation", folder.installation.string()},
                               {"paused", folder.paused}});
  const OrderedJson document{{"version", format_version}, {"folders", std::move(list)}};
  if (auto made = create_folders(file.parent_path()); !made)
    return std::unexpected(
        fill(_("Could not save the watched folders: {error}"), {{"error", os_error_text(made.error())}}));
  // The replace handler writes U+FFFD for bytes that are not UTF-8, which Linux allows in paths;
  // the default handler would throw.
  if (auto written = write_file_atomic(file, document.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n"); !written)
    return std::unexpected(
        fill(_("Could not save the watched folders: {error}"), {{"error", os_error_text(written.error())}}));
  return {};
}

std::string new_watched_folder_id() {
  // One generator per thread, seeded on the thread's first call, so no lock is needed.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // Sixteen digits and the closing NUL; %016llx pads with zeros, so 255 gives "00000000000000ff".
  char id[17];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(random()));
  return id;
}

}  // namespace veskari
