/*
 * Stores handed-over files under random tokens until newer ones displace them. hand_out adds
 * entries, remember does so after reading each path's identity, and redeem and mark_waited look
 * them up. The map and the order queue hold the same tokens and must change together under the
 * mutex.
 */
#include "commands/handed_over_files.hpp"

#include <algorithm>
#include <cstdio>
#include <random>

namespace veskari {
namespace {

// Looks like no path the page could mean: a relative name with a colon.
constexpr std::string_view token_prefix = "veskari-drop:";

std::string fresh_token() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // Room for 32 hex digits and the NUL; with the 13-character prefix a token is 45 characters
  // long.
  char digits[33];
  std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
  return std::string(token_prefix) + digits;
}

}  // namespace

std::vector<std::string> HandedOverFiles::hand_out(const std::vector<HandedOverFile>& files, HandOver how) {
  std::vector<std::string> tokens;
  tokens.reserve(files.size());
  const std::lock_guard lock(mutex_);
  for (const auto& file : files) {
    tokens.push_back(fresh_token());
    entries_.insert_or_assign(tokens.back(), Redeemed{file, how});
    order_.push_back(tokens.back());
    if (order_.size() > kept) {
      // Erase from the map first: front() is the key, and pop_front destroys it.
      entries_.erase(order_.front());
      order_.pop_front();
    }
  }
  return tokens;
}

std::vector<std::string> HandedOverFiles::remember(const std::vector<std::string>& paths, HandOver how) {
  std::vector<HandedOverFile> files;
  files.reserve(paths.size());
  // Identities are read before hand_out takes the lock, so file system access does not hold up
  // other threads.
  for (const auto& path : paths) files.push_back({path, file_identity(path)});
  return hand_out(files, how);
}

std::optional<Redeemed> HandedOverFiles::redeem(std::string_view token) const {
  if (!token.starts_with(token_prefix)) return std::nullopt;
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(std::string(token));
  if (found == entries_.end()) return std::nullopt;
  // Returns a copy, because the entry may be changed or forgotten once the lock is released. The
  // entry stays, so a token can be redeemed again.
  return found->second;
}

void HandedOverFiles::mark_waited(const std::vector<std::string>& tokens) {
  const std::lock_guard lock(mutex_);
  for (const auto& token : tokens)
    if (const auto found = entries_.find(token); found != entries_.end()) found->second.waited = true;
}

HandedOverFiles& handed_over_files() {
  static HandedOverFiles store;
  return store;
}

}  // namespace veskari
