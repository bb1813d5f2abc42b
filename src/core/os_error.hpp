#pragma once
// The one way an operating-system failure becomes text for the user.
#include <string>
#include <system_error>

namespace veskari {

// "No such file or directory (os error 2)": the OS description, then the error number.
std::string os_error_text(int error_number);
inline std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace veskari
