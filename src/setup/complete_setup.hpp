#pragma once
// The guided setup behind the wizard's "Finish setup": installs the server application,
// writes its configuration and records the installation; for a home server also saves the
// portal address, checks the connection and sets up the admin login. Recommended apps are
// installed in both modes.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "setup/server_login.hpp"
#include "setup/setup_progress.hpp"
#include "setup/setup_request.hpp"

namespace veskari {

// What a warning of a finished setup is about, for the page to act on without reading the
// sentence: "pages" (the local portal pages), "apps" (an app), "server" (the connection check)
// or "login" (the first admin login). A retry of the login settles "server" and "login".
enum class WarningCause { Pages, Apps, Server, Login };

struct SetupResult {
  std::string url;                // empty in a local-only setup
  std::filesystem::path instance_path;  // as resolve_path_value yielded it
  std::vector<std::string> warnings;
  std::vector<WarningCause> warning_causes;  // one per warning, in the same order
  std::optional<AdminCredentials> admin_credentials;

  void warn(WarningCause cause, std::string text) {
    warnings.push_back(std::move(text));
    warning_causes.push_back(cause);
  }
};

// {"url","instancePath","warnings","warningCauses","adminCredentials"} in that order.
OrderedJson to_json(const SetupResult& result);

// Everything up to saving the configuration, the installation pointer and (home server) the
// portal address fails the call with that step's message; the portal pages, the connection
// check, the apps and the login only add warnings. Tells `progress` its plan and steps as they
// happen. When `progress` is cancelled the running child is ended, what this run created is
// removed (the installation folder, the private folders in the home folder and their parents
// when they did not exist before; the saved portal address and the installation pointer put
// back) and the answer is cancelled_text ("Setup was cancelled.").
std::expected<SetupResult, std::string> complete_setup(const SetupRequest& request, SetupProgress& progress);

// The login part of a home-server complete_setup again, for an installation that exists:
// the same checks of the folder, host, user and portal address, the connection check, then
// the login. Answers the new login, or nothing when the server already had one. Fails with
// the connection problem, "Could not set up the login: {error}", or a value check's message
// ("Admin username is required." when no admin user is given).
std::expected<std::optional<AdminCredentials>, std::string> retry_server_login(const SetupRequest& request,
                                                                               SetupProgress& progress);

}  // namespace veskari
