#include "commands/import_summaries.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace veskari {
namespace {

constexpr std::array<std::string_view, 16> photo_extensions = {"jpg", "jpeg", "png", "heic", "heif", "gif",
                                                              "webp", "tif",  "tiff", "dng", "cr2", "cr3",
                                                              "nef", "arw",  "raf", "orf"};
constexpr std::array<std::string_view, 9> video_extensions = {"mp4", "mov", "m4v", "avi", "mts",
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

std::string what(std::size_t files, const FileKinds& kinds) {
  const bool one = files == 1;
  std::string noun;
  if (kinds.others || (!kinds.photos && !kinds.videos)) noun = one ? "file" : "files";
  else if (kinds.photos && kinds.videos) noun = one ? "photo or video" : "photos and videos";
  else if (kinds.photos) noun = one ? "photo" : "photos";
  else noun = one ? "video" : "videos";
  return std::to_string(files) + " " + noun;
}

std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string one_source(ImportEnded::From from, const std::string& name) {
  return from == ImportEnded::From::folder ? "the " + name + " folder" : name;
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
    if (contains(photo_extensions, extension)) kinds.photos = true;
    else if (contains(video_extensions, extension)) kinds.videos = true;
    else kinds.others = true;
  }
  return kinds;
}

ImportSummaries::ImportSummaries(Clock clock, std::chrono::milliseconds stretch)
    : clock_(std::move(clock)), stretch_(stretch) {}

std::optional<ImportSummary> ImportSummaries::ended(const ImportEnded& import) {
  if (import.error)
    return ImportSummary{true, "Could not import from " + one_source(import.from, import.name), *import.error};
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
  std::string from;
  if (folders_.size() + devices_.size() == 1) {
    from = one_source(import.from, import.name);
  } else {
    if (!folders_.empty()) from = counted(folders_.size(), "folder", "folders");
    if (!folders_.empty() && !devices_.empty()) from += " and ";
    if (!devices_.empty()) from += counted(devices_.size(), "device", "devices");
  }
  return ImportSummary{false, what(files_, kinds_) + " from " + from + " reached your archive", ""};
}

}  // namespace veskari
