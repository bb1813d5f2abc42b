#include "core/resource_dir.hpp"

#include <system_error>

#include "core/os_error.hpp"

namespace veskari {
namespace fs = std::filesystem;
namespace {

std::unexpected<std::string> not_located(const std::error_code& error) {
  return std::unexpected("Could not locate the bundled demo: " + os_error_text(error));
}

}  // namespace

std::expected<fs::path, std::string> resource_dir_for(const fs::path& executable) {
  // The program's own path has no links in it, so ".." may be taken away by text; the
  // program's folder then need not exist for the share folder beside it to be found.
  const auto share = (executable.parent_path() / ".." / "share" / "veskari-desktop").lexically_normal();
  std::error_code error;
  auto canonical = fs::canonical(share, error);
  if (error) return not_located(error);
  return canonical;
}

std::expected<fs::path, std::string> default_resource_dir() {
  std::error_code error;
  const auto executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return not_located(error);
  return resource_dir_for(executable);
}

}  // namespace veskari
