#pragma once
// The Content-Security-Policy of the main window's page, sent by the address scheme with each
// HTML document it serves.
#include <string_view>

namespace veskari::shell {

// Script and style come only from the page's own files: no inline script, <style> element,
// style attribute or event-handler attribute runs or applies, so text that reaches the page as
// data can never act as code. Images are the page's own, or data: (the choice field's arrow
// is drawn in the stylesheet). connect-src: at start-up the page checks that the saved portal
// address answers by fetching it, and that address may be any http or https server the user
// chose; nothing else is fetched.
inline constexpr std::string_view page_content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src http: https:";

}  // namespace veskari::shell
