/*
 * Builds paths and argument lists from an installation folder without touching the disk or keeping
 * state. run_install_sequence uses the lists in the order git_clone, create_venv, pip_install,
 * setup_private_structure, db_seed, each relying on what the earlier ones put in the folder. The
 * program itself is chosen by the caller and isn't part of a list.
 */
#pragma once
// The server application as this program sees it: the layout of an installation folder and
// the programs run in it, with their argument lists. No other file spells these.
#include <filesystem>
#include <string>
#include <vector>

namespace veskari::contract {

namespace fs = std::filesystem;

// Layout of an installation folder F.
inline fs::path cli_tool(const fs::path& f) { return f / "bin/veskari"; }
inline fs::path scripts_dir(const fs::path& f) { return f / "scripts"; }
inline fs::path database(const fs::path& f) { return f / "local/db/veskari.sqlite"; }
inline fs::path venv_dir(const fs::path& f) { return f / ".venv"; }
// Lies inside venv_dir, so the two must change together: create_venv fills that folder, and the
// install sequence looks for this file to decide whether to run it.
inline fs::path venv_python(const fs::path& f) { return f / ".venv/bin/python3"; }
inline fs::path requirements(const fs::path& f) { return f / "requirements.txt"; }
inline fs::path private_structure_script(const fs::path& f) {
  return f / "veskari-private-sample/setup_private_structure.sh";
}
inline fs::path db_seed_script(const fs::path& f) { return f / "scripts/db_seed.py"; }
inline fs::path modules_script(const fs::path& f) { return f / "scripts/modules.py"; }
inline fs::path sink_script_path(const fs::path& f) { return f / "scripts/sink.py"; }
inline fs::path authelia_script(const fs::path& f) { return f / "scripts/setup_authelia.sh"; }
inline fs::path app_store(const fs::path& f) { return f / "apps/store"; }
// A bare file name, joined to each entry of app_store and not to F.
inline constexpr const char* app_manifest = "manifest.json";
inline fs::path site_env(const fs::path& f) { return f / "config/site.env"; }
inline fs::path dns_env(const fs::path& f) { return f / "secrets/dns_env"; }
inline fs::path state_dir(const fs::path& f) { return f / "local/state"; }
inline fs::path sink_worker_log(const fs::path& f) { return f / "local/state/sink-worker.log"; }
inline fs::path site_dir(const fs::path& f) { return f / "build/site"; }
inline fs::path journey_index(const fs::path& f) { return f / "build/site/journey/index.html"; }
inline fs::path catalog_api(const fs::path& f) { return f / "catalog/api"; }
inline fs::path shared_apps(const fs::path& f) { return f / "apps/shared"; }
inline fs::path brand_assets(const fs::path& f) { return f / "docs/assets/brand"; }
// In the home folder H.
inline fs::path private_root(const fs::path& home) { return home / "veskari-private"; }

// Argument lists (after the program).
inline std::vector<std::string> git_clone(const std::string& repository, const fs::path& f) {
  // Each argument is its own element without quotes, so a folder such as "/home/u/my app" stays
  // one argument as long as the list is passed on unsplit.
  return {"clone", repository, f.string()};
}
inline std::vector<std::string> create_venv(const fs::path& f) { return {"-m", "venv", venv_dir(f).string()}; }
inline std::vector<std::string> pip_install(const fs::path& f) {
  // Run as a module of the installation's own Python, pip puts the packages into that environment
  // and not the system's.
  return {"-m", "pip", "install", "-q", "-r", requirements(f).string()};
}
inline std::vector<std::string> setup_private_structure(const fs::path& f, const fs::path& home) {
  // The script comes first because the program is bash; the private folder is the script's only
  // argument.
  return {private_structure_script(f).string(), private_root(home).string()};
}
inline std::vector<std::string> db_seed(const fs::path& f) { return {db_seed_script(f).string(), "--init"}; }
inline std::vector<std::string> build_site() { return {"build"}; }
inline std::vector<std::string> install_module(const fs::path& f, const std::string& slug) {
  // The slug is passed on as given, so the caller has to settle beforehand which slugs are
  // allowed.
  return {modules_script(f).string(), "install", slug};
}
// The Sink script runs as: <python> <script> <subcommand> --json, in F.
inline std::vector<std::string> sink_command(const fs::path& script, const std::string& subcommand) {
  return {script.string(), subcommand, "--json"};
}

}  // namespace veskari::contract
