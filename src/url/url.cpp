/*
 * Parses an absolute address into a ParsedUrl and writes one back out as text. parse_url trims the
 * input and hands it to Parser, whose run() feeds one code point at a time to step(), a state
 * machine that fills url_ as it goes. Host text goes through parse_host, which picks IPv6, an
 * opaque host, or a domain that may turn out to be IPv4. States share buffer_, path_buffer_ and
 * pointer_, and may move the pointer back so that the next state reads the same code point again.
 * Any failure refuses the whole address, with no partial result.
 */
#include "url/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "core/text.hpp"
#include "url/code_points.hpp"
#include "url/idna.hpp"

namespace veskari {
namespace {

using namespace url_detail;

// Lies above the last Unicode code point, so it can't be mistaken for real input.
constexpr char32_t kEof = 0xFFFFFFFF;

// ---------------------------------------------------------------------------------------------
// Percent-encoding

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// The sets are nested: path and special_query extend query, and userinfo extends path. '%' is in
// none of them, so an escape already in the input passes through unchanged instead of becoming
// "%25". kEof would count as encodable, so callers filter it out first.
bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto query = [c] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
  const auto path = [&] {
    return query() || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  };
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return query();
    case EncodeSet::special_query:
      return query() || c == '\'';
    case EncodeSet::path:
      return path();
    case EncodeSet::userinfo:
      return path() || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// A code point is encoded as its UTF-8 bytes, each with two upper-case digits: U+00E9 is C3 A9 in
// UTF-8 and comes out as "%C3%A9".
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

// Decodes one pass only, so "%2541" gives "%41". A '%' without two hex digits after it stays as it
// is. The result is raw bytes and need not be UTF-8.
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex_digit(static_cast<unsigned char>(in[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(in[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(in[i + 2]))));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Hosts

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the host set, and tested after decoding: a '%' still there at that point can't be
// part of an ASCII domain.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

struct Ipv4Number {
  std::uint64_t value;  // saturates just above 2^32
};

// Reads decimal, octal after a leading "0", or hex after "0x". A lone "0" is too short for a
// prefix and reads as decimal. Nothing is returned for empty text or a digit outside the radix,
// such as "08".
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" gets here, and it counts as zero.
  if (input.empty()) return Ipv4Number{0};
  std::uint64_t value = 0;
  for (char c : input) {
    const auto u = static_cast<unsigned char>(c);
    unsigned digit;
    if (radix == 16 && is_ascii_hex_digit(u)) digit = hex_value(u);
    else if (radix == 10 && is_ascii_digit(u)) digit = static_cast<unsigned>(u - '0');
    else if (radix == 8 && u >= '0' && u <= '7') digit = static_cast<unsigned>(u - '0');
    else return std::nullopt;
    // The cap is above every limit parse_ipv4 tests, so a number that is too big stays too big,
    // while value * 16 + 15 still fits in 64 bits. The loop goes on after the cap so that later
    // characters are still checked.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 33);
  }
  return Ipv4Number{value};
}

// Decides whether a domain must be read as IPv4. Only the last part counts, after dropping one
// empty part left by a trailing dot.
bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last one fills all the bytes the others leave over. The
// answer is always four decimal parts, so different spellings of an address compare equal.
std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(n->value);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With n parts the last may use 5 - n bytes. For "1.2.3" that is 2 bytes, so the last part must
  // be below 65536.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  // The leading parts take the top bytes in order: "1.2.3" is 3 + (1 << 24) + (2 << 16), written
  // as 1.2.0.3.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Takes the text between the brackets. Pieces are stored from the left as they are read, moved
// right if "::" was seen, then written in the shortest form with the brackets put back.
std::optional<std::string> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEof; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // Both are now 1: piece 0 stays zero as part of the gap, and compress marks the first piece
    // after it.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    // This test keeps the writes to address[piece] inside the array.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // The digits just read as hex were really the first decimal number of an IPv4 tail, so step
    // back and read them again. The tail fills two pieces, hence the limit of 6.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const auto number = static_cast<unsigned>(at(p) - '0');
          // An unset value differs from zero here: "0" is fine, but a digit after a leading zero,
          // as in "01", is refused.
          if (!ipv4_piece) ipv4_piece = number;
          else if (*ipv4_piece == 0) return std::nullopt;
          else *ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share one piece: 192 then 168 gives 0xC0, then 0xC0A8. The piece advances
        // after the second and fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused. In "1::" the second colon is still ahead here, and
      // the top of the loop takes it.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
    // "1::2:3", compress is 2 and piece is 4, so two swaps put 3 in piece 7 and 2 in piece 6.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise, compressing the first longest run of two or more zero pieces.
  std::optional<std::size_t> zeros_at;
  std::size_t zeros_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > zeros_length) {
      zeros_at = i;
      zeros_length = j - i;
    }
    // Jumps past a zero run already measured, or past one nonzero piece.
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (zeros_at && i == *zeros_at) {
      // After a nonzero piece one colon is already written, so a second completes the "::". The
      // jump stops at the last zero because the loop adds one more.
      out += i == 0 ? "::" : ":";
      i += zeros_length - 1;
      continue;
    }
    std::string hex;
    // Digits come out lowest first and are inserted at the front, which drops leading zeros. The
    // empty test makes a zero piece print one "0".
    for (unsigned v = address[i]; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
    out += hex;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Expects the host without port or credentials. Brackets mean IPv6 for any scheme; otherwise
// `special` chooses between a domain and an opaque host.
std::optional<std::string> parse_host(std::u32string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    std::string out;
    for (char32_t c : input) {
      if (is_forbidden_host_code_point(c)) return std::nullopt;
      append_percent_encoded(out, c, EncodeSet::c0_control);
    }
    return out;
  }
  // Percent-decoded bytes that are not UTF-8 become U+FFFD, which no domain accepts.
  const std::string domain = lossy_utf8(percent_decode(to_utf8(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  // Checked after decoding, so an escaped delimiter is caught too: "a%2Fb" has become "a/b" by now
  // and is refused.
  if (std::any_of(ascii->begin(), ascii->end(), [](char c) {
        return is_forbidden_domain_code_point(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
  // Once the last part is a number there is no way back to a name: "1.2.3.4.5" is refused.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---------------------------------------------------------------------------------------------
// The basic URL parser

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

// Accepts '|' as well as ':'. The path state rewrites the '|' form, so stored paths can be tested
// with the stricter function below.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// Segments are tested after percent-encoding, which leaves "%2e" as typed, so the escaped
// spellings have to be matched here.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Holds the state of one parse. run() moves the result out, so an object serves for one call.
class Parser {
 public:
  explicit Parser(std::u32string input) : input_(std::move(input)) {}

  std::optional<ParsedUrl> run() {
    // The increment runs after every step, so a state that wants c read again moves pointer_ back
    // by one. The end is also given to step() as kEof, which lets each state finish what it has
    // gathered.
    for (pointer_ = 0;; ++pointer_) {
      const char32_t c = at(pointer_);
      if (!step(c)) return std::nullopt;
      // A state may step back from the end to run the end once more in the next state.
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    return std::move(url_);
  }

 private:
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? input_[static_cast<std::size_t>(i)]
               : kEof;
  }
  bool remaining_starts_with(char32_t c) const { return at(pointer_ + 1) == c; }
  // Reads url_.scheme, so it only has meaning once the scheme state has stored it.
  bool special() const { return is_special_scheme(url_.scheme); }

  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 &&
        is_normalized_windows_drive_letter(url_.path[0]))
      return;
    if (!url_.path.empty()) url_.path.pop_back();
  }

  // Handles one code point in the current state. False refuses the whole address.
  bool step(char32_t c) {
    switch (state_) {
      case State::scheme_start:
        if (!is_ascii_alpha(c)) return false;  // no scheme, and there is no base address
        buffer_.push_back(ascii_lower(c));
        state_ = State::scheme;
        return true;

      case State::scheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(ascii_lower(c));
          return true;
        }
        if (c != ':') return false;
        url_.scheme = to_utf8(buffer_);
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::file;
        } else if (special()) {
          state_ = State::special_authority_slashes;
        } else if (remaining_starts_with('/')) {
          state_ = State::path_or_authority;
          // Skips the slash just seen, so the next state looks at what follows it.
          ++pointer_;
        } else {
          url_.opaque_path = true;
          // The opaque path is a single string kept in path[0], which must exist before the
          // opaque_path state appends to it.
          url_.path.assign(1, std::string());
          state_ = State::opaque_path;
        }
        return true;

      case State::special_authority_slashes:
        if (c == '/' && remaining_starts_with('/')) ++pointer_;
        else --pointer_;
        state_ = State::special_authority_ignore_slashes;
        return true;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --pointer_;
        }
        return true;

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --pointer_;
        }
        return true;

      case State::authority:
        if (c == '@') {
          // An earlier '@' turns out to belong to the credentials, so it is put back in encoded
          // form: "a@b@h" gives the username "a%40b".
          if (at_sign_seen_) buffer_.insert(0, U"%40");
          at_sign_seen_ = true;
          for (char32_t b : buffer_) {
            // Only the first ':' separates name from password; later ones are encoded. The flag
            // outlives the buffer, so in "u:p@q@h" the text after the first '@' joins the
            // password, giving "p%40q".
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password : url_.username, b,
                                   EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_.push_back(c);
        }
        return true;

      case State::host:
        // Colons inside brackets belong to an IPv6 address and don't start a port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          if (!set_host()) return false;
          state_ = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // The delimiter is left for path_start to read.
          --pointer_;
          if (special() && buffer_.empty()) return false;
          if (!set_host()) return false;
          state_ = State::path_start;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_.push_back(c);
        }
        return true;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer_.push_back(c);
          return true;
        }
        if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Testing at each digit keeps the sum far from overflow, however long the input.
              // Leading zeros do no harm.
              if (port > 65535) return false;
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url_.scheme) == value) url_.port.reset();
            else url_.port = value;
            buffer_.clear();
          }
          state_ = State::path_start;
          --pointer_;
          return true;
        }
        return false;

