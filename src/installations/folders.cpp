/*
 * Tells where an installation and its archive lie, and finds an existing folder for a chooser to
 * open in. existing_instance_folder takes the paths from instance_folders and adds the checks on
 * disk, each with its own sentence for either folder. Paths stay native while they are worked with
 * and become text only for JSON and messages.
 */
#include "installations/folders.hpp"

#include <system_error>

#include "core/os_error.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "installations/desktop_settings.hpp"
#include "server_app/contract.hpp"
#include "server_app/installation.hpp"
#include "server_app/value_checks.hpp"

namespace veskari {
namespace fs = std::filesystem;

namespace {

// For display only: once bytes have been replaced, the text no longer names the same folder.
std::string shown(const fs::path& path) { return lossy_utf8(path.native()); }

}  // namespace

OrderedJson to_json(const InstanceFolders& folders) {
  OrderedJson out = OrderedJson::object();
  out["installation"] = shown(folders.installation);
  out["archive"] = folders.archive ? OrderedJson(shown(*folders.archive)) : OrderedJson(nullptr);
  return out;
}

std::expected<InstanceFolders, std::string> instance_folders(std::string_view instance_path) {
  auto installation = installed_instance(instance_path);
  if (!installation) return std::unexpected(installation.error());
  return InstanceFolders{*installation, archive_folder(*installation)};
}

std::expected<fs::path, std::string> existing_instance_folder(std::string_view instance_path, std::string_view which) {
  const bool archive = which == "archive";
  // Checked before the installation is looked up, so an unknown `which` gets this sentence even
  // when `instance_path` is wrong too.
  if (!archive && which != "installation")
    return std::unexpected(
        fill(_("Unknown folder \"{folder}\"; use \"installation\" or \"archive\"."), {{"folder", lossy_utf8(which)}}));
  auto folders = instance_folders(instance_path);
  if (!folders) return std::unexpected(folders.error());
  if (archive && !folders->archive)
    return std::unexpected(std::string(_("This installation has no archive folder set up.")));
  const fs::path path = archive ? *folders->archive : folders->installation;
  // Each of the two folders says its own sentences.
  const auto refused = [&path](const char* sentence, const std::string& error = {}) {
    return std::unexpected(fill(sentence, {{"folder", shown(path)}, {"error", error}}));
  };

  std::error_code ec;
  const auto status = fs::status(path, ec);
  // Has to come before the test of `ec`, because status() can set `ec` for a missing path as well,
  // and that case would then be reported as one that cannot be opened.
  if (status.type() == fs::file_type::not_found)
    return refused(archive ? _("The archive folder {folder} does not exist.")
                           : _("The installation folder {folder} does not exist."));
  if (ec)
    return refused(archive ? _("The archive folder {folder} cannot be opened: {error}")
                           : _("The installation folder {folder} cannot be opened: {error}"),
                   os_error_text(ec.value()));
  if (status.type() != fs::file_type::directory)
    return refused(archive ? _("The archive folder {folder} is not a folder.")
                           : _("The installation folder {folder} is not a folder."));
  return path;
}

fs::path chooser_start_folder(std::string_view start) {
  auto given = expand_home(trim_unicode(start));
  if (!given || !given->is_absolute()) {
    auto home = home_dir();
    given = home ? *home : fs::path("/");
  }
  std::error_code ec;
  // The path is tried as given before it is normalised: removing ".." by name can lead to another
  // folder when the part before it is a link.
  if (fs::is_directory(*given, ec)) return *given;
  // Upwards by name: a folder that does not exist has no ".." of its own to follow.
  for (fs::path path = given->lexically_normal();; path = path.parent_path()) {
    // With only /srv existing, "/srv/new/deep/" loses its slash here, and the loop tries
    // /srv/new/deep, /srv/new and then /srv, which it returns. Without this step the first
    // parent_path() would only remove the slash and the same folder would be tried twice.
    if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();  // a trailing "/"
    // With `ec`, a folder that cannot be examined gives false instead of an exception, and the
    // climb goes on.
    if (fs::is_directory(path, ec)) return path;
    // The parent of "/" is "/" itself, so without this exit the loop would not end.
    if (!path.has_relative_path()) break;
  }
  return "/";
}

}  // namespace veskari
