#pragma once
// What a watched folder held the last time it was looked at: each file already dealt with
// (imported, found in the archive, refused, or there when the folder was added), by its path
// below the folder, with its size and modification time then. A start compares the folder with
// it to find what arrived while the program was not running; a file of another size or time
// is new again. Kept in the data folder, one file per watched folder, written atomically.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace veskari {

struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

class SeenFiles {
 public:
  // Reads the list kept in `file`; an absent or unreadable one is empty (then everything in the
  // folder is new, and the import record decides what is already in the archive).
  static SeenFiles load(const std::filesystem::path& file);
  // Writes it back, atomically. Fails with the errno.
  std::expected<void, int> save() const;

  bool matches(const std::string& relative, const FileStamp& stamp) const;
  void mark(const std::string& relative, const FileStamp& stamp);
  void forget(const std::string& relative);
  // Forgets everything below the folder `relative` (given with its trailing "/").
  void forget_below(std::string_view folder);
  void clear() { files_.clear(); }
  std::size_t size() const { return files_.size(); }
  // Keeps only the files `keep` answers true for.
  template <class Keep>
  void keep_if(Keep&& keep) {
    std::erase_if(files_, [&](const auto& entry) { return !keep(entry.first); });
  }

 private:
  std::filesystem::path file_;
  std::unordered_map<std::string, FileStamp> files_;
};

}  // namespace veskari
