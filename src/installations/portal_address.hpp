#pragma once
// The portal-address check: which addresses this program accepts as a portal's, and the
// sentence for those it refuses.
#include <expected>
#include <string>
#include <string_view>

namespace veskari {

// The text every rejected portal address answers.
inline constexpr std::string_view kIncompleteAddressError =
    "Enter a complete http:// or https:// address.";

// Trims Unicode white space at both ends, parses the rest as an absolute address (url/url.hpp),
// and requires the scheme "http" or "https" and a host. Answers the address's standard
// serialisation, or kIncompleteAddressError.
std::expected<std::string, std::string> valid_url(std::string_view text);

}  // namespace veskari
