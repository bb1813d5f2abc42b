#pragma once
// The recommended apps of an installation's app store, and installing the ones asked for.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "setup/setup_progress.hpp"

namespace veskari {

struct RecommendedApp {
  std::string slug;
  std::string name;
  std::string description;
};

// {"slug","name","description"} in that order.
OrderedJson to_json(const RecommendedApp& app);

// Apps whose apps/store/<app>/manifest.json has "recommended": true and string "slug" and
// "name", sorted by slug (bytes, stable). A missing store or a bad manifest gives nothing.
std::vector<RecommendedApp> list_recommended_apps(const std::filesystem::path& folder);

// The page command: the typed folder through resolve_path_value ("Installation folder"), then
// list_recommended_apps.
std::expected<std::vector<RecommendedApp>, std::string> recommended_apps(std::string_view instance_path);

// Installs each requested slug that is a recommended app, in request order (repeats too),
// with the installation's own Python. Never fails: every problem is a warning in the result.
std::vector<std::string> install_recommended_apps(const std::filesystem::path& folder,
                                                  const std::vector<std::string>& requested);

// The same, each install a step "app:<slug>" of `progress`. Once the progress is cancelled
// the remaining apps are left out and the running install is ended.
std::vector<std::string> install_recommended_apps(const std::filesystem::path& folder,
                                                  const std::vector<std::string>& requested,
                                                  SetupProgress& progress);

// The steps install_recommended_apps will take: "Installing {name}" for each requested slug
// that is a recommended app of `folder`, or, before the folder holds the application, for
// each requested slug under its own name.
std::vector<SetupStep> app_steps(const std::filesystem::path& folder, const std::vector<std::string>& requested);

}  // namespace veskari
