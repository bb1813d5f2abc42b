#pragma once
// The request head of the loopback servers, as bytes: assembling it from reads and checking
// its request line. No sockets here, so the rules can be exercised with any byte sequence.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veskari {

// A head that has not ended after this many bytes is refused with 400.
inline constexpr std::size_t max_head_bytes = 16384;
// Each read asks for at most this much; the buffer stays below max_head_bytes plus one read.
inline constexpr std::size_t head_read_bytes = 2048;

struct RequestHead {
  std::string method;  // first piece of the request line, case kept
  std::string target;  // second piece, not decoded, query still attached
  std::optional<std::string> host;  // value of the first Host line, blanks around it removed
  bool repeated_host = false;       // more than one Host line: nobody can say which one counts
  // The value of the Range line, blanks around it removed; absent when there is none, when
  // there are several, or when an If-Range line comes with it (no answer carries a
  // validator, so no If-Range can match and the whole file is the answer).
  std::optional<std::string> range;
  // A Content-Length or Transfer-Encoding line is there (whatever its value): the client
  // may send bytes after the head.
  bool announces_body = false;
};

// Collects the bytes of one head until the empty line that ends it.
class HeadAssembler {
 public:
  enum class State { NeedMore, Complete, TooLarge };

  // Appends one read's bytes. Complete once CR LF CR LF has arrived (also across reads);
  // TooLarge when more than max_head_bytes have arrived without it.
  State feed(std::string_view bytes);
  // Everything received so far, including any bytes after the end of the head.
  std::string_view bytes() const { return buffer_; }

 private:
  std::string buffer_;
  std::size_t searched_ = 0;  // positions before this cannot start the end marker
  State state_ = State::NeedMore;
};

enum class HeadVerdict {
  Accepted,   // `head` holds the request
  Malformed,  // answer 400
  Dropped,    // request line is not UTF-8: close without an answer
};

struct HeadCheck {
  HeadVerdict verdict;
  RequestHead head;
};

// Checks a complete head (everything up to and including the first CR LF CR LF; later
// bytes are ignored): three pieces separated by Unicode white space, the last beginning
// with "HTTP/1.". Header lines are read only for Host, Range and If-Range, and for whether
// a body is announced.
HeadCheck check_request_head(std::string_view head);

// True when the request may be served by a server listening on 127.0.0.1:`port`: no Host
// line, or exactly one naming 127.0.0.1:`port` or localhost:`port`. Anything else could be
// a page of another site reaching the loopback server under its own name.
bool host_is_own(const RequestHead& head, unsigned port);

}  // namespace veskari
