#pragma once
// The files the desktop handed over, behind opaque tokens: files dropped on the main window,
// files the program was opened with, and files picked in a native file chooser. Staging takes
// nothing else, so the page can never name a file of its own choosing (a key under ~/.ssh,
// say); it can only pass back a token it was given.
//
// A token also keeps what the page could not: the exact bytes of the path (a name that is not
// UTF-8, from an old Latin-1 photo folder, reaches the page with U+FFFD in place of the odd
// bytes), and the identity (device and inode) of the file that was there when it was handed
// over, so staging can tell when another file has since taken its place, through a renamed
// or swapped parent folder as well as in the last component.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sink/staging.hpp"

namespace veskari {

// How a file reached the program; staging's messages tell the user how to hand it over again.
enum class HandOver { Drop, OpenWith, Chooser };

// One handed-over file: its exact path and the identity it had then (none when nothing was
// there; staging then reports what it finds).
struct HandedOverFile {
  std::string path;
  std::optional<FileIdentity> identity;
};

// What a token stands for.
struct Redeemed {
  HandedOverFile file;
  HandOver how = HandOver::Drop;
  bool waited = false;  // kept by the page until a setup made an installation for it
};

class HandedOverFiles {
 public:
  // How many files stay redeemable; older ones are forgotten first.
  static constexpr std::size_t kept = 4096;

  // One fresh token per file, in the same order. Tokens are random and never reused.
  std::vector<std::string> hand_out(const std::vector<HandedOverFile>& files, HandOver how);

  // The same for paths handed over just now: each is bound to the file it names at this moment
  // (links not followed).
  std::vector<std::string> remember(const std::vector<std::string>& paths, HandOver how);

  // What `token` stands for, or nothing when it is not a token this store handed out (or one
  // old enough to be forgotten).
  std::optional<Redeemed> redeem(std::string_view token) const;

  // Marks the files behind `tokens` as waiting for a setup, which their import's history then
  // says; what is no token of this store is passed over.
  void mark_waited(const std::vector<std::string>& tokens);

 private:
  mutable std::mutex mutex_;
  // A staging of thousands of files redeems as many tokens: looked up by the token, forgotten
  // in the order they were handed out.
  std::unordered_map<std::string, Redeemed> entries_;
  std::deque<std::string> order_;  // oldest first
};

// The one store of this process: drops arrive on the GUI thread, launches on the main loop,
// and the command that redeems the tokens runs on a worker thread.
HandedOverFiles& handed_over_files();

}  // namespace veskari
