#pragma once
// The application's own address space, where the main window's page is served from.
#include <string_view>

namespace veskari::shell {

inline constexpr std::string_view app_scheme = "veskari";
// Everything under this prefix is served from the embedded assets.
inline constexpr std::string_view app_origin_prefix = "veskari://app/";
inline constexpr std::string_view app_start_address = "veskari://app/index.html";

// Whether `address` is a document of the application's own page.
inline bool is_app_address(std::string_view address) { return address.starts_with(app_origin_prefix); }

}  // namespace veskari::shell
