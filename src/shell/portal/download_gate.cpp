/*
 * Offers each started download to the callback and cancels those it does not take.
 */
#include "portal/download_gate.hpp"

namespace veskari::shell {
namespace {

gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

}  // namespace

DownloadGate::DownloadGate(WebKitWebContext* web_context, std::function<bool(WebKitDownload*)> take)
    : take_(std::move(take)),
      connection_(web_context,
                  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), this)) {}

void DownloadGate::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<DownloadGate*>(data);
  if (self->take_(download)) return;
  // Connected before the cancel, so a destination asked for during it is covered too. Returning
  // TRUE there ends the signal's emission before WebKit's default handler can choose a file.
  g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
  webkit_download_cancel(download);
}

}  // namespace veskari::shell
