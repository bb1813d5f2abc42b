#pragma once
// The Content-Security-Policy of the main window's page, sent by the address scheme with each
// HTML document it serves.
#include <string_view>

namespace veskari::shell {

// Script and style come only from the page's own files: no inline script, <style> element,
// style attribute or event-handler attribute runs or applies, so text that reaches the page as
// data can never act as code. Images are the page's own, or data: (the choice field's arrow
// is drawn in the stylesheet). The page fetches nothing: even whether a portal address
// answers is asked through the bridge.
inline constexpr std::string_view page_content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'none'";

}  // namespace veskari::shell
