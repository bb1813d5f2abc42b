#include "url/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include "core/text.hpp"

namespace veskari {
namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
unsigned hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
}
bool is_ascii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// `text` must be well-formed UTF-8.
std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(next_code_point(text, pos));
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

// ---------------------------------------------------------------------------------------------
// Percent-encoding

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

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
// Punycode (RFC 3492). libidn2 keeps its coder private, and its public calls refuse labels
// longer than DNS allows, which the URL Standard accepts.

namespace punycode {

constexpr std::uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint64_t kInitialBias = 72, kInitialN = 0x80, kLimit = 0xFFFFFFFF;

std::uint64_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint64_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

std::uint64_t threshold(std::uint64_t k, std::uint64_t bias) {
  if (k <= bias) return kTmin;
  if (k >= bias + kTmax) return kTmax;
  return k - bias;
}

char digit_char(std::uint64_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

std::optional<std::string> encode(std::u32string_view input) {
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out.push_back(static_cast<char>(c));
  const std::size_t basic = out.size();
  std::size_t handled = basic;
  if (basic > 0) out.push_back('-');
  std::uint64_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < input.size()) {
    std::uint64_t m = kLimit + 1;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    delta += (m - n) * (handled + 1);
    if (delta > kLimit) return std::nullopt;
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta > kLimit) return std::nullopt;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint64_t k = kBase;; k += kBase) {
        const std::uint64_t t = threshold(k, bias);
        if (q < t) break;
        out.push_back(digit_char(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(digit_char(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> decode(std::string_view input) {
  std::u32string out;
  const auto delimiter = input.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
      out.push_back(static_cast<unsigned char>(input[j]));
    }
    in = delimiter + 1;
  }
  std::uint64_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < input.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const char c = input[in++];
      std::uint64_t digit;
      if (c >= '0' && c <= '9') digit = static_cast<std::uint64_t>(c - '0') + 26;
      else if (c >= 'a' && c <= 'z') digit = static_cast<std::uint64_t>(c - 'a');
      else if (c >= 'A' && c <= 'Z') digit = static_cast<std::uint64_t>(c - 'A');
      else return std::nullopt;
      i += digit * w;
      if (i > kLimit) return std::nullopt;
      const std::uint64_t t = threshold(k, bias);
      if (digit < t) break;
      w *= kBase - t;
      if (w > kLimit) return std::nullopt;
    }
    const std::uint64_t length = out.size() + 1;
    bias = adapt(i - old_i, length, old_i == 0);
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

}  // namespace punycode

// ---------------------------------------------------------------------------------------------
// Domain to ASCII: UTS #46 ToASCII with CheckHyphens=false, CheckBidi, CheckJoiners,
// UseSTD3ASCIIRules=false, nontransitional, VerifyDnsLength=false.
//
// libidn2 does the mapping, normalisation and validation. It also applies IDNA2008 rules that
// UTS #46 does not have (symbols and emoji are DISALLOWED there, CONTEXTO rules, hyphen
// positions, DNS length limits). Where it refuses a name for one of those reasons only, the
// name is mapped piece by piece and checked again against libidn2's own UTS #46 table.

struct IdnFree {
  void operator()(char* p) const { idn2_free(p); }
};
using IdnString = std::unique_ptr<char, IdnFree>;

constexpr int kLookupFlags = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT;

int idn_lookup(const std::string& utf8, int flags, std::string& out) {
  char* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(utf8.c_str()),
                                reinterpret_cast<uint8_t**>(&raw), flags);
  const IdnString owned(raw);
  if (rc == IDN2_OK) out = owned ? owned.get() : "";
  return rc;
}

// Errors that come from IDNA2008 or DNS rules rather than from UTS #46 as the URL Standard
// runs it.
bool stricter_than_uts46(int rc) {
  switch (rc) {
    case IDN2_DISALLOWED:
    case IDN2_CONTEXTO:
    case IDN2_CONTEXTO_NO_RULE:
    case IDN2_UNASSIGNED:
    case IDN2_2HYPHEN:
    case IDN2_HYPHEN_STARTEND:
    case IDN2_TOO_BIG_LABEL:
    case IDN2_TOO_BIG_DOMAIN:
    case IDN2_PUNYCODE_BIG_OUTPUT:
      return true;
    default:
      return false;
  }
}

bool is_label_separator(char32_t c) {
  return c == '.' || c == U'\u3002' || c == U'\uFF0E' || c == U'\uFF61';
}

// Scripts written right to left (Bidi classes R, AL and AN live in these blocks; the extended
// Arabic-Indic digits are European numbers, class EN).
bool is_right_to_left(char32_t c) {
  if (c >= 0x06F0 && c <= 0x06F9) return false;
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFE) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F;
}

// Turns the ASCII answer of a lookup back into code points.
std::optional<std::u32string> lookup_to_unicode(std::string_view ascii) {
  std::u32string out;
  while (true) {
    const auto dot = ascii.find('.');
    const std::string_view label = ascii.substr(0, dot);
    if (label.size() >= 4 && equals_ignoring_ascii_case(label.substr(0, 4), "xn--")) {
      auto decoded = punycode::decode(label.substr(4));
      if (!decoded) return std::nullopt;
      out += *decoded;
    } else {
      for (char c : label) out.push_back(static_cast<unsigned char>(c));
    }
    if (dot == std::string_view::npos) break;
    out.push_back('.');
    ascii.remove_prefix(dot + 1);
  }
  return out;
}

// Maps a piece of a label by UTS #46 through libidn2 (case folding, compatibility mappings,
// ignored code points, NFC), where libidn2's stricter checks refuse the piece as a whole:
// hyphen-separated parts, then the longest runs it accepts. A code point it refuses on its own
// is kept as it is; check_fallback_label decides about it.
std::optional<std::u32string> map_piece(std::u32string_view piece, bool split_hyphens) {
  if (piece.empty()) return std::u32string{};
  if (is_ascii(piece)) {
    std::u32string out(piece);
    for (auto& c : out) c = ascii_lower(c);
    return out;
  }
  std::string ascii;
  const int rc = idn_lookup(to_utf8(piece), kLookupFlags, ascii);
  if (rc == IDN2_OK) return lookup_to_unicode(ascii);
  if (piece.size() == 1) return std::u32string(piece);
  if (!stricter_than_uts46(rc)) return std::nullopt;

  std::u32string out;
  if (split_hyphens && piece.find(U'-') != std::u32string_view::npos) {
    std::size_t start = 0;
    while (true) {
      const auto hyphen = piece.find(U'-', start);
      auto part = map_piece(piece.substr(start, hyphen - start), false);
      if (!part) return std::nullopt;
      out += *part;
      if (hyphen == std::u32string_view::npos) break;
      out.push_back('-');
      start = hyphen + 1;
    }
    return out;
  }
  // Longest accepted run first, so that combining sequences are normalised together. Runs
  // are capped to keep the search short; combining sequences are far shorter.
  constexpr std::size_t kMaxRun = 24;
  std::size_t start = 0;
  while (start < piece.size()) {
    std::size_t length = std::min(piece.size() - start, kMaxRun);
    std::optional<std::u32string> mapped;
    for (; length > 1; --length) {
      const auto run = piece.substr(start, length);
      if (is_ascii(run)) {
        mapped = map_piece(run, false);
        break;
      }
      if (idn_lookup(to_utf8(run), kLookupFlags, ascii) == IDN2_OK) {
        mapped = lookup_to_unicode(ascii);
        if (!mapped) return std::nullopt;
        break;
      }
    }
    if (length <= 1) {
      length = 1;
      mapped = map_piece(piece.substr(start, 1), false);
    }
    if (!mapped) return std::nullopt;
    out += *mapped;
    start += length;
  }
  return out;
}

// Validates an already mapped label that libidn2 refused only for IDNA2008 reasons. libidn2
// still runs its UTS #46 checks (code point status, NFC, no leading combining mark) on an
// A-label when its IDNA2008 round trip is switched off. Hyphens are checked as digits because
// CheckHyphens is false here (a digit is valid and, like a hyphen, combines with nothing). The
// Bidi Rule and the joiner rules are libidn2's IDNA2008 tests only, so a label that would need
// them is refused rather than passed unchecked.
bool check_fallback_label(std::u32string_view label, bool bidi_domain) {
  if (bidi_domain) return false;
  std::u32string bare;
  for (char32_t c : label) {
    if (c == 0x200C || c == 0x200D || c == '.') return false;
    bare.push_back(c == '-' ? U'0' : c);
  }
  // Checked in chunks that fit in one DNS label. A chunk starts where nothing before it can
  // combine with it: at an ASCII letter or digit, or at a code point that is a valid label on
  // its own (so not a combining mark), Hangul jamo excepted.
  const auto valid_alone = [](std::u32string_view text) {
    const auto encoded = punycode::encode(text);
    std::string checked;
    return encoded && idn_lookup("xn--" + *encoded, kLookupFlags | IDN2_NO_ALABEL_ROUNDTRIP,
                                 checked) == IDN2_OK;
  };
  const auto is_hangul_jamo = [](char32_t c) {
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0xA960 && c <= 0xA97F) ||
           (c >= 0xD7B0 && c <= 0xD7FF);
  };
  constexpr std::size_t kChunk = 12;
  const std::u32string_view text(bare);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + kChunk);
    while (end < text.size() && !is_ascii_alnum(text[end]) &&
           (is_hangul_jamo(text[end]) || is_ascii(text.substr(end, 1)) ||
            !valid_alone(text.substr(end, 1))))
      ++end;
    const auto chunk = text.substr(start, end - start);
    start = end;
    if (!is_ascii(chunk) && !valid_alone(chunk)) return false;
  }
  return true;
}

