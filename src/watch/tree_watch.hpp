#pragma once
// One folder tree under inotify: a watch on every folder below the root, new folders watched
// as they appear, and the files that were closed after writing or moved in reported by their
// path below the root. What it looks at follows the folder import's rules: hidden entries
// (names starting with ".") are neither reported nor looked into, links are never followed,
// and folders deeper than folder_depth_limit are left out.
//
// Raw inotify rather than GIO's file monitor: GFileMonitor watches one folder, not a tree, and
// says nothing about a watch it could not add, while here every folder that cannot be watched
// (the system's limit of watches reached) is known and looked through on a schedule instead.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/fd.hpp"
#include "sink/staging.hpp"

namespace veskari {

// Names of files still being downloaded or written by a program that renames them once done:
// "photo.jpg.part", ".crdownload", ".partial", ".download", ".tmp", Office's "~$report.docx"
// and GLib's ".goutputstream-…" (hidden anyway).
bool is_partial_name(std::string_view name);

// The watches every tree of one watcher may hold together. `cap` stands in for the system's
// limit where a test must not change the machine's; the system's own limit (ENOSPC) counts the
// same way.
struct WatchBudget {
  std::optional<std::size_t> cap;
  std::size_t used = 0;
};

class TreeWatch {
 public:
  // Watches the folder at `root` (a link at the root itself is followed: the user chose it).
  // `excluded` is a folder never looked into (the installation's own). Fails with the errno of
  // opening the root or of making the inotify instance.
  static std::expected<std::unique_ptr<TreeWatch>, int> open(const std::filesystem::path& root, WatchBudget& budget,
                                                             std::optional<FileIdentity> excluded);
  ~TreeWatch();
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;

  // Readable when events wait.
  int fd() const { return inotify_.get(); }
  const std::filesystem::path& root() const { return root_; }

  // Adds the watches of the whole tree (as far as the budget allows) and reports every file
  // found, by its path below the root (partial names included: the caller decides).
  void build(const std::function<void(const std::string& relative)>& on_file);

  struct Changes {
    std::vector<std::string> files;  // closed after writing, moved in, or found in a new folder
    std::vector<std::string> gone;   // deleted or moved away
    bool root_gone = false;          // deleted, moved, or its file system unmounted
    bool overflow = false;           // events were lost: look through everything again
  };
  // Reads the events that wait, without blocking.
  void read(Changes& changes);

  // Folders that could not be watched (the budget ran out), by their path below the root;
  // everything below them is unwatched too.
  bool limited() const { return !unwatched_.empty(); }
  // Reports every file below the unwatched folders.
  void scan_unwatched(const std::function<void(const std::string& relative)>& on_file);

  // Walks the tree below `root` by the same rules without watching anything.
  static void walk_files(const std::filesystem::path& root, std::optional<FileIdentity> excluded,
                         const std::function<void(const std::string& relative)>& on_file);

 private:
  TreeWatch(std::filesystem::path root, UniqueFd inotify, WatchBudget& budget, std::optional<FileIdentity> excluded);
  // Watches `relative` and what lies below it, reporting its files. `depth` is its depth below
  // the root.
  void add_tree(const std::string& relative, int depth, const std::function<void(const std::string&)>& on_file);
  bool unwatched_above(const std::string& folder) const;
  bool add_watch(const std::string& relative);
  void forget_tree(const std::string& relative);

  std::filesystem::path root_;
  UniqueFd inotify_;
  WatchBudget& budget_;
  std::optional<FileIdentity> excluded_;
  int root_wd_ = -1;
  std::unordered_map<int, std::string> folders_;  // watch descriptor -> folder below the root
  std::unordered_map<std::string, int> depths_;   // folder below the root -> its depth
  std::set<std::string> unwatched_;
};

}  // namespace veskari
