/*
 * Answers GET and HEAD requests from a demo folder and from a few JSON bodies held as constants,
 * and refuses other methods. start_demo reuses a running server or opens the folder, binds a
 * listener and starts a thread that runs serve_demo. That loop hands each request to
 * handle_demo_request, which tries the fixed paths before the files. The folder belongs to the
 * thread's function, and the slot, used under its lock, holds the running server.
 */
#include "http/demo_server.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "core/resource_dir.hpp"
#include "core/translation.hpp"
#include "http/responder.hpp"

namespace veskari {
namespace fs = std::filesystem;
namespace {

constexpr ServerTexts demo_texts{
    .start_failed = N_("Could not start the local demo: {error}"),
    .address_failed = N_("Could not read the local demo address: {error}"),
    .thread_name = "veskari-demo",
};

constexpr std::string_view json_type = "application/json; charset=utf-8";
constexpr std::string_view text_type = "text/plain; charset=utf-8";

constexpr std::string_view demo_user =
    R"({"status":"OK","data":{"username":"demo","display_name":"Demo owner","groups":["admins"],)"
    R"("has_totp":false,"has_webauthn":false}})";
constexpr std::string_view state_unavailable = R"({"error":"The bundled demo state is unavailable."})";
// Placeholders under .invalid, which never resolves (RFC 2606).
constexpr std::string_view network_settings =
    R"({"values":{"DOMAIN":"archive.demo.invalid","SITE_URL":"","EMAIL":"owner@archive.demo.invalid",)"
    R"("WG_ENABLED":"1","WG_PORT":"51820"},"dns_env_vars":[]})";
constexpr std::string_view coach_list = R"({"pending":[],"approved":[]})";
constexpr std::string_view drift_queue = R"({"groups":[]})";
constexpr std::string_view review_queue = R"({"items":[],"category_labels":{}})";
constexpr std::string_view queue_action_refused = R"({"status":"error","message":"The bundled demo is read-only."})";
constexpr std::string_view read_only = R"({"error":"This bundled demo is read-only."})";
constexpr std::string_view method_not_allowed = R"({"error":"Method not allowed."})";

// A plain prefix test, so it holds for the bare prefix, for everything below it and for a target
// that still carries its query.
bool is_service_path(std::string_view path) {
  return path.starts_with("/settings-api") || path.starts_with("/ingest-api");
}

// The demo's state file, read whole through the served folder: a small fixed file, not a
// request target. Nothing when it is missing, not a regular file, unreadable or too large.
std::optional<std::string> read_demo_state(const ServedFolder& root) {
  // 1 MiB (1048576 bytes). The size is checked before the buffer is made, so a huge file is turned
  // away without allocating for it.
  constexpr std::uint64_t most = 1 << 20;
  ServedFile file = open_served_file(root, "/api/settings-state.json");
  if (file.kind != ServedFile::Kind::Open || file.size > most) return std::nullopt;
  std::string bytes;
  std::size_t got = 0;
  // Set inside the callback, which can only return a length and so has no other way to report a
  // failed read.
  bool failed = false;
  // One byte more than the size said, so a file that grew meanwhile is noticed.
  bytes.resize_and_overwrite(static_cast<std::size_t>(file.size) + 1, [&](char* data, std::size_t size) {
    while (got < size) {
      const ssize_t n = ::read(file.fd.get(), data + got, size - got);
      // A signal that interrupts the read is no failure; the same stretch is asked for again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Zero is the end of the file, the normal way out; only a negative result counts as a
        // failure.
        failed = n < 0;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    // The count returned becomes the string's length, so the spare byte and any unread tail are
    // cut off.
    return got;
  });
  // With a size of 10 the loop asks for 11 bytes: 10 then end of file passes, while an 11th byte
  // means the file grew and the content is refused.
  if (failed || got > file.size) return std::nullopt;
  return bytes;
}

Answer handle_demo_request(const ServedFolder& root, const RequestHead& request) {
  const std::string_view method = request.method;
  const std::string_view target = request.target;
  if (method != "GET" && method != "HEAD") {
    // Service paths get 409 with the read-only message, other paths 405. HEAD never reaches this
    // branch, so the body is always sent.
    if (is_service_path(target)) return fixed_answer(409, json_type, read_only, false);
    return fixed_answer(405, json_type, method_not_allowed, false);
  }
  const bool head_only = method == "HEAD";
  // Without a '?', find gives npos and substr keeps the whole target.
  const std::string_view path = target.substr(0, target.find('?'));
  std::string_view trimmed = path;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);

  // Keeps the body's Content-Length for HEAD while leaving the body out.
  auto answer_json = [&](std::uint16_t status, std::string_view body) {
    return fixed_answer(status, json_type, body, head_only);
  };
  // The fixed paths are compared after trimming, so "/auth/api/user/info/?x=1" matches as well.
  if (trimmed == "/auth/api/user/info") return answer_json(200, demo_user);
  if (trimmed == "/settings-api/state") {
    auto state = read_demo_state(root);
    if (state) return answer_json(200, *state);
    return answer_json(500, state_unavailable);
  }
  if (trimmed == "/settings-api/network") return answer_json(200, network_settings);
  if (trimmed == "/settings-api/coach_list") return answer_json(200, coach_list);
  if (trimmed == "/settings-api/drift_queue") return answer_json(200, drift_queue);
  if (trimmed == "/settings-api/review_queue") return answer_json(200, review_queue);
  // The refusal is in the body's "status" field; the HTTP status stays 200.
  if (trimmed.starts_with("/settings-api/queue/")) return answer_json(200, queue_action_refused);
  // Must come after the paths answered above, which share these prefixes and would otherwise all
  // get 409.
  if (is_service_path(trimmed)) return answer_json(409, read_only);

  // Files are looked up by the untouched target, with its query and trailing slashes, not by
  // `trimmed`.
  if (auto file = file_answer(root, target, head_only, request.range, "Could not read demo file")) return std::move(*file);
  return fixed_answer(404, text_type, "Not found", head_only);
}

}  // namespace

void serve_demo(UniqueFd listener, const ServedFolder& demo_root, const std::atomic<bool>& stop) {
  serve_loop(std::move(listener), stop,
             [&demo_root](const RequestHead& request) { return handle_demo_request(demo_root, request); });
}

std::expected<std::string, std::string> start_demo(DemoServers& slot, const fs::path& resource_dir) {
  SlotLock lock(slot);
  if (lock->damaged) return std::unexpected(std::string(_("Could not read the local demo state.")));
  if (lock->value && lock->value->is_running()) return lock->value->url;
  // The old server, if any, goes before a new one is made, and the slot stays empty if a step
  // below fails.
  lock->value.reset();

  auto resources = resource_dir.empty() ? default_resource_dir() : std::expected<fs::path, std::string>(resource_dir);
  if (!resources) return std::unexpected(resources.error());
  std::error_code error;
  // canonical also fails when the folder does not exist, so one error check covers an absent demo.
  auto root = fs::canonical(*resources / "demo", error);
  const auto missing = [] {
    return std::unexpected(
        std::string(_("This installer does not contain the Veskari demo. Reinstall the latest version.")));
  };
  if (error) return missing();
  if (!is_regular_file_at(root / "index.html") || !is_regular_file_at(root / "demo-manifest.json"))
    return std::unexpected(std::string(_("The bundled Veskari demo is incomplete. Reinstall the latest version.")));

  // Opened once: every file is opened beneath this folder, whatever happens to its path.
  auto folder = ServedFolder::open(root);
  if (!folder) return missing();

  auto listener = bind_loopback_listener(demo_texts);
  if (!listener) return std::unexpected(listener.error());
  // The opened folder moves into the thread's function, so it outlives this call and the reference
  // serve_demo takes stays valid while the loop runs.
  auto server = start_server_thread(std::move(*listener), demo_texts,
                                    [root = std::move(*folder)](UniqueFd socket, const std::atomic<bool>& stop) {
                                      serve_demo(std::move(socket), root, stop);
                                    });
  if (!server) return std::unexpected(server.error());
  // Stored only once the thread has started, so a later call finds either a started server or an
  // empty slot.
  lock->value = std::move(*server);
  return lock->value->url;
}

}  // namespace veskari
