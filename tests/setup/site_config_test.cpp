// write_site_config: the exact file content in both modes, every check's message in order,
// the DNS credentials file and the permissions of both files.
#include <gtest/gtest.h>

#include <functional>

#include "core/os_error.hpp"
#include "setup/site_config.hpp"
#include "setup_test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Calls write_site_config on temporary folders and compares the returned message or the files it
// leaves, config/site.env and secrets/dns_env. server_request() supplies a request that passes
// every check; the tests change parts of it, and expected_content() builds the complete file for
// exact comparison. The configuration is written before the DNS credentials are checked, so a
// failed call can leave a configured folder behind. Such a folder is refused the next time, which
// is why the table-driven tests take a new TempDir for each case.
class SiteConfigTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The expected paths for the archive, the mail folder and the password file are built from this
  // folder, so the real home never appears in the result.
  ScopedEnv home_env{"HOME", (dir / "home").string()};
  ScopedEnv user_env{"USER", "alice"};
  // Depends on dir above, and the two file paths below depend on it in turn, so these members must
  // keep their order.
  fs::path folder = dir / "home/Veskari";
  fs::path site_env = folder / "config/site.env";
  fs::path dns_env = folder / "secrets/dns_env";

  std::string home() const { return (dir / "home").string(); }

  // A server-mode request that passes every check.
  SetupRequest server_request() const {
    // The blanks around the values are there on purpose: expected_content() lists the trimmed
    // forms, so the tests that compare the whole file also cover the trimming.
    auto r = testing::home_server_request(folder);
    r.domain = " archive.example.org ";
    r.acme_mode = "http";
    r.dns_provider = " cloudflare ";
    // Comes out as 443: the blanks are trimmed, the plus sign is accepted, and writing the parsed
    // number drops the leading zero.
    r.wg_port = " +0443 ";
    r.wg_endpoint = " vpn.example.org:443 ";
    return r;
  }

  // Paths are taken from the fixture's folder and home, so the result only fits calls that write
  // to that folder and not those using a fresh one.
  std::string expected_content(bool local, const std::string& site_url, const std::string& local_user = "alice") const {
    const std::string h = home();
    // Blanks a server value in local mode while its key stays in the file. Lines with a default of
    // their own don't use it: local mode writes ACME_MODE=dns, WG_ENABLED=0 and WG_PORT=51820.
    const auto server = [local](const std::string& value) { return local ? std::string() : value; };
    // Several lines are derived and not typed by the user: the host homeserver.lan gives the two
    // service addresses, the user alice gives /home/alice and the portal path below it, and
    // ~/Archive is written with the home folder in place of the tilde.
    return "# Created by Veskari Desktop. You can update these values later in Settings.\n"
           "LOCAL_MODE=" + std::string(local ? "1" : "0") + "\n"
           "SERVER_HOST=" + server("homeserver.lan") + "\n"
           "SERVER_USER=" + server("alice") + "\n"
           "IMMICH_URL=" + server("http://homeserver.lan:2283") + "\n"
           "IMMICH_KEY=\n"
           "WEBMAIL_URL=" + server("http://homeserver.lan:8888") + "\n"
           "DOMAIN=" + server("archive.example.org") + "\n"
           "EMAIL=\nMAIL_DOMAIN=\nMAIL_FROM=\nMAIL_SIGNATURE=Veskari\n"
           "SITE_URL=" + site_url + "\n"
           "WEBMAIL_PUBLIC_URL=\n"
           "MAC_API_URL=http://127.0.0.1:8055\nMAC_DAEMON_URL=http://127.0.0.1:8765\nMAC_DAEMON_TOKEN=\n"
           "SMTP_HOST=127.0.0.1\nSMTP_PORT=1025\nSMTP_USER=\n"
           "SMTP_PASS_FILE=" + h + "/.config/mbsync/proton.pass\n"
           "LOCAL_USER=" + local_user + "\n"
           "MAC_HOME=" + h + "\n"
           "VESKARI_HOME=" + folder.string() + "\n"
           "ARCHIVE_ROOT=" + h + "/Archive\n"
           "IMMICH_BACKUP_DIR=" + h + "/Immich_Backup\n"
           "MAIL_LOCAL_DIR=" + h + "/Correo\n"
           "SERVER_HOME=" + server("/home/alice") + "\n"
           "SERVER_PORTAL=" + server("/home/alice/veskari-private/www/portal") + "\n"
           "ACME_MODE=" + std::string(local ? "dns" : "http") + "\n"
           "DNS_PROVIDER=" + server("cloudflare") + "\n"
           "WG_ENABLED=" + std::string(local ? "0" : "1") + "\n"
           "WG_PORT=" + std::string(local ? "51820" : "443") + "\n"
           "WG_ENDPOINT=" + server("vpn.example.org:443") + "\n"
           "WG_SUBNET=10.8.0.0/24\n";
  }
};

