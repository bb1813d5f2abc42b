#pragma once
// The 32 by 32 window icon, decoded from the copy compiled into the program.
#include <expected>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/gobject_ptr.hpp"

namespace veskari::shell {

std::expected<GObjectPtr<GdkPixbuf>, std::string> load_window_icon();

}  // namespace veskari::shell
