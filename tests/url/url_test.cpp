#include "url/url.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The portal-address check is held to the same conformance data as the parser below it.
#include "installations/portal_address.hpp"

namespace veskari {
namespace {

// Shows control characters and other non-printing bytes so that a failing case reads back
// exactly as it is in the data.
std::string printable(std::string_view s) {
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Reads a data file. Lone surrogate escapes become U+FFFD, as they do when a browser turns the
// string into the scalar values the URL parser sees; the JSON reader refuses them otherwise.
nlohmann::json load_json(const std::string& name) {
  std::ifstream file(std::string(VESKARI_TEST_DATA_DIR) + "/url/" + name);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // Which half of a surrogate pair the escape at `i` is: 1 high, 2 low, 0 none.
  const auto surrogate_at = [&](std::size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return 0;
    if (std::tolower(static_cast<unsigned char>(text[i + 2])) != 'd') return 0;
    const int c = std::tolower(static_cast<unsigned char>(text[i + 3]));
    if (c >= '8' && c <= 'b') return 1;
    if (c >= 'c' && c <= 'f') return 2;
    return 0;
  };
  std::string cleaned;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      cleaned.push_back(text[i++]);
    } else if (surrogate_at(i) == 1 && surrogate_at(i + 6) == 2) {
      cleaned.append(text, i, 12);
      i += 12;
    } else if (surrogate_at(i) != 0) {
      cleaned += "\\ufffd";
      i += 6;
    } else {
      cleaned.append(text, i, 2);  // any other escape, kept whole
      i += 2;
    }
  }
  return nlohmann::json::parse(cleaned);
}

struct ConformanceCase {
  std::string input;
  std::optional<std::string> href;  // nothing: the parser must fail
};

bool starts_with_http_scheme(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  const auto has_prefix = [&](std::string_view prefix) {
    if (input.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = input[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return has_prefix("http:") || has_prefix("https:");
}

// Every case of the web-platform-tests data without a base address whose input is an http or
// https address.
std::vector<ConformanceCase> http_cases_without_base() {
  std::vector<ConformanceCase> cases;
  for (const auto& entry : load_json("urltestdata.json")) {
    if (!entry.is_object() || !entry.at("base").is_null()) continue;
    const auto input = entry.at("input").get<std::string>();
    if (!starts_with_http_scheme(input)) continue;
    ConformanceCase c{input, std::nullopt};
    if (!entry.value("failure", false)) c.href = entry.at("href").get<std::string>();
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(ParseUrl, PassesTheHttpConformanceCases) {
  const auto cases = http_cases_without_base();
  ASSERT_EQ(cases.size(), 279u);
  const auto with_href =
      std::count_if(cases.begin(), cases.end(), [](const auto& c) { return c.href.has_value(); });
  EXPECT_EQ(with_href, 132);

  int passed = 0;
  for (const auto& c : cases) {
    const auto parsed = parse_url(c.input);
    const auto checked = valid_url(c.input);
    bool ok = true;
    if (!c.href) {
      if (parsed) {
        ok = false;
        ADD_FAILURE() << "input \"" << printable(c.input) << "\" should fail, parsed as "
                      << parsed->href();
      }
      if (checked) {
        ok = false;
        ADD_FAILURE() << "valid_url accepted \"" << printable(c.input) << "\"";
      }
    } else if (!parsed) {
      ok = false;
      ADD_FAILURE() << "input \"" << printable(c.input) << "\" failed, expected " << *c.href;
    } else {
      if (parsed->href() != *c.href) {
        ok = false;
        ADD_FAILURE() << "input \"" << printable(c.input) << "\" gave " << parsed->href()
                      << ", expected " << *c.href;
      }
      // Every successful case here is http or https with a host, so the check answers the same.
      if (checked != std::expected<std::string, std::string>(*c.href)) {
        ok = false;
        ADD_FAILURE() << "valid_url(\"" << printable(c.input) << "\") answered "
                      << (checked ? *checked : "error " + checked.error());
      }
    }
    passed += ok ? 1 : 0;
  }
  std::cout << "URL conformance: " << passed << " of " << cases.size() << " cases pass\n";
}

TEST(ParseUrl, KeepsTheComponentsApart) {
  const auto url = parse_url("HTTPS://us%65r:p@ss@[0:0::1]:8443/a/./b/../c?x=1&y#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->pathname(), "/a/c");
  EXPECT_EQ(url->query, "x=1&y");
  EXPECT_EQ(url->fragment, "top");
}

TEST(ParseUrl, HandlesOtherSchemes) {
  struct Case {
    std::string input;
    std::optional<std::string> href;
  };
  const std::vector<Case> cases = {
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"sc:a b ?q", "sc:a b%20?q"},
      {"sc://Host%41/p", "sc://Host%41/p"},
      {"sc://a b/", std::nullopt},
      {"sc:/..//p", "sc:/.//p"},
      {"file:///C|/x/../..", "file:///C:/"},
      {"file://localhost/etc", "file:///etc"},
      {"ws://h:80/", "ws://h/"},
      {"//host/", std::nullopt},
      {"1http://host/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url) << c.input;
    } else {
      ASSERT_TRUE(url) << c.input;
      EXPECT_EQ(url->href(), *c.href) << c.input;
    }
  }
}

// International hosts where libidn2 alone would differ from UTS #46 as the URL Standard runs
// it: IDNA2008 refuses symbols and misplaced hyphens, and libidn2 leaves the Bidi Rule of
// plain ASCII labels unchecked.
TEST(ParseUrl, ConvertsInternationalHostsByUts46) {
  struct Case {
    std::string input;
    std::optional<std::string> href;
  };
  const std::vector<Case> cases = {
      {"http://\u2603.example/", "http://xn--n3h.example/"},
      {"http://\u00E4-.example/", "http://xn----zfa.example/"},
      {"http://ab--\u00C4.example/", "http://xn--ab---ooa.example/"},
      {"http://\u10A0.example/", "http://xn--rkj.example/"},
      {"http://xn--n3h.\u00E4/", "http://xn--n3h.xn--4ca/"},
      {"http://a.\u05D0/", "http://a.xn--4db/"},
      {"http://0a.\u05D0/", std::nullopt},
      {"http://a-.\u05D0/", std::nullopt},
      {"http://a\u200Db.example/", std::nullopt},
      {"http://xn--a.\u00E4/", std::nullopt},
      {"http://\uFFFD.example/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url) << c.input << " gave " << url->href();
    } else {
      ASSERT_TRUE(url) << c.input;
      EXPECT_EQ(url->href(), *c.href) << c.input;
    }
  }
  std::string snowmen;
  for (int i = 0; i < 20; ++i) snowmen += "\u2603";
  const auto long_label = parse_url("http://" + snowmen + "/");
  ASSERT_TRUE(long_label);
  EXPECT_EQ(long_label->host, "xn--n3haaaaaaaaaaaaaaaaaaa");
}

TEST(ParseUrl, RefusesTextThatIsNotUtf8) {
  for (const std::string bad : {"http://\xFF/", "http://host/\xC3", "http://host/?\xED\xA0\x80"})
    EXPECT_FALSE(parse_url(bad)) << printable(bad);
}

TEST(ValidUrl, NormalisesPortalAddresses) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"  HTTP://127.0.0.1:8080  ", "http://127.0.0.1:8080/"},
      {"https://127.0.0.1:443/portal", "https://127.0.0.1/portal"},
      {"http://Archive.Example:80", "http://archive.example/"},
      {"\u3000http://archive.example/\u00A0", "http://archive.example/"},
      {"\u00A0\u2003https://archive.example\u3000", "https://archive.example/"},
      {"http://user:pa ss@host/a b?q r#f g", "http://user:pa%20ss@host/a%20b?q%20r#f%20g"},
      {"http://b\u00FCcher.example/", "http://xn--bcher-kva.example/"},
      {"https://B\u00DCCHER.example:8443/", "https://xn--bcher-kva.example:8443/"},
      {"https://[::FFFF:192.168.0.1]:8443", "https://[::ffff:c0a8:1]:8443/"},
      {"http://0x7F.1/", "http://127.0.0.1/"},
  };
  for (const auto& c : cases) {
    const auto answer = valid_url(c.input);
    ASSERT_TRUE(answer) << c.input;
    EXPECT_EQ(*answer, c.expected) << c.input;
  }
}

TEST(ValidUrl, RefusesWhatIsNotACompleteHttpAddress) {
  for (const std::string input :
       {"127.0.0.1:8080", "file:///etc/passwd", "ftp://x/", "", "   ", "http://", "https:///",
        "mailto:someone@example.com", "http://exa mple.com/", "http://host:65536/",
        "javascript:alert(1)", "\u3000", "http://\xFF/"}) {
    const auto answer = valid_url(input);
    ASSERT_FALSE(answer) << printable(input) << " gave " << *answer;
    EXPECT_EQ(answer.error(), "Enter a complete http:// or https:// address.");
  }
}

// The length limit holds for the address as typed and as it is saved, so that what is saved is
// accepted again when read back; white space around it is not part of the address.
TEST(ValidUrl, LimitsTheAddressLengthAsTypedAndAsSerialised) {
  const std::string start = "https://archive.example/";
  const auto path_to = [&](std::size_t length) { return start + std::string(length - start.size(), 'a'); };
  const std::string at_limit = path_to(kMaxAddressBytes);
  // As many spaces as fit, once each is %20, before a last "x".
  const std::size_t fitting = (kMaxAddressBytes - start.size() - 1) / 3;
  const std::string spaces(fitting, ' ');
  std::string encoded_spaces;
  for (std::size_t i = 0; i < fitting; ++i) encoded_spaces += "%20";
  const struct {
    const char* what;
    std::string input;
    std::optional<std::string> saved;
  } cases[] = {
      {"at the limit", at_limit, at_limit},
      {"at the limit, with white space around", "  \u3000" + at_limit + "\t\n", at_limit},
      {"one byte over", path_to(kMaxAddressBytes + 1), std::nullopt},
      {"a megabyte", path_to(1u << 20), std::nullopt},
      // Each space becomes %20: a third of the limit as typed is past it once serialised.
      {"over only once percent-encoded", start + std::string(kMaxAddressBytes / 3, ' ') + "x", std::nullopt},
      {"percent-encoded up to the limit", start + spaces + "x", start + encoded_spaces + "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = valid_url(c.input);
    if (!c.saved) {
      ASSERT_FALSE(answer) << "accepted " << answer->size() << " bytes";
      EXPECT_EQ(answer.error(), kIncompleteAddressError);
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, *c.saved);
    EXPECT_EQ(valid_url(*answer), answer) << "read back from the settings file";
  }
}

// Inputs of the IDNA cases that this build refuses although the data accepts them. libidn2
// 2.3.3 has older Unicode tables than the data (CJK compatibility ideographs it does not map,
// ideographs it does not know), and where libidn2 refuses a name for IDNA2008 reasons only,
// the second pass cannot run the Bidi Rule, so it refuses names with right-to-left labels.
const std::set<std::string> kKnownRefusals = {
    "\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF",
    "\U00032931" "20.\u97F3.\uA866" "1.",
    "\U00032B9A" "9\uA369\u17D3.ss",
    "\U00032B9A" "9\uA369\u17D3.SS",
    "\U0001E937.\U00010B90\U0001E881\U00010E60\u0624",
    "\U0001E937.\U00010B90\U0001E881\U00010E60\u0648\u0654",
    "\U0001E915.\U00010B90\U0001E881\U00010E60\u0648\u0654",
    "\U0001E915.\U00010B90\U0001E881\U00010E60\u0624",
    "\uA9D0\u04C0\u1BAA\u08F6\uFF0E\uB235",
    "\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC",
    "\uA9D0\u04C0\u1BAA\u08F6.\uB235",
    "\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC",
    "\U00010A57.\u2D09\u2D15",
    "\U00010A57.\u10A9\u10B5",
    "\U00010A57.\u10A9\u2D15",
    "\uA5F7\U00011180.\u075D\U00010A52",
    "\u03C2.\u0641\u0645\u064A\U0001F79B" "1.",
    "\u03A3.\u0641\u0645\u064A\U0001F79B" "1.",
    "\u03C3.\u0641\u0645\u064A\U0001F79B" "1.",
    "\u188C\uFF0E-\u085A",
    "\u188C.-\u085A",
};

// The IDNA cases of web-platform-tests, run as browsers run them: as the host of an https
// address. No case may give a different host or be accepted where the data refuses it; the
// only refusals allowed are the known ones above.
TEST(ParseUrl, PassesTheIdnaCases) {
  int passed = 0, total = 0;
  for (const auto& entry : load_json("IdnaTestV2.json")) {
    if (!entry.is_object()) continue;
    const auto input = entry.at("input").get<std::string>();
    if (input.empty()) continue;  // no host at all, not a case for the host parser
    ++total;
    const auto url = parse_url("https://" + input + "/x");
    const auto& output = entry.at("output");
    if (output.is_null()) {
      if (url) ADD_FAILURE() << "\"" << printable(input) << "\" should fail, gave " << *url->host;
      else ++passed;
      continue;
    }
    const auto expected = output.get<std::string>();
    if (!url) {
      if (!kKnownRefusals.contains(input))
        ADD_FAILURE() << "\"" << printable(input) << "\" failed, expected " << expected;
      continue;
    }
    if (url->host != expected || url->href() != "https://" + expected + "/x") {
      ADD_FAILURE() << "\"" << printable(input) << "\" gave " << url->href() << ", expected host "
                    << expected;
      continue;
    }
    ++passed;
  }
  std::cout << "IDNA cases: " << passed << " of " << total << " pass\n";
  EXPECT_EQ(total, 2670);
  EXPECT_GE(passed, total - static_cast<int>(kKnownRefusals.size()));
}

}  // namespace
}  // namespace veskari