TEST_F(SiteConfigTest, ServerModeWritesEveryLineInOrder) {
  ASSERT_TRUE(write_site_config(folder, server_request(), "https://archive.example.org/"));
  EXPECT_EQ(read_file(site_env), expected_content(false, "https://archive.example.org/"));
  EXPECT_FALSE(fs::exists(dns_env)) << "no credentials were given";
}

TEST_F(SiteConfigTest, LocalModeIgnoresEveryServerValue) {
  // Starts from a full server request, so the valid domain, provider and endpoint are present too
  // and must still come out blank.
  auto r = server_request();
  r.local_only = true;
  // This host and the four values after it would each be refused in server mode. The call can only
  // succeed if local mode skips their checks, and the credentials must not reach a file either.
  r.server_host = "not a host";
  r.server_user = "-x y";
  r.acme_mode = "bogus";
  r.wg_port = "99999";
  r.dns_env = "not credentials";
  ASSERT_TRUE(write_site_config(folder, r, ""));
  EXPECT_EQ(read_file(site_env), expected_content(true, ""));
  EXPECT_FALSE(fs::exists(dns_env));
}

TEST_F(SiteConfigTest, LocalUserFallsBackToUser) {
  // Takes the place of the fixture's USER for this test. Without the variable the file is expected
  // to hold the literal name "user".
  ScopedEnv no_user{"USER", std::nullopt};
  auto r = server_request();
  r.local_only = true;
  ASSERT_TRUE(write_site_config(folder, r, ""));
  EXPECT_EQ(read_file(site_env), expected_content(true, "", "user"));
}

TEST_F(SiteConfigTest, EachCheckHasItsMessage) {
  const std::string host_message =
      "Home server address can only contain letters, numbers and _.:-  (no @, spaces, or user@host -- just the host "
      "or IP; the SSH user goes in its own field)";
  // Every case breaks an accepted request, so the message belongs to that change. Blanks around a
  // host, port or provider are trimmed, but the certificate mode is compared exactly, so " dns" is
  // refused. The port must lie in 1 to 65535, and a lone + isn't a number. A credentials name
  // can't start with a digit or have a blank before the =.
  const struct {
    const char* what;
    std::function<void(SetupRequest&)> change;
    std::string message;
  } cases[] = {
      {"blank host", [](auto& r) { r.server_host = " \t"; }, "Home server address is required."},
      {"user@host", [](auto& r) { r.server_host = "alice@homeserver"; }, host_message},
      {"host read as an option", [](auto& r) { r.server_host = "-oProxyCommand"; },
       "Home server address can't start with -."},
      {"user with a space", [](auto& r) { r.server_user = "al ice"; },
       "Home server user can only contain letters, numbers and ./:@%+=,~-"},
      {"user read as an option", [](auto& r) { r.server_user = "-lroot"; }, "Home server user can't start with -."},
      {"host checked before the archive",
       [](auto& r) {
         // Host and archive are both blank, so the message tells which of them is checked first.
         r.server_host = "";
         r.archive_root = "";
       },
       "Home server address is required."},
      {"archive with =", [](auto& r) { r.archive_root = "~/a=b"; }, "Archive folder contains an unsupported character."},
      {"blank archive", [](auto& r) { r.archive_root = " "; }, "Archive folder is required."},
      {"domain", [](auto& r) { r.domain = "archive example.org"; },
       "Domain can only contain letters, numbers and _.:-  (no @, spaces, or user@host -- just the host or IP; the "
       "SSH user goes in its own field)"},
      {"acme upper case", [](auto& r) { r.acme_mode = "DNS"; }, "Certificate mode must be dns, http or manual."},
      {"acme leading space", [](auto& r) { r.acme_mode = " dns"; }, "Certificate mode must be dns, http or manual."},
      {"provider 41 letters", [](auto& r) { r.dns_provider = std::string(41, 'a'); },
       "DNS provider must be an acme.sh hook name (lowercase letters, digits, _)."},
      {"provider upper case", [](auto& r) { r.dns_provider = "Cloudflare"; },
       "DNS provider must be an acme.sh hook name (lowercase letters, digits, _)."},
      {"port 65536", [](auto& r) { r.wg_port = "65536"; }, "The WireGuard port must be a number (1-65535)."},
      {"port -1", [](auto& r) { r.wg_port = "-1"; }, "The WireGuard port must be a number (1-65535)."},
      {"port 0", [](auto& r) { r.wg_port = "0"; }, "The WireGuard port must be a number (1-65535)."},
      {"port letters", [](auto& r) { r.wg_port = "wg"; }, "The WireGuard port must be a number (1-65535)."},
      {"port plus only", [](auto& r) { r.wg_port = "+"; }, "The WireGuard port must be a number (1-65535)."},
      {"port checked with WireGuard off",
       [](auto& r) {
         // Turning WireGuard off doesn't skip the check, because the port is written to the file
         // either way.
         r.wg_enabled = false;
         r.wg_port = "x";
       },
       "The WireGuard port must be a number (1-65535)."},
      {"endpoint", [](auto& r) { r.wg_endpoint = "vpn.example.org:443/x"; },
       "The WireGuard endpoint looks invalid (host-or-ip:port)."},
      {"credentials with a space before =", [](auto& r) { r.dns_env = "CF_TOKEN =abc"; },
       "DNS credentials must be KEY=value lines."},
      {"credentials without =", [](auto& r) { r.dns_env = "# token\nCF_TOKEN"; },
       "DNS credentials must be KEY=value lines."},
      {"credentials name with a digit first", [](auto& r) { r.dns_env = "1CF=abc"; },
       "DNS credentials must be KEY=value lines."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The credentials cases fail only after site.env has been written. In a shared folder the
    // cases after them would be refused as already configured and never reach their own check.
    TempDir fresh;
    const fs::path f = fresh / "Veskari";
    auto r = server_request();
    r.instance_path = f.string();
    c.change(r);
    auto written = write_site_config(f, r, "https://archive.example.org/");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.message);
  }
}

