#include "installations/portal_address.hpp"

#include "core/text.hpp"
#include "url/url.hpp"

namespace veskari {

std::expected<std::string, std::string> valid_url(std::string_view text) {
  const auto refused = [] { return std::unexpected(std::string(_(kIncompleteAddressError))); };
  const auto trimmed = trim_unicode(text);
  if (trimmed.size() > kMaxAddressBytes) return refused();
  const auto url = parse_url(trimmed);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host ||
      url->host->empty())
    return refused();
  // Percent-encoding can triple the typed length; a serialisation over the limit would be
  // saved and then refused when read back.
  auto href = url->href();
  if (href.size() > kMaxAddressBytes) return refused();
  return href;
}

}  // namespace veskari
