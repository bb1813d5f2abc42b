#pragma once
// Every download any web view starts passes here. Left alone, WebKit would save it into the
// download folder by itself, over a file of the same name: only a download the portal window
// takes over goes on (through its own save dialog); any other is cancelled before it has a
// destination.
#include <functional>

#include <webkit2/webkit2.h>

#include "core/gobject_ptr.hpp"

namespace veskari::shell {

class DownloadGate {
 public:
  // `take` answers whether it took the download over (GUI thread).
  DownloadGate(WebKitWebContext* web_context, std::function<bool(WebKitDownload*)> take);

 private:
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);

  std::function<bool(WebKitDownload*)> take_;
  SignalConnection connection_;
};

}  // namespace veskari::shell
