#pragma once
// Serves the embedded assets to the main window's web view under "veskari://app/".
#include <webkit2/webkit2.h>

#include "core/gobject_ptr.hpp"

namespace veskari::shell {

class AssetScheme {
 public:
  // Registers the scheme on `context` (once per context) and marks it secure.
  explicit AssetScheme(WebKitWebContext* context);

  // The only view that gets answers; requests from any other view (the portal window, a
  // portal page linking here) fail as if the file did not exist.
  void serve_only(WebKitWebView* view);

 private:
  struct State;
  static void on_request(WebKitURISchemeRequest* request, gpointer state);

  GObjectPtr<WebKitWebContext> context_;
  State* state_;  // owned by the web context's scheme registration, which outlives this
};

}  // namespace veskari::shell
