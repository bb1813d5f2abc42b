#include "http/request_target.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace veskari {
namespace fs = std::filesystem;
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

bool acceptable_piece(std::string_view piece) {
  if (piece == "." || piece == "..") return false;
  if (piece.find_first_of(std::string_view("\\\0:", 3)) != std::string_view::npos) return false;
  return piece.back() != ' ' && piece.back() != '.';
}

// Component-wise, so /a/site does not contain /a/site2.
bool starts_with_components(const fs::path& path, const fs::path& root) {
  auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  // A root given with a trailing separator ends in an empty component.
  return root_end == root.end() || (std::next(root_end) == root.end() && root_end->empty());
}

}  // namespace

std::optional<fs::path> resolve_demo_file(const fs::path& root, std::string_view target) {
  struct stat ignored{};
  return resolve_demo_file(root, target, ignored);
}

std::optional<fs::path> resolve_demo_file(const fs::path& root, std::string_view target, struct stat& found) {
  found = {};
  const auto decoded = percent_decode(target.substr(0, target.find('?')));
  if (!decoded || !is_valid_utf8(*decoded)) return std::nullopt;

  std::vector<std::string_view> pieces;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (piece.empty()) continue;
    if (!acceptable_piece(piece)) return std::nullopt;
    pieces.push_back(piece);
  }
  if (pieces.empty() || decoded->ends_with('/')) pieces.push_back("index.html");

  // The root is canonical and every piece a plain name, so unless one of them is a link the
  // joined path is already canonical: a few lstat calls instead of resolving every
  // component from "/" again.
  fs::path joined = root;
  struct stat info{};
  bool has_link = false;
  for (const auto piece : pieces) {
    joined /= fs::path(std::string(piece));
    if (::lstat(joined.c_str(), &info) != 0) return std::nullopt;
    if (S_ISLNK(info.st_mode)) {
      has_link = true;
      break;
    }
  }
  if (!has_link) {
    found = info;
    return joined;
  }
  // A link anywhere: the system resolves the whole path, and the result must still lie
  // inside the root.
  fs::path full = root;
  for (const auto piece : pieces) full /= fs::path(std::string(piece));
  std::error_code ec;
  auto canonical = fs::canonical(full, ec);
  if (ec || !starts_with_components(canonical, root)) return std::nullopt;
  return canonical;
}

std::string_view demo_content_type(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> types{{
      {"html", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  constexpr std::string_view fallback = "application/octet-stream";

  const std::string name = file.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return fallback;
  std::string extension = name.substr(dot + 1);
  if (extension.empty() || !is_valid_utf8(extension)) return fallback;
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [known, type] : types)
    if (known == extension) return type;
  return fallback;
}

}  // namespace veskari
