#include "commands/import_summaries.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/translation.hpp"

namespace veskari {
namespace {

constexpr std::array<std::string_view, 16> photo_extensions = {"jpg",  "jpeg", "png",  "heic", "heif", "gif",
                                                               "webp", "tif",  "tiff", "dng",  "cr2",  "cr3",
                                                               "nef",  "arw",  "raf",  "orf"};
constexpr std::array<std::string_view, 9> video_extensions = {"mp4",  "mov", "m4v", "avi", "mts",
                                                              "m2ts", "3gp", "mkv", "webm"};

std::string lower_extension(const std::string& name) {
  const auto slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = base.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The kinds an import's files are told as: any file that is neither a photo nor a video makes
// them all "files".
enum class Noun { files, media, photos, videos };

Noun noun_for(const FileKinds& kinds) {
  if (kinds.others || (!kinds.photos && !kinds.videos)) return Noun::files;
  if (kinds.photos && kinds.videos) return Noun::media;
  return kinds.photos ? Noun::photos : Noun::videos;
}

// What reached the archive from one watched folder, each kind of file its own sentence.
std::string from_folder(Noun noun, std::size_t files, const std::string& folder) {
  std::string text;
  switch (noun) {
    case Noun::files:
      text = g_dngettext(GETTEXT_PACKAGE, "{count} file from the {folder} folder reached your archive",
                         "{count} files from the {folder} folder reached your archive", files);
      break;
    case Noun::media:
      text = g_dngettext(GETTEXT_PACKAGE, "{count} photo or video from the {folder} folder reached your archive",
                         "{count} photos and videos from the {folder} folder reached your archive", files);
      break;
    case Noun::photos:
      text = g_dngettext(GETTEXT_PACKAGE, "{count} photo from the {folder} folder reached your archive",
                         "{count} photos from the {folder} folder reached your archive", files);
      break;
    case Noun::videos:
      text = g_dngettext(GETTEXT_PACKAGE, "{count} video from the {folder} folder reached your archive",
                         "{count} videos from the {folder} folder reached your archive", files);
      break;
  }
  return fill(text, {{"count", files}, {"folder", folder}});
}

// What reached the archive from one device, named as the desktop names it ("EOS_DIGITAL").
std::string from_device(Noun noun, std::size_t files, const std::string& device) {
  std::string text;
  switch (noun) {
    case Noun::files:
      text = g_dngettext(GETTEXT_PACKAGE, "{count} file from {device} reached your archive",
                         "{count} files from {device} reached your archive", files);
      break;
    case Noun::media:
      text = g_dngettext(GETTEXT_PACKAGE, "{count} photo or video from {device} reached your archive",
                         "{count} photos and videos from {device} reached your archive", files);
      break;
    case Noun::photos:
      text = g_dngettext(GETTEXT_PACKAGE, "{count} photo from {device} reached your archive",
                         "{count} photos from {device} reached your archive", files);
      break;
    case Noun::videos:
      text = g_dngettext(GETTEXT_PACKAGE, "{count} video from {device} reached your archive",
                         "{count} videos from {device} reached your archive", files);
      break;
  }
  return fill(text, {{"count", files}, {"device", device}});
}

// The sources of a stretch with several: "2 folders", "3 devices", "2 folders and 1 device".
// Each count says its own noun, so that a language's plural follows each number.
std::string several_sources(std::size_t folders, std::size_t devices) {
  const auto folders_text = [folders] {
    return fill(g_dngettext(GETTEXT_PACKAGE, "{count} folder", "{count} folders", folders), {{"count", folders}});
  };
  const auto devices_text = [devices] {
    return fill(g_dngettext(GETTEXT_PACKAGE, "{count} device", "{count} devices", devices), {{"count", devices}});
  };
  if (devices == 0) return folders_text();
  if (folders == 0) return devices_text();
  // TRANSLATORS: the sources of an import, such as "2 folders and 1 device".
  return fill(_("{folders} and {devices}"), {{"folders", folders_text()}, {"devices", devices_text()}});
}

// What reached the archive from several sources; {sources} is said by several_sources.
std::string from_several(Noun noun, std::size_t files, const std::string& sources) {
  std::string text;
  switch (noun) {
    case Noun::files:
      // TRANSLATORS: {sources} names the folders and devices, such as "2 folders and 1 device".
      text = g_dngettext(GETTEXT_PACKAGE, "{count} file from {sources} reached your archive",
                         "{count} files from {sources} reached your archive", files);
      break;
    case Noun::media:
      // TRANSLATORS: {sources} names the folders and devices, such as "2 folders and 1 device".
      text = g_dngettext(GETTEXT_PACKAGE, "{count} photo or video from {sources} reached your archive",
                         "{count} photos and videos from {sources} reached your archive", files);
      break;
    case Noun::photos:
      // TRANSLATORS: {sources} names the folders and devices, such as "2 folders and 1 device".
      text = g_dngettext(GETTEXT_PACKAGE, "{count} photo from {sources} reached your archive",
                         "{count} photos from {sources} reached your archive", files);
      break;
    case Noun::videos:
      // TRANSLATORS: {sources} names the folders and devices, such as "2 folders and 1 device".
      text = g_dngettext(GETTEXT_PACKAGE, "{count} video from {sources} reached your archive",
                         "{count} videos from {sources} reached your archive", files);
      break;
  }
  return fill(text, {{"count", files}, {"sources", sources}});
}

std::string import_failed(ImportEnded::From from, const std::string& name) {
  if (from == ImportEnded::From::folder)
    return fill(_("Could not import from the {folder} folder"), {{"folder", name}});
  return fill(_("Could not import from {device}"), {{"device", name}});
}

}  // namespace

FileKinds& FileKinds::operator|=(const FileKinds& more) {
  photos = photos || more.photos;
  videos = videos || more.videos;
  others = others || more.others;
  return *this;
}

FileKinds kinds_of(const std::vector<std::string>& names) {
  FileKinds kinds;
  for (const auto& name : names) {
    const auto extension = lower_extension(name);
    if (contains(photo_extensions, extension))
      kinds.photos = true;
    else if (contains(video_extensions, extension))
      kinds.videos = true;
    else
      kinds.others = true;
  }
  return kinds;
}

ImportSummaries::ImportSummaries(Clock clock, std::chrono::milliseconds stretch)
    : clock_(std::move(clock)), stretch_(stretch) {}

std::optional<ImportSummary> ImportSummaries::ended(const ImportEnded& import) {
  if (import.error) return ImportSummary{true, import_failed(import.from, import.name), *import.error};
  if (import.files == 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (!last_ || now - *last_ > stretch_) {
    files_ = 0;
    kinds_ = {};
    folders_.clear();
    devices_.clear();
  }
  last_ = now;
  files_ += import.files;
  kinds_ |= import.kinds;
  (import.from == ImportEnded::From::folder ? folders_ : devices_).insert(import.source);
  const Noun noun = noun_for(kinds_);
  std::string title;
  if (folders_.size() + devices_.size() > 1)
    title = from_several(noun, files_, several_sources(folders_.size(), devices_.size()));
  else if (import.from == ImportEnded::From::folder)
    title = from_folder(noun, files_, import.name);
  else
    title = from_device(noun, files_, import.name);
  return ImportSummary{false, std::move(title), ""};
}

}  // namespace veskari
