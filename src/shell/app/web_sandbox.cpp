#include "app/web_sandbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <optional>
#include <string>
#include <vector>

#include <glib.h>

#include "core/build_config.hpp"
#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "core/translation.hpp"
#include "main_window/page_locale.hpp"

namespace veskari::shell {
namespace {

// Where the engine runs bubblewrap and its bus filter from (its build-time paths on Debian).
constexpr const char* bubblewrap = "/usr/bin/bwrap";
constexpr const char* bus_filter = "/usr/bin/xdg-dbus-proxy";

struct FreeEnvironment {
  void operator()(gchar** environment) const { g_strfreev(environment); }
};
using Environment = std::unique_ptr<gchar*, FreeEnvironment>;

// The engine's own switch: with it set, no web process is sandboxed whatever we ask.
bool sandbox_off_by_request() {
  const char* off = g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  return off && *off;
}

// The engine does not check before it starts a web process: a sandbox that cannot start shows
// as a page that never appears. This starts one with the namespaces the engine asks for and
// answers what went wrong, in bubblewrap's words. `environment` is the child's, so that this
// can run beside a thread that changes the process's own.
std::expected<void, std::string> try_sandbox(gchar** environment) {
  if (access(bubblewrap, X_OK) != 0) return std::unexpected(std::string(_("bubblewrap is not installed")));
  if (access(bus_filter, X_OK) != 0) return std::unexpected(std::string(_("xdg-dbus-proxy is not installed")));
  const char* argv[] = {bubblewrap,     "--die-with-parent", "--unshare-pid", "--unshare-uts", "--unshare-net",
                        "--ro-bind",    "/",                 "/",             "--dev",         "/dev",
                        "--proc",       "/proc",             "--",            "true",          nullptr};
  g_autofree gchar* error_output = nullptr;
  int status = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), environment, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                    nullptr, &error_output, &status, &error))
    return std::unexpected(fill(_("bubblewrap could not be started: {reason}"), {{"reason", error->message}}));
  if (g_spawn_check_wait_status(status, nullptr)) return {};
  std::string said = error_output ? g_strstrip(error_output) : "";
  if (const auto line_end = said.find('\n'); line_end != std::string::npos) said.resize(line_end);
  if (said.rfind("bwrap: ", 0) == 0) said.erase(0, 7);
  return std::unexpected(said.empty() ? std::string(_("bubblewrap failed")) : "bubblewrap: " + said);
}

// The folder an XDG variable names, as GLib reads it: the variable when set and not empty,
// otherwise the fallback under the home folder.
std::string xdg_folder(const char* variable, const char* below_home) {
  if (const char* value = g_getenv(variable); value && *value) return value;
  g_autofree gchar* path = g_build_filename(g_get_home_dir(), below_home, nullptr);
  return path;
}

std::string below(const std::string& folder, const char* name) {
  g_autofree gchar* path = g_build_filename(folder.c_str(), name, nullptr);
  return path;
}

}  // namespace

std::expected<WebFolders, std::string> claim_web_folders() {
  const std::string user_cache = xdg_folder("XDG_CACHE_HOME", ".cache");
  WebFolders folders{below(xdg_folder("XDG_DATA_HOME", ".local/share"), build::app_id), below(user_cache, build::app_id),
                     ""};
  folders.sandbox_cache = below(folders.cache, "sandbox-cache");
  std::optional<std::string> told;
  if (const char* value = g_getenv("XDG_CACHE_HOME")) told = value;
  g_setenv("XDG_CACHE_HOME", folders.sandbox_cache.c_str(), TRUE);
  const std::string answered = g_get_user_cache_dir();  // kept by GLib from now on
  if (told)
    g_setenv("XDG_CACHE_HOME", told->c_str(), TRUE);
  else
    g_unsetenv("XDG_CACHE_HOME");
  if (answered != folders.sandbox_cache)
    return std::unexpected(
        fill(_("web pages would see the cache folder {folder}, because it was looked up before the sandbox was prepared"),
             {{"folder", answered}}));
  return folders;
}

GObjectPtr<WebKitWebContext> make_web_context(const WebFolders& folders) {
  // The sites' HSTS policies stay in the data folder, where the engine's default keeps them,
  // so what earlier runs learnt is kept; with a cache folder of ours the engine would put them
  // there instead.
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(),
      "hsts-cache-directory", folders.data.c_str(), nullptr);
  auto context = adopt(webkit_web_context_new_with_website_data_manager(manager));
  // Web pages, a home server's portal among them, are asked for in the desktop's languages.
  std::vector<std::string> languages;
  for (const char* const* name = g_get_language_names(); *name; ++name) languages.emplace_back(*name);
  const auto tags = web_languages(languages);
  if (!tags.empty()) {
    std::vector<const char*> list;
    for (const auto& tag : tags) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context.get(), list.data());
  }
  return context;
}

std::expected<void, std::string> sandbox_folder_writable() {
  const std::string folder = g_get_user_runtime_dir();
  const auto refused = [&folder](int error) {
    return std::unexpected(fill(_("the sandbox of web pages cannot start, because its folder {folder} cannot be "
                                  "written: {reason}"),
                                {{"folder", folder}, {"reason", os_error_text(error)}}));
  };
  UniqueFd file(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!file && (errno == EOPNOTSUPP || errno == EISDIR)) {
    // A file system without unnamed files: a named one, removed at once.
    std::string name = folder + "/.veskari-sandbox-check-XXXXXX";
    file = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    if (file) ::unlink(name.c_str());
  }
  if (!file) return refused(errno);
  // The engine writes a little for each web process it starts: a few pages' worth must fit.
  const std::string block(16 * 1024, '\0');
  for (std::size_t written = 0; written < block.size();) {
    const ssize_t n = ::write(file.get(), block.data() + written, block.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return refused(n < 0 ? errno : ENOSPC);
    written += static_cast<std::size_t>(n);
  }
  return {};
}

SandboxCheck::SandboxCheck() {
  if (sandbox_off_by_request()) return;
  // Asynchronous where a thread can be had, else run when the answer is asked for.
  answer_ = std::async(std::launch::async | std::launch::deferred,
                       [environment = Environment(g_get_environ())] { return try_sandbox(environment.get()); });
}

std::expected<void, std::string> SandboxCheck::answer() {
  if (answer_.valid()) answered_ = answer_.get();
  return answered_;
}

std::expected<SandboxState, std::string> enable_web_sandbox(WebKitWebContext* web_context, bool session_bus_reachable,
                                                            SandboxCheck& check) {
  if (sandbox_off_by_request()) return SandboxState::off_by_request;
  if (auto tried = check.answer(); !tried)
    return std::unexpected(
        fill(_("web pages must run in a sandbox, and this computer does not allow one ({reason})"),
             {{"reason", tried.error()}}));
  // The engine hands a sandboxed page the session bus through a filter started on the bus's
  // address, and ends the whole process when that filter cannot connect. A bus this process
  // could not reach either is no bus at all: the pages go without one, as the program does.
  // (An address of a transport nobody knows: unset, GLib would go looking for another bus.)
  if (!session_bus_reachable) g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
  if (auto writable = sandbox_folder_writable(); !writable) return std::unexpected(writable.error());
  webkit_web_context_set_sandbox_enabled(web_context, TRUE);
  return SandboxState::on;
}

}  // namespace veskari::shell
