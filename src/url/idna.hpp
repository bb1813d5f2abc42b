#pragma once
// Domain to ASCII, the step of the host parser that turns a domain into the ASCII form an
// address carries: UTS #46 ToASCII as the URL Standard runs it, through libidn2.
#include <optional>
#include <string>

namespace veskari {

// `domain` is well-formed UTF-8. Answers the domain with every label in ASCII (lower case,
// international labels as "xn--" A-labels), or nothing where the conversion fails.
std::optional<std::string> domain_to_ascii(const std::string& domain);

}  // namespace veskari