      case State::file:
        url_.host = std::string();
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else {
          state_ = State::path;
          --pointer_;
        }
        return true;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          state_ = State::path;
          --pointer_;
        }
        return true;

      case State::file_host:
        // ':' is not a delimiter here, because a drive letter may contain it. A port therefore
        // ends up in the host text, and parse_host refuses it.
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          const std::string text = to_utf8(buffer_);
          if (is_windows_drive_letter(text)) {
            // Not a host: the drive letter starts the path.
            path_buffer_ = text;
            buffer_.clear();
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host = std::string();
            state_ = State::path_start;
          } else {
            if (!set_host()) return false;
            if (url_.host == "localhost") url_.host = std::string();
            state_ = State::path_start;
          }
        } else {
          buffer_.push_back(c);
        }
        return true;

      case State::path_start:
        // A special address gets a path even when none was typed: the step back makes the path
        // state run on the end and push one empty segment, written as "/".
        if (special()) {
          state_ = State::path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          // Creating the string makes it valid for the query state to append to, and records that
          // '?' was present even if nothing follows.
          url_.query = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c != kEof) {
          state_ = State::path;
          if (c != '/') --pointer_;
        }
        return true;

      case State::path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          // Dot segments are resolved as they end. If no slash follows, an empty segment is added
          // to keep the trailing slash: "/a/b/.." becomes "/a/". With a slash after it, the next
          // segment does that job.
          if (is_double_dot_segment(path_buffer_)) {
            shorten_path();
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot_segment(path_buffer_)) {
            if (!slash) url_.path.emplace_back();
          } else {
            // Only the first segment can be a drive letter; "C|" is stored as "C:".
            if (url_.scheme == "file" && url_.path.empty() &&
                is_windows_drive_letter(path_buffer_))
              path_buffer_[1] = ':';
            url_.path.push_back(path_buffer_);
          }
          path_buffer_.clear();
          if (c == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          }
        } else {
          append_percent_encoded(path_buffer_, c, EncodeSet::path);
        }
        return true;

      case State::opaque_path:
        if (c == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment would be lost as trailing space.
          const char32_t next = at(pointer_ + 1);
          url_.path[0] += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != kEof) {
          append_percent_encoded(url_.path[0], c, EncodeSet::c0_control);
        }
        return true;

      case State::query:
        if (c == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c != kEof) {
          // For special schemes the apostrophe is encoded as well.
          append_percent_encoded(*url_.query, c,
                                 special() ? EncodeSet::special_query : EncodeSet::query);
        }
        return true;

      case State::fragment:
        if (c != kEof) append_percent_encoded(*url_.fragment, c, EncodeSet::fragment);
        return true;
    }
    return false;
  }

  // Parses buffer_ as the host, and empties it for the next state on success. Callers reject an
  // empty buffer where one isn't allowed.
  bool set_host() {
    auto host = parse_host(buffer_, special());
    if (!host) return false;
    url_.host = std::move(*host);
    buffer_.clear();
    return true;
  }

  std::u32string input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::scheme_start;
  // Raw text of the part being read: scheme, authority, host or port. It is emptied when that part
  // is done, since the next one starts by appending.
  std::u32string buffer_;
  // The current path segment, already percent-encoded, so it can be moved into url_.path as it is.
  std::string path_buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  ParsedUrl url_;
};

}  // namespace

// An opaque path has no slash added; otherwise each segment gets one in front, so a last empty
// segment shows as a trailing slash.
std::string ParsedUrl::pathname() const {
  if (opaque_path) return path.empty() ? std::string() : path.front();
  std::string out;
  for (const auto& segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

// Optional parts are tested for presence, not for content, so an empty query still prints its '?'.
// An empty username and password leave out the '@'.
std::string ParsedUrl::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out.push_back('@');
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<ParsedUrl> parse_url(std::string_view input) {
  if (!is_valid_utf8(input)) return std::nullopt;
  std::u32string cps = to_code_points(input);
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  const auto keep = [](char32_t c) { return c > 0x20; };
  const auto first = std::find_if(cps.begin(), cps.end(), keep);
  // base() turns the reverse position into one just past the last kept code point. If there is
  // nothing to keep, first is not before last, and the empty text is then refused in scheme_start.
  const auto last = std::find_if(cps.rbegin(), cps.rend(), keep).base();
  std::u32string cleaned;
  if (first < last) {
    for (auto it = first; it != last; ++it)
      if (*it != '\t' && *it != '\n' && *it != '\r') cleaned.push_back(*it);
  }
  return Parser(std::move(cleaned)).run();
}

}  // namespace veskari
