#include "installations/portal_address.hpp"

#include "core/text.hpp"
#include "url/url.hpp"

namespace veskari {

std::expected<std::string, std::string> valid_url(std::string_view text) {
  const auto url = parse_url(trim_unicode(text));
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host ||
      url->host->empty())
    return std::unexpected(std::string(kIncompleteAddressError));
  return url->href();
}

}  // namespace veskari
