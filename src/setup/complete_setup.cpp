#include "setup/complete_setup.hpp"

#include "core/text.hpp"
#include "server_app/installation.hpp"
#include "installations/desktop_settings.hpp"
#include "installations/instances.hpp"
#include "installations/url.hpp"
#include "setup/install_sequence.hpp"
#include "setup/recommended_apps.hpp"
#include "server_app/contract.hpp"
#include "setup/site_config.hpp"
#include "server_app/value_checks.hpp"

namespace veskari {

namespace fs = std::filesystem;

namespace {

void append(std::vector<std::string>& to, std::vector<std::string> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::expected<SetupResult, std::string> local_only_setup(const SetupRequest& request, const fs::path& folder,
                                                         const fs::path& command_folder) {
  SetupResult result{.url = {}, .instance_path = folder, .warnings = {}, .admin_credentials = std::nullopt};
  if (auto written = write_site_config(folder, request, ""); !written) return std::unexpected(written.error());
  if (auto pointed = write_instance_pointer(folder); !pointed) return std::unexpected(pointed.error());
  if (auto built = build_local_site(command_folder); !built)
    result.warnings.push_back("Could not generate the local portal pages yet: " + built.error() +
                              " They will be generated when the portal is first opened.");
  append(result.warnings, install_recommended_apps(command_folder, request.recommended_apps));
  return result;
}

std::expected<SetupResult, std::string> home_server_setup(const SetupRequest& request, const fs::path& folder,
                                                          const fs::path& command_folder) {
  auto host = checked_server_host(request.server_host);
  if (!host) return std::unexpected(host.error());
  auto user = checked_server_user(request.server_user);
  if (!user) return std::unexpected(user.error());
  const auto typed_url = trim_unicode(request.site_url);
  auto url = valid_url(typed_url.empty() ? "http://" + *host : std::string(typed_url));
  if (!url) return std::unexpected(url.error());

  if (auto written = write_site_config(folder, request, *url); !written) return std::unexpected(written.error());
  if (auto pointed = write_instance_pointer(folder); !pointed) return std::unexpected(pointed.error());
  if (auto saved = save_desktop_url(*url); !saved) return std::unexpected(saved.error());

  SetupResult result{.url = *url, .instance_path = folder, .warnings = {}, .admin_credentials = std::nullopt};
  const auto problem = test_server_connection(*host, *user);
  if (problem) result.warnings.push_back(*problem);
  append(result.warnings, install_recommended_apps(command_folder, request.recommended_apps));

  const std::string name(trim_unicode(request.admin_user));
  if (name.empty()) return result;
  if (problem) {
    result.warnings.push_back("Could not set up the login for " + name +
                              ": the server wasn't reachable. Run this again from Settings once it is.");
    return result;
  }
  auto login = run_authelia_setup(
      command_folder, *host, *user,
      AdminLogin{.user = name, .email = request.admin_email, .site_url = *url, .password = request.admin_password});
  if (!login)
    result.warnings.push_back("Could not set up the login: " + login.error());
  else
    result.admin_credentials = std::move(*login);
  return result;
}

}  // namespace

OrderedJson to_json(const SetupResult& result) {
  OrderedJson out = OrderedJson::object();
  out["url"] = result.url;
  out["instancePath"] = result.instance_path.native();
  out["warnings"] = result.warnings;
  out["adminCredentials"] = result.admin_credentials ? to_json(*result.admin_credentials) : OrderedJson(nullptr);
  return out;
}

std::expected<SetupResult, std::string> complete_setup(const SetupRequest& request) {
  auto folder = resolve_path_value(request.instance_path, "Installation folder");
  if (!folder) return std::unexpected(folder.error());
  // Programs get "./-name" for a typed "-name", so the folder never reads as an option;
  // the answer, the configuration and the pointer keep the folder as the user typed it.
  const fs::path command_folder = contract::as_argument(*folder);
  if (!is_fully_installed(*folder)) {
    if (auto installed = run_install_sequence(command_folder); !installed) return std::unexpected(installed.error());
  }
  if (request.local_only) return local_only_setup(request, *folder, command_folder);
  return home_server_setup(request, *folder, command_folder);
}

}  // namespace veskari
