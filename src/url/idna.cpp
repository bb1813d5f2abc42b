#include "url/idna.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "url/code_points.hpp"

namespace veskari {
namespace {

using namespace url_detail;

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

}  // namespace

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

}  // namespace veskari