// An A-label in a domain that is not all ASCII: it must decode to a label that is not all
// ASCII and that passes the same checks as a label typed in Unicode.
bool check_a_label(const std::string& label, bool bidi_domain) {
  const auto decoded = punycode::decode(std::string_view(label).substr(4));
  if (!decoded || decoded->empty() || is_ascii(*decoded)) return false;
  std::string ascii;
  const int rc = idn_lookup(label, kLookupFlags, ascii);
  if (rc == IDN2_OK) return true;
  return stricter_than_uts46(rc) && check_fallback_label(*decoded, bidi_domain);
}

std::optional<std::string> label_to_ascii(std::u32string_view label, bool bidi_domain) {
  if (is_ascii(label)) {
    std::string out;
    for (char32_t c : label) out.push_back(ascii_lower(static_cast<char>(c)));
    if (out.starts_with("xn--") && !check_a_label(out, bidi_domain)) return std::nullopt;
    return out;
  }
  std::string ascii;
  const int rc = idn_lookup(to_utf8(label), kLookupFlags, ascii);
  if (rc == IDN2_OK) return ascii;
  // check_fallback_label refuses every label of a right-to-left name: skip the mapping.
  if (!stricter_than_uts46(rc) || bidi_domain) return std::nullopt;
  const auto mapped = map_piece(label, true);
  if (!mapped) return std::nullopt;
  if (is_ascii(*mapped)) return label_to_ascii(*mapped, bidi_domain);
  if (!check_fallback_label(*mapped, bidi_domain)) return std::nullopt;
  const auto encoded = punycode::encode(*mapped);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

// UTS #46 changes newer than the tables of the libidn2 we build against, applied before it
// sees the name: capitals whose small letters are valid now map to them (capital sharp s to
// sharp s rather than "ss"; Georgian capitals, turned F and reversed C were disallowed), and
// some default-ignorable code points (Hangul fillers, Khmer inherent vowels, musical beam
// controls) are now ignored.
void apply_newer_uts46_mappings(std::u32string& cps) {
  std::u32string out;
  for (char32_t c : cps) {
    if (c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x3164 ||
        c == 0xFFA0 || (c >= 0x1D173 && c <= 0x1D17A))
      continue;
    if (c == 0x1E9E) c = 0x00DF;
    else if ((c >= 0x10A0 && c <= 0x10C5) || c == 0x10C7 || c == 0x10CD) c = c - 0x10A0 + 0x2D00;
    else if (c == 0x2132) c = 0x214E;
    else if (c == 0x2183) c = 0x2184;
    out.push_back(c);
  }
  cps = std::move(out);
}

// `domain` is well-formed UTF-8.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  std::u32string cps = to_code_points(domain);
  if (is_ascii(cps)) {
    // The ASCII fast path: an all-ASCII domain is only lower-cased.
    std::string out = domain;
    for (auto& c : out) c = ascii_lower(c);
    return out;
  }
  apply_newer_uts46_mappings(cps);
  const bool bidi_domain = std::any_of(cps.begin(), cps.end(), is_right_to_left);
  std::string out;
  const int rc = idn_lookup(to_utf8(cps), kLookupFlags, out);
  if (rc != IDN2_OK) {
    if (!stricter_than_uts46(rc)) return std::nullopt;
    out.clear();
    std::size_t start = 0;
    while (true) {
      std::size_t end = start;
      while (end < cps.size() && !is_label_separator(cps[end])) ++end;
      const auto label = std::u32string_view(cps).substr(start, end - start);
      if (!label.empty()) {
        const auto converted = label_to_ascii(label, bidi_domain);
        if (!converted) return std::nullopt;
        out += *converted;
      }
      if (end == cps.size()) break;
      out.push_back('.');
      start = end + 1;
    }
  }
  // In a name with a right-to-left label every label must keep the Bidi Rule; libidn2 only
  // checks the labels that hold right-to-left text. A plain ASCII label keeps it when it starts
  // with a letter and ends with a letter or digit.
  if (bidi_domain) {
    for (const auto label : split_dots(out)) {
      if (label.empty() || label.starts_with("xn--")) continue;
      if (!is_ascii_alpha(static_cast<unsigned char>(label.front())) ||
          !is_ascii_alnum(static_cast<unsigned char>(label.back())))
        return std::nullopt;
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

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

struct Ipv4Number {
  std::uint64_t value;  // saturates just above 2^32
};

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
  if (input.empty()) return Ipv4Number{0};
  std::uint64_t value = 0;
  for (char c : input) {
    const auto u = static_cast<unsigned char>(c);
    unsigned digit;
    if (radix == 16 && is_ascii_hex_digit(u)) digit = hex_value(u);
    else if (radix == 10 && is_ascii_digit(u)) digit = static_cast<unsigned>(u - '0');
    else if (radix == 8 && u >= '0' && u <= '7') digit = static_cast<unsigned>(u - '0');
    else return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 33);
  }
  return Ipv4Number{value};
}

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
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::optional<std::string> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEof; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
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
          if (!ipv4_piece) ipv4_piece = number;
          else if (*ipv4_piece == 0) return std::nullopt;
          else *ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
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
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (zeros_at && i == *zeros_at) {
      out += i == 0 ? "::" : ":";
      i += zeros_length - 1;
      continue;
    }
    std::string hex;
    for (unsigned v = address[i]; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
    out += hex;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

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
  if (std::any_of(ascii->begin(), ascii->end(), [](char c) {
        return is_forbidden_domain_code_point(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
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

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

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

class Parser {
 public:
  explicit Parser(std::u32string input) : input_(std::move(input)) {}

  std::optional<ParsedUrl> run() {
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
  bool special() const { return is_special_scheme(url_.scheme); }

  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 &&
        is_normalized_windows_drive_letter(url_.path[0]))
      return;
    if (!url_.path.empty()) url_.path.pop_back();
  }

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
          ++pointer_;
        } else {
          url_.opaque_path = true;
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
          if (at_sign_seen_) buffer_.insert(0, U"%40");
          at_sign_seen_ = true;
          for (char32_t b : buffer_) {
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
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          if (!set_host()) return false;
          state_ = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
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
        if (special()) {
          state_ = State::path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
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
          if (is_double_dot_segment(path_buffer_)) {
            shorten_path();
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot_segment(path_buffer_)) {
            if (!slash) url_.path.emplace_back();
          } else {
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
  std::u32string buffer_;
  std::string path_buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  ParsedUrl url_;
};

}  // namespace

std::string ParsedUrl::pathname() const {
  if (opaque_path) return path.empty() ? std::string() : path.front();
  std::string out;
  for (const auto& segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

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
  const auto last = std::find_if(cps.rbegin(), cps.rend(), keep).base();
  std::u32string cleaned;
  if (first < last) {
    for (auto it = first; it != last; ++it)
      if (*it != '\t' && *it != '\n' && *it != '\r') cleaned.push_back(*it);
  }
  return Parser(std::move(cleaned)).run();
}

}  // namespace veskari
