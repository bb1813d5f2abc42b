#pragma once
// Web addresses: the WHATWG URL Standard's basic parser and serialiser for absolute addresses
// (no base address). Knows nothing about portals; the portal-address check built on it is in
// installations/portal_address.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskari {

// An address as the parser leaves it. Every component is already in its serialised,
// percent-encoded form.
struct ParsedUrl {
  std::string scheme;  // lower case, without the colon
  std::string username;
  std::string password;
  // The serialised host: a domain in ASCII, dotted IPv4, bracketed IPv6, an opaque host,
  // or empty (file addresses). Absent when the address has no authority.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent as well when it was the scheme's default
  std::vector<std::string> path;      // segments; with an opaque path, exactly one element
  bool opaque_path = false;
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  // The path as it appears in href ("/a/b", or the opaque path itself).
  std::string pathname() const;
  // The standard serialisation of the whole address.
  std::string href() const;
};

// Parses `input` as an absolute address by the URL Standard's basic URL parser, without a
// base address. Answers nothing where the standard answers failure, including for input that
// is not valid UTF-8.
std::optional<ParsedUrl> parse_url(std::string_view input);

}  // namespace veskari
