#pragma once
// Helpers shared by the setup tests.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/process.hpp"
#include "setup/setup_request.hpp"
#include "support/test_support.hpp"

namespace veskari::testing {

// Permission bits of a file, without following a link.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

// Runs the test from another working folder, for relative installation folders.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& to) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

// PATH with `first` in front of what it was.
inline std::string path_with_first(const std::string& first) {
  const char* path = std::getenv("PATH");
  return first + ":" + (path ? path : "/usr/bin:/bin");
}

// A request the wizard could send for a home-server setup; tests change what they need.
inline SetupRequest home_server_request(const std::filesystem::path& folder) {
  SetupRequest r;
  r.instance_path = folder.string();
  r.server_host = "homeserver.lan";
  r.server_user = "alice";
  r.site_url = "";
  r.archive_root = "~/Archive";
  r.admin_user = "";
  r.admin_email = "alice@example.org";
  return r;
}

// The same request as the page sends it.
inline Json to_request_json(const SetupRequest& r) {
  return Json{{"instancePath", r.instance_path}, {"serverHost", r.server_host},
              {"serverUser", r.server_user},     {"siteUrl", r.site_url},
              {"archiveRoot", r.archive_root},   {"recommendedApps", r.recommended_apps},
              {"adminUser", r.admin_user},       {"adminEmail", r.admin_email},
              {"adminPassword", r.admin_password}, {"domain", r.domain},
              {"acmeMode", r.acme_mode},         {"dnsProvider", r.dns_provider},
              {"dnsEnv", r.dns_env},             {"wgEnabled", r.wg_enabled},
              {"wgPort", r.wg_port},             {"wgEndpoint", r.wg_endpoint},
              {"localOnly", r.local_only}};
}

// Runs a program and answers its standard output; empty on any failure.
inline std::string output_of(const std::string& program, std::vector<std::string> args,
                             std::optional<std::filesystem::path> cwd = std::nullopt) {
  auto result = run_process(ProcessSpec{.program = program, .args = std::move(args), .working_dir = cwd, .input = {}});
  if (!result || !result->exited_zero()) return {};
  return result->out;
}

}  // namespace veskari::testing
