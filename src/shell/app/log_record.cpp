#include "app/log_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include <glib.h>

namespace veskari::shell {
namespace {

// The file's name, set once before the writer is installed and only read afterwards: the
// writer runs on whatever thread logged.
std::string& record_path() {
  static std::string path;
  return path;
}

std::string_view field_text(const GLogField& field) {
  if (!field.value) return {};
  const auto* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(field.length));
}

const char* level_name(GLogLevelFlags level) {
  if (level & G_LOG_LEVEL_ERROR) return "ERROR";
  if (level & G_LOG_LEVEL_CRITICAL) return "CRITICAL";
  return "WARNING";
}

void append_line(std::string_view line) {
  // Opened per message: rare, and no descriptor stays open for children to inherit.
  const int fd = open(record_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line, so lines of several processes sharing the file do not interleave.
  [[maybe_unused]] const auto written = write(fd, line.data(), line.size());
  close(fd);
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
    std::string_view domain = "(no domain)";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
      const std::string_view key = fields[i].key;
      if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
      if (key == "MESSAGE") message = field_text(fields[i]);
    }
    std::string line = std::to_string(getpid());
    line.append(" ").append(level_name(level)).append(" ").append(domain).append(": ");
    for (const char c : message) line.push_back(c == '\n' ? ' ' : c);
    line.push_back('\n');
    append_line(line);
  }
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace

void record_warnings_if_asked() {
  const char* path = g_getenv("VESKARI_DESKTOP_LOG_RECORD");
  if (!path || !*path) return;
  record_path() = path;
  g_log_set_writer_func(write_log, nullptr, nullptr);
}

}  // namespace veskari::shell
