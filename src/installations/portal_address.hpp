#pragma once
// The portal-address check: which addresses this program accepts as a portal's, and the
// sentence for those it refuses.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/translation.hpp"

namespace veskari {

// The text every rejected portal address answers, in English: valid_url answers its
// translation.
inline constexpr const char* kIncompleteAddressError = N_("Enter a complete http:// or https:// address.");

// The longest portal address accepted, as typed (white space around it aside) and as
// serialised: far more than any real portal's address needs, and little enough that a pasted
// megabyte is refused before the parser spends time on it.
inline constexpr std::size_t kMaxAddressBytes = 8 * 1024;

// Trims Unicode white space at both ends, parses the rest as an absolute address (url/url.hpp),
// and requires the scheme "http" or "https", a host, and at most kMaxAddressBytes both before
// and after serialising. Answers the address's standard serialisation, or
// kIncompleteAddressError (translated). What it answers it accepts again unchanged.
std::expected<std::string, std::string> valid_url(std::string_view text);

}  // namespace veskari
