#pragma once
// What an automatic import (a watched folder's round, a device's import) did, told in one
// desktop notification: rounds that end within a short stretch of each other, from one source
// or several, are added up into the same notification rather than one each.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veskari {

// What kinds of file an import took in.
struct FileKinds {
  bool photos = false;
  bool videos = false;
  bool others = false;
  FileKinds& operator|=(const FileKinds& more);
  bool operator==(const FileKinds&) const = default;
};

// The kinds of the files named `names`, told by their extensions (a name with none, or one
// that is neither a photo's nor a video's, counts as another file).
FileKinds kinds_of(const std::vector<std::string>& names);

// An automatic import that ended: from a watched folder or a device named `name`, identified
// by `source` (the folder's id, the device's identity), with `files` new in the archive, or
// the sentence saying why it failed.
struct ImportEnded {
  enum class From { folder, device } from = From::folder;
  std::string source;
  std::string name;
  std::size_t files = 0;
  FileKinds kinds;
  std::optional<std::string> error;
};

// The notification to show: a success replaces the previous success within the stretch, a
// failure stands alone.
struct ImportSummary {
  bool failure = false;
  std::string title;
  std::string body;
  bool operator==(const ImportSummary&) const = default;
};

class ImportSummaries {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ImportSummaries(Clock clock = [] { return std::chrono::steady_clock::now(); },
                           std::chrono::milliseconds stretch = std::chrono::seconds(5));

  // From any thread. The notification for what ended, with the successes of the last stretch
  // added up; nothing for a round that brought nothing new.
  std::optional<ImportSummary> ended(const ImportEnded& import);

 private:
  Clock clock_;
  std::chrono::milliseconds stretch_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::size_t files_ = 0;
  FileKinds kinds_;
  std::set<std::string> folders_;
  std::set<std::string> devices_;
};

}  // namespace veskari
