/*
 * Carries out the wizard's setup from the request to a SetupResult, and can repeat the login part
 * alone. complete_setup checks the folder, announces the plan, installs if needed and then takes
 * the local-only or the home-server branch. Writing the configuration must succeed, while later
 * steps turn their failures into warnings. SetupProgress is shared by all steps: it receives their
 * ids and outcomes and carries the cancellation, which is tested between steps and once more at
 * the end, where the undo runs.
 */
#include "setup/complete_setup.hpp"

#include "core/text.hpp"
#include "core/translation.hpp"
#include "server_app/installation.hpp"
#include "installations/desktop_settings.hpp"
#include "installations/instances.hpp"
#include "installations/portal_address.hpp"
#include "setup/install_sequence.hpp"
#include "setup/recommended_apps.hpp"
#include "server_app/contract.hpp"
#include "setup/setup_undo.hpp"
#include "setup/site_config.hpp"
#include "server_app/run_command.hpp"
#include "server_app/value_checks.hpp"

namespace veskari {

namespace fs = std::filesystem;

namespace {

// Goes through warn for each text, which keeps `warnings` and `warning_causes` the same length and
// in the same order.
void append(SetupResult& to, WarningCause cause, std::vector<std::string> more) {
  for (auto& text : more) to.warn(cause, std::move(text));
}

// These words end up in the JSON answer, where the page acts on them, so changing one changes what
// the page has to recognise.
std::string_view cause_name(WarningCause cause) {
  switch (cause) {
    case WarningCause::Pages: return "pages";
    case WarningCause::Apps: return "apps";
    case WarningCause::Server: return "server";
    case WarningCause::Login: return "login";
  }
  return "apps";
}

std::string login_failure(const std::string& problem) {
  return fill(_("Could not set up the login: {problem}"), {{"problem", problem}});
}

// A step of the configuration part: announced, run, ended with its outcome.
template <class F>
auto configuration_step(SetupProgress& progress, std::string_view id, F&& body) {
  progress.start(id);
  // The body's result serves twice: end_with derives the step's outcome from it, and the caller
  // gets it back to decide whether to go on.
  auto done = body();
  progress.end_with(id, done);
  return done;
}

std::expected<void, std::string> write_configuration(SetupProgress& progress, const SetupRequest& request,
                                                     const fs::path& folder, const std::string& url) {
  return configuration_step(progress, "configuration", [&]() -> std::expected<void, std::string> {
    // The pointer is written second, so a configuration that couldn't be written never becomes the
    // recorded installation.
    if (auto written = write_site_config(folder, request, url); !written) return written;
    return write_instance_pointer(folder);
  });
}

std::expected<SetupResult, std::string> local_only_setup(const SetupRequest& request, const fs::path& folder,
                                                         const fs::path& command_folder, SetupProgress& progress) {
  SetupResult result{.url = {}, .instance_path = folder, .warnings = {}, .warning_causes = {}, .admin_credentials = std::nullopt};
  // The empty string is the portal address: a local-only setup has none, and its result carries an
  // empty url as well.
  if (auto written = write_configuration(progress, request, folder, ""); !written)
    return std::unexpected(written.error());
  if (progress.cancelled()) return std::unexpected(cancelled_text());
  progress.start("pages");
  auto built = build_local_site(command_folder, progress.watch());
  progress.end_with("pages", built);
  // Failed pages don't end the setup. After a cancellation the failure is only the ended child, so
  // no warning is added; complete_setup answers with the cancellation text.
  if (!built && !progress.cancelled())
    result.warn(WarningCause::Pages, fill(_("Could not generate the local portal pages yet: {problem} They will "
                                            "be generated when the portal is first opened."),
                                          {{"problem", built.error()}}));
  append(result, WarningCause::Apps, install_recommended_apps(command_folder, request.recommended_apps, progress));
  return result;
}

// The home server's host and user as the checks clean them, and the portal address: the one
// typed, or the server's own when none was.
struct PortalAddress {
  std::string host;
  std::string user;
  std::string url;
};

// Stops at the first value that fails, in the order host, user, address. It writes nothing and
// contacts no server by itself, so both the full setup and the login retry can call it before
// their first change.
std::expected<PortalAddress, std::string> checked_portal_address(const SetupRequest& request) {
  auto host = checked_server_host(request.server_host);
  if (!host) return std::unexpected(host.error());
  auto user = checked_server_user(request.server_user);
  if (!user) return std::unexpected(user.error());
  const auto typed_url = trim_unicode(request.site_url);
  auto url = valid_url(typed_url.empty() ? "http://" + *host : std::string(typed_url));
  if (!url) return std::unexpected(url.error());
  return PortalAddress{std::move(*host), std::move(*user), std::move(*url)};
}

std::expected<SetupResult, std::string> home_server_setup(const SetupRequest& request, const fs::path& folder,
                                                          const fs::path& command_folder, SetupProgress& progress) {
  // Filled by the last statement of the step below, so its fields may be used only after
  // `configured` has been tested.
  PortalAddress checked;
  auto configured = configuration_step(progress, "configuration", [&]() -> std::expected<void, std::string> {
    auto address = checked_portal_address(request);
    if (!address) return std::unexpected(address.error());
    if (auto written = write_site_config(folder, request, address->url); !written) return written;
    if (auto pointed = write_instance_pointer(folder); !pointed) return pointed;
    // Saved last, once the configuration and the pointer are in place; a failure in either leaves
    // the saved portal address as it was.
    if (auto saved = save_desktop_url(address->url); !saved) return saved;
    checked = std::move(*address);
    return {};
  });
  if (!configured) return std::unexpected(configured.error());
  const std::string& host = checked.host;
  const std::string& user = checked.user;

  SetupResult result{
      .url = checked.url, .instance_path = folder, .warnings = {}, .warning_causes = {}, .admin_credentials = std::nullopt};
  if (progress.cancelled()) return std::unexpected(cancelled_text());
  progress.start("server");
  const auto watch = progress.watch();
  // A value here means failure: it holds the sentence for the user. `watch` is passed by address
  // and used again for the login, so it has to live until both calls are done.
  const auto problem = test_server_connection(host, user, &watch);
  progress.end("server", !problem ? StepOutcome::Done : progress.cancelled() ? StepOutcome::Cancelled : StepOutcome::Failed);
  if (problem) result.warn(WarningCause::Server, *problem);
  // The apps don't depend on the connection check, so they are installed even when the server
  // wasn't reachable.
  append(result, WarningCause::Apps, install_recommended_apps(command_folder, request.recommended_apps, progress));

  const std::string name(trim_unicode(request.admin_user));
  // No admin name means no login was asked for. setup_plan uses the same trimmed test, so the plan
  // lists a login step exactly when this function gets past here.
  if (name.empty()) return result;
  if (problem) {
    // Ended without having been started, because the plan already lists the step and it would
    // otherwise stay open. An unreachable server thus gives two warnings, one for "server" and one
    // for "login".
    progress.end("login", StepOutcome::Skipped);
    result.warn(WarningCause::Login, fill(_("Could not set up the login for {name}: the server wasn't reachable. "
                                            "Run this again from Settings once it is."),
                                          {{"name", name}}));
    return result;
  }
  // The apps may have taken long, and a cancellation during them must not go on to change the
  // server.
  if (progress.cancelled()) return std::unexpected(cancelled_text());
  progress.start("login");
  auto login = run_authelia_setup(
      command_folder, host, user,
      AdminLogin{.user = name, .email = request.admin_email, .site_url = checked.url, .password = request.admin_password},
      &watch);
  progress.end_with("login", login);
  if (!login)
    result.warn(WarningCause::Login, login_failure(login.error()));
  else
    result.admin_credentials = std::move(*login);
  return result;
}

// The steps this request will take on `folder` as it is now.
std::vector<SetupStep> setup_plan(const SetupRequest& request, const fs::path& folder,
                                  std::vector<SetupStep> steps) {
  // `steps` arrives holding the installation steps, or nothing, and the rest is added in the order
  // in which it will run. The ids must equal those given to progress.start and progress.end, since
  // they tie an outcome to its line in the plan.
  steps.push_back({"configuration", _("Writing the configuration")});
  if (request.local_only) {
    steps.push_back({"pages", _("Generating the portal pages")});
  } else {
    steps.push_back({"server", _("Checking the home server")});
  }
  // Depends on what is in the folder at the moment of the call, which is why complete_setup makes
  // the plan again after an installation.
  for (auto& step : app_steps(folder, request.recommended_apps)) steps.push_back(std::move(step));
  if (!request.local_only && !trim_unicode(request.admin_user).empty())
    steps.push_back({"login", _("Setting up the portal login")});
  return steps;
}

}  // namespace

OrderedJson to_json(const SetupResult& result) {
  OrderedJson out = OrderedJson::object();
  out["url"] = result.url;
  out["instancePath"] = result.instance_path.native();
  out["warnings"] = result.warnings;
  OrderedJson causes = OrderedJson::array();
  // Same order as "warnings", so the entry at position i names the cause of the warning at
  // position i.
  for (const auto cause : result.warning_causes) causes.push_back(cause_name(cause));
  out["warningCauses"] = std::move(causes);
  out["adminCredentials"] = result.admin_credentials ? to_json(*result.admin_credentials) : OrderedJson(nullptr);
  return out;
}

// All values are checked before the plan is announced, so a mistake in the form is answered
// without any step appearing. It writes no configuration and has no undo.
std::expected<std::optional<AdminCredentials>, std::string> retry_server_login(const SetupRequest& request,
                                                                               SetupProgress& progress) {
  auto folder = resolve_path_value(request.instance_path, _("Installation folder"));
  if (!folder) return std::unexpected(folder.error());
  // Unlike complete_setup, which can install into a new folder, this needs an existing
  // installation, because the login setup is run on it.
  if (!is_instance(*folder)) return std::unexpected(_("Could not find this Veskari installation."));
  if (auto owned = check_installation_owner(*folder); !owned) return std::unexpected(owned.error());
  auto address = checked_portal_address(request);
  if (!address) return std::unexpected(address.error());
  const std::string name(trim_unicode(request.admin_user));
  if (name.empty()) return std::unexpected(fill(_("{label} is required."), {{"label", _("Admin username")}}));

  progress.plan({{"server", _("Checking the home server")}, {"login", _("Setting up the portal login")}});
  progress.start("server");
  const auto watch = progress.watch();
  // The connection problem fails the whole call here, whereas the first setup only warns: without
  // the server nothing is left to do.
  if (auto problem = test_server_connection(address->host, address->user, &watch)) {
    progress.end("server", progress.cancelled() ? StepOutcome::Cancelled : StepOutcome::Failed);
    return std::unexpected(std::move(*problem));
  }
  progress.end("server", StepOutcome::Done);
  if (progress.cancelled()) return std::unexpected(cancelled_text());
  progress.start("login");
  auto login = run_authelia_setup(
      contract::as_argument(*folder), address->host, address->user,
      AdminLogin{.user = name, .email = request.admin_email, .site_url = address->url, .password = request.admin_password},
      &watch);
  progress.end_with("login", login);
  if (!login) {
    // A child ended by the cancellation fails like any other, so the cancellation is tested before
    // its error is worded.
    if (progress.cancelled()) return std::unexpected(cancelled_text());
    return std::unexpected(login_failure(login.error()));
  }
  return std::move(*login);
}

std::expected<SetupResult, std::string> complete_setup(const SetupRequest& request, SetupProgress& progress) {
  auto folder = resolve_path_value(request.instance_path, _("Installation folder"));
  if (!folder) {
    // Names the request's field along with the error, so that the message can be tied to the
    // folder input.
    progress.problem("instancePath");
    return std::unexpected(folder.error());
  }
  // An installation already there runs its own programs from here on: only one that is the
  // user's own (as every command taking an installation requires).
  if (is_instance(*folder)) {
    if (auto owned = check_installation_owner(*folder); !owned) {
      progress.problem("instancePath");
      return std::unexpected(owned.error());
    }
  }
  // Programs get "./-name" for a typed "-name", so the folder never reads as an option;
  // the answer, the configuration and the pointer keep the folder as the user typed it.
  const fs::path command_folder = contract::as_argument(*folder);
  // Decided once, before anything runs. The folder counts as fully installed after a successful
  // installation, so asking again later would give another answer than the one the plan and the
  // undo were built on.
  const bool install = !is_fully_installed(*folder);
  // Kept for the second plan too, so the installation steps stay listed after they are done.
  const auto installing = install ? install_steps(*folder) : std::vector<SetupStep>{};
  progress.plan(setup_plan(request, *folder, installing));
  // Taken before anything is written, so a cancelled run can put back what it changed.
  SetupUndo undo(*folder, install ? folders_outside_installation() : std::vector<fs::path>{});
  // Wrapped in a lambda so that each return inside it, success or failure, still reaches the
  // cancellation test below.
  auto outcome = [&]() -> std::expected<SetupResult, std::string> {
    if (install) {
      if (auto installed = run_install_sequence(command_folder, progress); !installed)
        return std::unexpected(installed.error());
      // The app store exists now: the list shows the apps by their names.
      progress.plan(setup_plan(request, *folder, installing));
    }
    if (progress.cancelled()) return std::unexpected(cancelled_text());
    if (request.local_only) return local_only_setup(request, *folder, command_folder, progress);
    return home_server_setup(request, *folder, command_folder, progress);
  }();
  // A cancellation overrides the outcome, even a success that came in just before it. Any other
  // failure returns without undo.run(), so what was written stays for another try.
  if (progress.cancelled()) {
    undo.run();
    return std::unexpected(cancelled_text());
  }
  return outcome;
}

}  // namespace veskari
