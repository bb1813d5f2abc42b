#pragma once
// Staging dropped files: copies into the Sink under names that are free there.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace veskari {

// Copies each regular, non-empty file of `paths` into the installation's Sink and answers the
// snapshot of "status" with `staged_files` (names as stored) and `stage_errors` (one sentence
// per refused item) set on it. Fails with "Drop at least one file into Veskari Desktop.", the
// Sink's messages, "Could not prepare the Sink: {error}", "Veskari could not choose a free
// name in the Sink.", the first item's message when nothing was staged, or "The Sink returned
// an invalid status update." when "status" prints something other than an object.
std::expected<OrderedJson, std::string> stage_sink_files(std::string_view instance_path,
                                                         const std::vector<std::string>& paths);

// One dropped item: the exact bytes to open, and the form messages show (the readable text
// the page saw when the path is not UTF-8).
struct StagingItem {
  std::string path;
  std::string shown;
};

// The same, for items whose messages show `shown` while `path` is what is opened.
std::expected<OrderedJson, std::string> stage_sink_files(std::string_view instance_path,
                                                         const std::vector<StagingItem>& items);

// The name tried for `file_name` after the name itself was taken: stem-N.ext. A stem that is
// not UTF-8 becomes "import"; an extension that is not UTF-8 is left out; a name whose only
// full stop is its first character is all stem.
std::string numbered_name(std::string_view file_name, int number);

namespace staging {

// How a copy is kept out of sight until it is complete.
enum class Temporary {
  Unnamed,  // O_TMPFILE, linked in under its name; falls back to Named where unsupported
  Named,    // a hidden name with contract::sink_incoming_prefix, renamed without replacing
};

// One item's outcome: the stored name, or why it was not stored.
struct Refused {
  enum class Kind { NoFreeName, Item } kind;
  std::string message;  // for Kind::Item
};

// The step that copies one already-checked file: the regular file `item` goes into the open
// folder `sink_dir` under the first free name (the file's own, then numbered ones up to 9999)
// without ever replacing or half-writing a file there; a failed copy leaves nothing behind.
// Since `item` may have been swapped since its check, a link there is refused (the symbolic
// link message), never followed, and anything but a regular file is "not a file".
// Messages name the item as `shown` (the item itself when empty).
std::expected<std::string, Refused> copy_to_free_name(int sink_dir, const std::string& item, Temporary temporary,
                                                      std::string_view shown = {});

// Removes the leftovers of copies cut short in an earlier run (the rule in
// server_app/contract.hpp) from the open folder `sink_dir`, given when this process started.
// Best effort: what cannot be read or removed is left for the next staging.
void remove_leftovers(int sink_dir, std::chrono::system_clock::time_point process_start);

// When this process started (taken as the program's static initialisation).
std::chrono::system_clock::time_point process_start();

}  // namespace staging
}  // namespace veskari
