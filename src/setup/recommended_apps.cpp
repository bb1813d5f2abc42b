/*
 * Reads the manifests in an installation's app store and installs requested apps by running a
 * module with the installation's own Python. Listing, planning and installing each scan the store
 * afresh through list_recommended_apps, so nothing is remembered between calls and a changed store
 * shows up at once. The plan from app_steps and the progress reports of install_recommended_apps
 * meet only in the step id, "app:" plus the slug, so both must build it the same way.
 */
#include "setup/recommended_apps.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <tuple>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "server_app/installation.hpp"
#include "server_app/run_command.hpp"
#include "server_app/contract.hpp"
#include "server_app/value_checks.hpp"

namespace veskari {

namespace fs = std::filesystem;

namespace {

// Unreadable, malformed and not recommended all give the same empty result, so one bad manifest
// costs the list only its own app.
std::optional<RecommendedApp> read_manifest(const fs::path& file) {
  auto content = read_whole_file(file);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  auto manifest = parse_json_document(*content);
  if (!manifest || !manifest->is_object()) return std::nullopt;
  // The pointer leads into `manifest` and is good only while that lives. Null means the key is
  // absent, hence the null test before each type test below.
  const auto field = [&](const char* key) -> const Json* {
    auto it = manifest->find(key);
    return it == manifest->end() ? nullptr : &*it;
  };
  const Json* recommended = field("recommended");
  const Json* slug = field("slug");
  const Json* name = field("name");
  const Json* description = field("description");
  // Only the JSON literal true counts; "true" or 1 is someone else's idea of a flag.
  if (!recommended || !recommended->is_boolean() || !recommended->get<bool>()) return std::nullopt;
  if (!slug || !slug->is_string() || !name || !name->is_string()) return std::nullopt;
  return RecommendedApp{slug->get<std::string>(), name->get<std::string>(),
                        description && description->is_string() ? description->get<std::string>() : std::string()};
}

// The step that installs the app named `name` ("Installing WhatsApp archive").
std::string installing(const std::string& name) { return fill(_("Installing {app}"), {{"app", name}}); }

}  // namespace

OrderedJson to_json(const RecommendedApp& app) {
  OrderedJson out = OrderedJson::object();
  out["slug"] = app.slug;
  out["name"] = app.name;
  out["description"] = app.description;
  return out;
}

std::vector<RecommendedApp> list_recommended_apps(const fs::path& folder) {
  std::vector<RecommendedApp> apps;
  std::error_code ec;
  fs::directory_iterator it(contract::app_store(folder), ec);
  if (ec) return apps;
  // An error while advancing turns the iterator into the end iterator, so a listing that breaks
  // off keeps the apps read so far.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (auto app = read_manifest(it->path() / contract::app_manifest)) apps.push_back(std::move(*app));
  }
  // By slug; manifests that share a slug come in folder-listing order, which is arbitrary,
  // so the rest of the record settles their order. (A plain sort: libstdc++'s stable_sort
  // uses a helper that newer compilers flag as deprecated.)
  std::ranges::sort(apps, {}, [](const RecommendedApp& app) { return std::tie(app.slug, app.name, app.description); });
  return apps;
}

std::expected<std::vector<RecommendedApp>, std::string> recommended_apps(std::string_view instance_path) {
  auto folder = resolve_path_value(instance_path, _("Installation folder"));
  if (!folder) return std::unexpected(folder.error());
  return list_recommended_apps(*folder);
}

std::vector<std::string> install_recommended_apps(const fs::path& folder, const std::vector<std::string>& requested) {
  SetupProgress silent;
  return install_recommended_apps(folder, requested, silent);
}

std::vector<std::string> install_recommended_apps(const fs::path& folder, const std::vector<std::string>& requested,
                                                  SetupProgress& progress) {
  const fs::path python = contract::venv_python(folder);
  if (!is_valid_utf8(python.native())) return {_("Could not install the requested apps: Python isn't ready.")};
  std::set<std::string, std::less<>> recommended;
  for (auto& app : list_recommended_apps(folder)) recommended.insert(std::move(app.slug));
  std::vector<std::string> warnings;
  for (const auto& slug : requested) {
    // A slug that isn't recommended is passed over without a step or a warning. This comes before
    // the cancel check, so only installable slugs get any further.
    if (!recommended.contains(slug)) continue;
    if (progress.cancelled()) break;
    const std::string step = "app:" + slug;
    progress.start(step);
    auto done = run_command(contract::as_argument(python), contract::install_module(folder, slug), progress.watch());
    progress.end_with(step, done);
    // An install that failed because the user cancelled is no warning; the next recommended slug
    // then ends the loop.
    if (!done && !progress.cancelled()) warnings.push_back(fill(_("Could not install {app}: {problem}"), {{"app", slug}, {"problem", done.error()}}));
  }
  return warnings;
}

std::vector<SetupStep> app_steps(const fs::path& folder, const std::vector<std::string>& requested) {
  const auto apps = list_recommended_apps(folder);
  // Before the application is there the store can't confirm a slug, so each one is planned under
  // its own name. For a request of a, b, a that gives app:a and app:b; once installed with only b
  // recommended, it gives app:b alone.
  const bool known = is_instance(folder);
  std::vector<SetupStep> steps;
  for (const auto& slug : requested) {
    // A slug asked for twice is one line of the list, marked at each of its installs.
    if (std::ranges::find(steps, "app:" + slug, &SetupStep::id) != steps.end()) continue;
    // When manifests share a slug, this finds the first in sorted order, so the name shown is the
    // same on each run.
    const auto app = std::ranges::find(apps, slug, &RecommendedApp::slug);
    if (app != apps.end())
      steps.push_back({"app:" + slug, installing(app->name)});
    else if (!known)
      steps.push_back({"app:" + slug, installing(slug)});
  }
  return steps;
}

}  // namespace veskari
