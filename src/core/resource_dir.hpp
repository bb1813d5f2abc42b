#pragma once
// The application's resource folder: what ships beside the program (the demo archive).
#include <expected>
#include <filesystem>
#include <string>

namespace veskari {

// The resource folder of a program at `executable`: "../share/veskari-desktop" from the
// folder holding it, canonical. The same shape holds in the build tree (bin/ and share/
// side by side) and after installation.
std::expected<std::filesystem::path, std::string> resource_dir_for(const std::filesystem::path& executable);

// The running program's resource folder, from /proc/self/exe. Fails with "Could not locate
// the bundled demo: " and the system error text.
std::expected<std::filesystem::path, std::string> default_resource_dir();

}  // namespace veskari
