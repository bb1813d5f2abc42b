/*
 * Gives each dropped path a random token and turns the token back into the path. remember appends
 * to a bounded list that exact_path searches, both under one mutex. Looking a token up does not
 * use it up; it works until newer entries push it out.
 */
#include "commands/dropped_paths.hpp"

#include <algorithm>
#include <cstdio>
#include <random>

namespace veskari {
namespace {

// Looks like no path the page could mean: a relative name with a colon.
constexpr std::string_view token_prefix = "veskari-drop:";

std::string fresh_token() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // Two 64-bit numbers of 16 hex digits each, plus the terminating NUL: 32 + 1.
  char digits[33];
  std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
  return std::string(token_prefix) + digits;
}

}  // namespace

std::vector<std::string> DroppedPaths::remember(const std::vector<std::string>& paths) {
  std::vector<std::string> tokens;
  tokens.reserve(paths.size());
  const std::lock_guard lock(mutex_);
  for (const auto& path : paths) {
    tokens.push_back(fresh_token());
    entries_.emplace_back(tokens.back(), path);
    // At 4096 entries each new one drops the oldest, so a batch of 5000 leaves its first 904
    // tokens already forgotten.
    if (entries_.size() > kept) entries_.pop_front();
  }
  return tokens;
}

std::optional<std::string> DroppedPaths::exact_path(std::string_view token) const {
  if (!token.starts_with(token_prefix)) return std::nullopt;
  const std::lock_guard lock(mutex_);
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == token; });
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

DroppedPaths& dropped_paths() {
  static DroppedPaths registry;
  return registry;
}

}  // namespace veskari