TEST_F(SiteConfigTest, AcceptedValuesAreWrittenInTheirCleanForm) {
  // These are the accepted sides of the limits tested above: 65535 passes where 65536 fails, and a
  // provider of 40 letters passes where 41 fail. A blank port or certificate mode gets its
  // default, and a relative archive folder is written as typed.
  const struct {
    const char* what;
    std::function<void(SetupRequest&)> change;
    // The newline at the end is part of the match, so WG_PORT=443 can't be satisfied by a longer
    // number that starts the same way.
    std::string line;
  } cases[] = {
      {"port 443", [](auto& r) { r.wg_port = "443"; }, "WG_PORT=443\n"},
      {"blank port", [](auto& r) { r.wg_port = "  "; }, "WG_PORT=51820\n"},
      {"port 65535", [](auto& r) { r.wg_port = "65535"; }, "WG_PORT=65535\n"},
      {"empty acme mode", [](auto& r) { r.acme_mode = ""; }, "ACME_MODE=dns\n"},
      {"manual", [](auto& r) { r.acme_mode = "manual"; }, "ACME_MODE=manual\n"},
      {"provider of 40", [](auto& r) { r.dns_provider = std::string(40, 'z'); }, "DNS_PROVIDER=" + std::string(40, 'z') + "\n"},
      {"WireGuard off", [](auto& r) { r.wg_enabled = false; }, "WG_ENABLED=0\n"},
      {"blank domain", [](auto& r) { r.domain = " "; }, "DOMAIN=\n"},
      {"relative archive", [](auto& r) { r.archive_root = "Archive"; }, "ARCHIVE_ROOT=Archive\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    auto r = server_request();
    c.change(r);
    ASSERT_TRUE(write_site_config(fresh / "V", r, "http://h/"));
    EXPECT_NE(read_file(fresh / "V/config/site.env").find(c.line), std::string::npos);
  }
}

TEST_F(SiteConfigTest, CredentialsAreWrittenTrimmedWithInnerLinesAsTyped) {
  // Only the outside of the whole text is trimmed, and one newline is added at its end. Inner
  // carriage returns, empty lines, comments and indentation stay as typed. A value may be empty or
  // contain another =, and a name may start with an underscore.
  const struct {
    std::string typed, written;
  } cases[] = {
      {"\n  CF_Token=abc\r\n\n# zone\n  CF_Zone_ID=12 \n", "CF_Token=abc\r\n\n# zone\n  CF_Zone_ID=12\n"},
      {"# only comments\n# here", "# only comments\n# here\n"},
      {"EMPTY=", "EMPTY=\n"},
      {"_A=1\r\nB2=x=y", "_A=1\r\nB2=x=y\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    TempDir fresh;
    auto r = server_request();
    r.dns_env = c.typed;
    ASSERT_TRUE(write_site_config(fresh / "V", r, "http://h/"));
    EXPECT_EQ(read_file(fresh / "V/secrets/dns_env"), c.written);
    // The file holds secrets, so only its owner may read or write it.
    EXPECT_EQ(mode_of(fresh / "V/secrets/dns_env"), 0600u);
  }
}

TEST_F(SiteConfigTest, BothFilesAreOwnerOnlyWhateverTheMaskAndTheOldFile) {
  // These are octal masks. With 0000 the mask removes no permission at all, so 0600 can only come
  // from the write itself.
  for (mode_t mask : {0000, 0022, 0077}) {
    SCOPED_TRACE(mask);
    TempDir fresh;
    testing::ScopedUmask umask(mask);
    // An old, world-readable local configuration is replaced, not reused.
    write_file(fresh / "V/config/site.env", "SITE_URL=\nLOCAL_MODE=1\n", fs::perms(0644));
    auto r = server_request();
    // Without credentials no secrets file would be written, and there would be nothing to check
    // for the second file.
    r.dns_env = "CF_Token=secret";
    ASSERT_TRUE(write_site_config(fresh / "V", r, "http://h/"));
    EXPECT_EQ(mode_of(fresh / "V/config/site.env"), 0600u);
    EXPECT_EQ(mode_of(fresh / "V/secrets/dns_env"), 0600u);
    // Nothing but the two files is left behind (no temporary copies).
    EXPECT_EQ(std::distance(fs::directory_iterator(fresh / "V/config"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(fresh / "V/secrets"), fs::directory_iterator()), 1);
  }
}

TEST_F(SiteConfigTest, AFolderWithAPortalAddressIsNotConfiguredTwice) {
  const std::string refused =
      "This folder already has a Veskari configuration. Pick it from the list above instead of setting it up again, "
      "or choose a different, empty folder.";
  // What counts is a SITE_URL holding an http or https address, with or without single or double
  // quotes. An empty value or other text leaves the folder open for setup, even if the file
  // already exists.
  const struct {
    std::string existing;
    bool refused;
  } cases[] = {
      {"SITE_URL=http://homeserver.lan/\n", true},
      {"SITE_URL=\"http://homeserver.lan\"\n", true},
      {"SITE_URL='https://x.example'\n", true},
      {"LOCAL_MODE=1\nSITE_URL=\n", false},
      {"SITE_URL=not an address\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    TempDir fresh;
    write_file(fresh / "V/config/site.env", c.existing);
    auto r = server_request();
    // The refusal applies to local mode as well, although it has no address of its own to write.
    r.local_only = true;
    auto written = write_site_config(fresh / "V", r, "");
    if (c.refused) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), refused);
      // A refused call must leave the existing file exactly as it was, quotes included.
      EXPECT_EQ(read_file(fresh / "V/config/site.env"), c.existing);
    } else {
      EXPECT_TRUE(written) << written.error();
    }
  }
}

TEST_F(SiteConfigTest, BadCredentialsFailAfterTheConfigurationIsWritten) {
  auto r = server_request();
  r.dns_env = "not credentials";
  auto first = write_site_config(folder, r, "http://homeserver.lan/");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "DNS credentials must be KEY=value lines.");
  // The whole configuration is in place, address included, although the call reported a failure.
  // Callers can't take an error to mean that nothing was written.
  EXPECT_EQ(read_file(site_env), expected_content(false, "http://homeserver.lan/"));
  EXPECT_FALSE(fs::exists(dns_env));
  // So a second attempt meets a configured folder.
  r.dns_env = "";
  // The credentials are now blank and would pass, so the refusal comes only from the file that the
  // first attempt left.
  auto second = write_site_config(folder, r, "http://homeserver.lan/");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().starts_with("This folder already has a Veskari configuration.")) << second.error();
}

