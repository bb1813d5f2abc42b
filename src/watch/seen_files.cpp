/*
 * Turns the map of paths and stamps into lines of text and back. Loading skips a line it cannot
 * parse, so that one file merely counts as new again. Marking and forgetting change only memory;
 * nothing lasts until save writes the whole map to the path that load set.
 */
#include "watch/seen_files.hpp"

#include <charconv>

#include "core/files.hpp"

namespace veskari {
namespace fs = std::filesystem;

namespace {

// One line per file: size, tab, modification time in nanoseconds, tab, the path with "%", LF
// and CR written as %25, %0A and %0D.
std::string escaped(std::string_view path) {
  // The "%" is escaped as well, so a name that really contains "%0A" is written "%250A" and comes
  // back unchanged. A tab may stay, since the path is the last field and load splits at the first
  // two tabs only.
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    if (c == '%') out += "%25";
    else if (c == '\n') out += "%0A";
    else if (c == '\r') out += "%0D";
    else out += c;
  }
  return out;
}

std::string unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && text.size() - i >= 3) {
      const auto code = text.substr(i + 1, 2);
      if (code == "25") out += '%';
      else if (code == "0A") out += '\n';
      else if (code == "0D") out += '\r';
      else {
        out += text[i];
        continue;
      }
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

template <class T>
bool number(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole field must be used up: "12x", an empty field or a number too large for T is refused.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

SeenFiles SeenFiles::load(const fs::path& file) {
  SeenFiles seen;
  seen.file_ = file;
  auto content = read_config_file(file, std::size_t{1} << 30);
  if (!content) return seen;
  std::string_view rest = *content;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto first = line.find('\t');
    const auto second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    FileStamp stamp;
    // With 12, tab, 1700, tab, a.jpg the tabs are at 2 and 7, so the second field starts at 3 and
    // is 7 - 2 - 1 = 4 long.
    if (!number(line.substr(0, first), stamp.size) || !number(line.substr(first + 1, second - first - 1), stamp.mtime_ns))
      continue;
    seen.files_[unescaped(line.substr(second + 1))] = stamp;
  }
  return seen;
}

std::expected<void, int> SeenFiles::save() const {
  std::string out;
  out.reserve(files_.size() * 64);
  for (const auto& [path, stamp] : files_) {
    out += std::to_string(stamp.size);
    out += '\t';
    out += std::to_string(stamp.mtime_ns);
    out += '\t';
    out += escaped(path);
    out += '\n';
  }
  if (auto made = create_folders(file_.parent_path()); !made) return std::unexpected(made.error());
  return write_file_atomic(file_, out, 0600);
}

bool SeenFiles::matches(const std::string& relative, const FileStamp& stamp) const {
  const auto found = files_.find(relative);
  return found != files_.end() && found->second == stamp;
}

void SeenFiles::mark(const std::string& relative, const FileStamp& stamp) { files_[relative] = stamp; }

void SeenFiles::forget(const std::string& relative) { files_.erase(relative); }

// A plain prefix test, hence the trailing "/": "a/" leaves "ab/x" alone, "a" would take it too.
void SeenFiles::forget_below(std::string_view folder) {
  std::erase_if(files_, [&](const auto& entry) { return entry.first.starts_with(folder); });
}

}  // namespace veskari
