/*
 * Answers the web view's requests for the application's own address from the files compiled into
 * the program. The constructor builds the locale module and registers on_request with a State that
 * both share; until serve_only names a view, each request is refused. A request has to come from
 * that view, then carry an application address, then name a served file, and the first check that
 * fails ends it with an error. What passes is decompressed, or taken from the locale module, and
 * sent from memory, with a content security policy added for HTML.
 */
#include "main_window/asset_scheme.hpp"

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "bridge/app_address.hpp"
#include "core/translation.hpp"
#include "main_window/embedded_assets.hpp"
#include "main_window/page_locale.hpp"
#include "main_window/page_policy.hpp"

namespace veskari::shell {

struct AssetScheme::State {
  // Weak, so the scheme does not keep the view alive: once the view is gone the reference reads as
  // null and requests are refused. GLib tracks a GWeakRef by its address, which is why State lives
  // on the heap and cannot be copied.
  GWeakRef served_view;
  // Served as /js/locale.js in place of the English file: the desktop's language, read once.
  std::string locale_module;
  State() { g_weak_ref_init(&served_view, nullptr); }
  ~State() { g_weak_ref_clear(&served_view); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

namespace {

// Finishes the request, so a caller must return at once and not answer it a second time.
void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
}

std::string locale_name(int category) {
  // A null locale only queries the current setting. The result is copied into a string because a
  // later setlocale call may overwrite the storage it points to.
  const char* name = std::setlocale(category, nullptr);
  return name ? name : "C";
}

std::string desktop_page_locale() {
  std::vector<std::string> languages;
  // GLib's list is null-terminated and ordered by preference, and that order is kept.
  for (const char* const* name = g_get_language_names(); *name; ++name) languages.emplace_back(*name);
  return page_locale_module(page_locale_for(languages, locale_name(LC_MESSAGES), locale_name(LC_NUMERIC),
                                            locale_name(LC_TIME), gtk_get_locale_direction() == GTK_TEXT_DIR_RTL,
                                            [](std::string_view path) { return find_served_asset(path) != nullptr; }));
}

}  // namespace

// Holding a reference to the context keeps its registration, and with it the State behind state_,
// alive as long as this object. The locale is read here, so the process locale must already be
// set; a later change does not reach the page.
AssetScheme::AssetScheme(WebKitWebContext* context) : context_(retain(context)) {
  auto state = std::make_unique<State>();
  state->locale_module = desktop_page_locale();
  // Taken before the move below, which hands ownership to the registration and leaves `state`
  // empty.
  state_ = state.get();
  const std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, to_user_data(std::move(state)),
                                         destroy_user_data<State>);
  // A secure scheme makes the page a secure context, like https.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
}

void AssetScheme::serve_only(WebKitWebView* view) { g_weak_ref_set(&state_->served_view, view); }

void AssetScheme::on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<State*>(data);
  // g_weak_ref_get returns a strong reference, released on return, so the view cannot disappear
  // while it is being compared.
  g_autoptr(GObject) served = static_cast<GObject*>(g_weak_ref_get(&state->served_view));
  if (!served || G_OBJECT(webkit_uri_scheme_request_get_web_view(request)) != served)
    return fail(request, G_IO_ERROR_PERMISSION_DENIED, _("Only the Veskari window can load this address."));

  const std::string address = webkit_uri_scheme_request_get_uri(request);
  const EmbeddedAsset* asset =
      is_app_address(address) ? find_served_asset(webkit_uri_scheme_request_get_path(request)) : nullptr;
  if (!asset) return fail(request, G_IO_ERROR_NOT_FOUND, _("There is no such file in Veskari."));

  using Bytes = std::expected<std::vector<unsigned char>, std::string>;
  // Only the body is replaced: /js/locale.js must still be in the table as a served file, because
  // the lookup above and the content type below use its entry.
  auto bytes = asset->path == "/js/locale.js"
                   ? Bytes(std::in_place, state->locale_module.begin(), state->locale_module.end())
                   : decompress(*asset);
  if (!bytes) return fail(request, G_IO_ERROR_INVALID_DATA, bytes.error().c_str());
  const auto length = static_cast<gint64>(bytes->size());
  // g_bytes_new copies the data. WebKit may read the stream after this function has returned and
  // `bytes` is gone.
  g_autoptr(GBytes) body = g_bytes_new(bytes->data(), bytes->size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, length);
  // A string_view need not end in a null byte, which the C interface requires, hence the copy.
  const std::string content_type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  if (asset->content_type.starts_with("text/html")) {
    // The response takes the headers over.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string policy(page_content_security_policy);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace veskari::shell
