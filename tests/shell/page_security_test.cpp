// What the portal window's security indicator says of a page, from its address and what the
// engine says of its connection; and what a finished download offers.
#include "portal/page_security.hpp"

#include <gtest/gtest.h>

#include "portal/download_notice.hpp"
#include "support/test_certificate.hpp"

namespace veskari::shell {
namespace {

// Pins down what the portal window tells the user about a page and about a finished download. An
// address, the state of its connection and whether the page is the program's own are reduced to
// one PageProtection, which then selects the name, sentence and icon shown with the host. The
// certificate and download tests check exact wording, so a change of text in the program has to be
// made here too.
constexpr PageConnection clear{};
// The first flag is set for each connection that has a certificate to judge, the second when the
// system trusts it, the third when the user does. With the first alone the page counts as not
// trusted.
constexpr PageConnection system_trusted{true, true, false};
constexpr PageConnection pinned{true, false, true};
constexpr PageConnection refused{true, false, false};

TEST(PageSecurity, ProtectionFromTheAddressAndTheConnection) {
  const struct {
    const char* address;
    PageConnection connection;
    bool own_page;
    PageProtection expected;
  } cases[] = {
      // Our own local portal and demo: not encrypted, but never on the network.
      {"http://127.0.0.1:8080/", clear, false, PageProtection::this_computer},
      {"http://127.8.9.1/", clear, false, PageProtection::this_computer},
      {"http://LOCALHOST:9000/photos", clear, false, PageProtection::this_computer},
      {"http://[::1]:9000/", clear, false, PageProtection::this_computer},
      // A name that only looks like loopback is the network's.
      {"http://127.0.0.1.example.org/", clear, false, PageProtection::plain},
      {"http://nas.lan/", clear, false, PageProtection::plain},
      {"http://192.168.1.20:8080/", clear, false, PageProtection::plain},
      {"https://nas.lan/", system_trusted, false, PageProtection::system_trusted},
      {"https://127.0.0.1:8443/", system_trusted, false, PageProtection::system_trusted},
      {"https://nas.lan/", pinned, false, PageProtection::user_trusted},
      {"https://nas.lan/", refused, false, PageProtection::not_trusted},
      // No connection to speak of: our explanation page, or an https page not (yet) loaded.
      {"https://nas.lan/", clear, false, PageProtection::none},
      {"https://nas.lan/", system_trusted, true, PageProtection::none},
      {"http://nas.lan/", clear, true, PageProtection::none},
      {"about:blank", clear, false, PageProtection::none},
      {"", clear, false, PageProtection::none},
      {"file:///etc/passwd", clear, false, PageProtection::none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_protection(c.address, c.connection, c.own_page), c.expected)
        << c.address << " → " << protection_key(c.expected);
}

TEST(PageSecurity, EachProtectionHasItsWordsAndTheHost) {
  // The two values left out are checked below: this_computer has wording of its own, and none has
  // an empty name.
  for (auto protection : {PageProtection::plain, PageProtection::system_trusted, PageProtection::user_trusted,
                          PageProtection::not_trusted}) {
    const auto texts = protection_texts(protection, "nas.lan:8443");
    EXPECT_FALSE(texts.name.empty()) << protection_key(protection);
    // The port must survive into the sentence, since two services on one host can differ in their
    // protection.
    EXPECT_NE(texts.sentence.find("nas.lan:8443"), std::string::npos) << texts.sentence;
    EXPECT_NE(std::string(texts.icon), "") << protection_key(protection);
  }
  // The local portal is not called insecure: it never leaves this computer.
  const auto local = protection_texts(PageProtection::this_computer, "127.0.0.1:8080");
  EXPECT_EQ(local.name, "On this computer");
  EXPECT_NE(local.sentence.find("stays on this computer"), std::string::npos);
  // The trailing space makes this look for the separate word, so the sentence may not describe the
  // local portal by a negation.
  EXPECT_EQ(local.sentence.find("not "), std::string::npos) << local.sentence;
  EXPECT_EQ(protection_texts(PageProtection::plain, "nas.lan").name, "Not secure");
  EXPECT_EQ(protection_texts(PageProtection::user_trusted, "nas.lan").name, "Trusted by you");
  EXPECT_EQ(protection_texts(PageProtection::none, "nas.lan").name, "");
}

TEST(PageSecurity, CertificateDetailsAsThePopoverListsThem) {
  const auto certificate = veskari::testing::test_certificate();
  // A certificate that could not be made says nothing about certificate_details, so the test is
  // skipped with the reason instead of failing.
  if (!certificate) GTEST_SKIP() << certificate.error();
  const auto details = certificate_details(certificate->get());
  EXPECT_EQ(details.subject, "CN=nas.local");
  EXPECT_EQ(details.issuer, "CN=nas.local");
  EXPECT_EQ(details.valid_from, "2026-12-16 02:48 UTC");
  EXPECT_EQ(details.valid_until, "2126-11-22 02:48 UTC");
  // 32 bytes of two hex digits each, with a separator between neighbours: 64 digits and 31
  // separators make 95 characters.
  EXPECT_EQ(details.sha256.size(), 32u * 3 - 1) << details.sha256;
  // Null is accepted and gives empty details, so a caller without a certificate need not check
  // first.
  EXPECT_EQ(certificate_details(nullptr).sha256, "");
}

TEST(PageSecurity, ForgettingAsksAboutTheHost) {
  const auto question = forget_question("nas.lan");
  EXPECT_EQ(question.question, "Forget the certificate of nas.lan?");
  EXPECT_NE(question.consequence.find("asked again"), std::string::npos);
}

TEST(DownloadNotice, ASavedFileOffersOpenAndShowInFolderWhereTheUserIs) {
  for (bool focused : {true, false}) {
    const auto notice = saved_download_notice("report.pdf", "Downloads", focused);
    EXPECT_EQ(notice.title, "Download complete");
    EXPECT_EQ(notice.body, "report.pdf is saved in Downloads.");
    EXPECT_EQ(notice.actions, (std::vector{DownloadAction::open, DownloadAction::show_in_folder}));
    // Focus changes only where the notice appears; title, body and actions are the same for both
    // values.
    EXPECT_EQ(notice.in_window, focused);
  }
  // With true the label has an underscore before its mnemonic letter, as GTK labels take it; with
  // false it is plain text.
  EXPECT_EQ(download_action_label(DownloadAction::open, true), "_Open");
  EXPECT_EQ(download_action_label(DownloadAction::show_in_folder, true), "_Show in Folder");
  EXPECT_EQ(download_action_label(DownloadAction::show_in_folder, false), "Show in Folder");
}

TEST(DownloadNotice, AFailureOffersNothingAndIsToldByTheDesktop) {
  // An empty file name becomes "A download" in the body, and the reason is passed without a full
  // stop because the notice adds one.
  const auto notice = failed_download_notice("", "the server sent only 1 kB of 2 kB");
  EXPECT_EQ(notice.title, "Download failed");
  EXPECT_EQ(notice.body, "A download was not saved: the server sent only 1 kB of 2 kB.");
  EXPECT_TRUE(notice.actions.empty());
  EXPECT_FALSE(notice.in_window);
}

}  // namespace
}  // namespace veskari::shell
