#pragma once
// What the tests of the two loopback servers (the demo server and the local portal) share:
// the content types their answers name, and one row of a table of requests with the exact
// answer each must get.
#include <string>
#include <string_view>

#include "http/http_client.hpp"

namespace veskari::testing {

inline constexpr std::string_view json_type = "application/json; charset=utf-8";
inline constexpr std::string_view text_type = "text/plain; charset=utf-8";

struct Exchange {
  std::string method;
  std::string target;
  std::string status_line;
  std::string type;
  std::string body;
  bool file = false;  // a whole file: the answer also carries Accept-Ranges
};

// Every byte the server must send back for `exchange`: the head alone for HEAD.
inline std::string expected_answer_to(const Exchange& exchange) {
  const bool head_only = exchange.method == "HEAD";
  return exchange.file ? expected_file_answer(exchange.status_line, exchange.type, exchange.body, head_only)
                       : expected_answer(exchange.status_line, exchange.type, exchange.body, head_only);
}

// Every byte the server on `port` sent back for `exchange`'s request.
inline std::string answer_to(unsigned port, const Exchange& exchange) {
  return get(port, exchange.target, exchange.method).raw;
}

}  // namespace veskari::testing