TEST_F(SiteConfigTest, FileSystemFailuresNameTheStep) {
  // Root ignores permission bits, so each failure comes from something of the wrong kind
  // standing where a folder or file must go.
  const struct {
    const char* what;
    // Gets the installation folder before it exists and puts the obstacle in it. The two secrets
    // cases get past the configuration, because config and site.env are free there and are written
    // first.
    std::function<void(const fs::path&)> arrange;
    std::string message;
  } cases[] = {
      {"config is a file", [](const fs::path& f) { write_file(f / "config", "x"); },
       "Could not create the instance configuration: " + os_error_text(EEXIST)},
      {"site.env is a folder", [](const fs::path& f) { fs::create_directories(f / "config/site.env"); },
       "Could not save the setup: " + os_error_text(EISDIR)},
      {"secrets is a file", [](const fs::path& f) { write_file(f / "secrets", "x"); },
       "Could not create the secrets folder: " + os_error_text(EEXIST)},
      {"dns_env is a folder", [](const fs::path& f) { fs::create_directories(f / "secrets/dns_env/x"); },
       "Could not save the DNS credentials: " + os_error_text(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    c.arrange(fresh / "V");
    auto r = server_request();
    // Needed for the two secrets cases: without credentials the secrets folder isn't used, and the
    // obstacle there would never be met.
    r.dns_env = "CF_Token=abc";
    auto written = write_site_config(fresh / "V", r, "http://h/");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.message);
  }
}

}  // namespace
}  // namespace veskari
