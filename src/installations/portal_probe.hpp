#pragma once
// Whether a portal address answers, asked before the address is saved, and the words for why
// a connection to a portal failed (shared with the portal window's error pages).
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

namespace veskari {

inline constexpr std::chrono::milliseconds kPortalProbeLimit{5000};

// Sends one HEAD request to `url` (after the portal-address check) and waits at most `limit`
// for an answer. Any HTTP answer counts, whatever its status, and so does a server whose
// certificate this computer does not trust (the portal window asks the user about it).
// Answers nothing when the server answered, otherwise the cause as one sentence ("The name
// nas.example was not found.", "… refused the connection.", "… did not answer within 5
// seconds."). Fails with kIncompleteAddressError for an address that is not a portal address.
std::expected<std::optional<std::string>, std::string> probe_portal(std::string_view url,
                                                                    std::chrono::milliseconds limit = kPortalProbeLimit);

// The sentence for a failed connection to `host` (`port` may be 0 when unknown), from the
// GIO, resolver or TLS error that ended it; a generic sentence with the error's own message
// for anything else.
std::string connection_failure_sentence(const GError* error, std::string_view host, unsigned port);

}  // namespace veskari
