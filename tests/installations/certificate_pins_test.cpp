// The certificate pins file read back at start-up, on real files, FIFOs, links and folders.
#include "installations/certificate_pins.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/json.hpp"
#include "installations/not_a_config_file.hpp"
#include "support/test_certificate.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using veskari::testing::TempDir;
using veskari::testing::write_file;

using veskari::testing::kCertificatePem;
using veskari::testing::test_certificate;

// How many pins a start-up would read from `path`.
std::size_t pins_read(const fs::path& path) { return CertificatePins(path).certificates().size(); }

// Whatever stands in for the pins file, the portal window must open as it does without one:
// with no pins, and a new pin saved in place of the stand-in.
TEST(CertificatePins, AnythingButASmallRegularFileIsNoPins) {
  const auto certificate = test_certificate();
  if (!certificate) GTEST_SKIP() << certificate.error();
  TempDir dir;
  const fs::path file = dir / "veskari/trusted-certificates.json";
  OrderedJson pin = OrderedJson::object();
  pin["sha256"] = sha256_fingerprint(certificate->get());
  pin["pem"] = kCertificatePem;
  OrderedJson hosts = OrderedJson::object();
  hosts["nas.local"] = pin;
  OrderedJson document = OrderedJson::object();
  document["hosts"] = hosts;
  const std::string pins = document.dump(2) + "\n";
  write_file(file, pins);
  ASSERT_EQ(pins_read(file), 1u) << "the file as the program writes it is read";

  for (const auto& c : veskari::testing::kNotAConfigFile) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file);
    veskari::testing::put_not_a_config_file(c.kind, file, pins, kPinsFileMaxBytes);
    EXPECT_EQ(veskari::testing::read_or_fail(file, [&] { return pins_read(file); }), 0u);
  }

  fs::remove_all(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto pins_now = veskari::testing::read_or_fail(file, [&] { return std::optional<CertificatePins>(file); });
  ASSERT_TRUE(pins_now);
  ASSERT_TRUE(pins_now->pin("NAS.local", certificate->get()));
  EXPECT_EQ(veskari::testing::read_or_fail(file, [&] { return pins_read(file); }), 1u)
      << "the FIFO is replaced by the file, not written into";
}

// Host names are compared without regard to case: the address the user typed, the one in the
// file and the one the engine asks about may differ only in case and name the same server.
TEST(CertificatePins, TheHostsCaseDoesNotMatter) {
  const auto certificate = test_certificate();
  if (!certificate) GTEST_SKIP() << certificate.error();
  TempDir dir;
  const fs::path file = dir / "veskari/trusted-certificates.json";
  OrderedJson hosts = OrderedJson::object();
  hosts["NAS.Local"] = OrderedJson{{"sha256", sha256_fingerprint(certificate->get())}, {"pem", kCertificatePem}};
  write_file(file, OrderedJson{{"hosts", hosts}}.dump(2) + "\n");

  const struct {
    const char* host;
    bool found;
  } lookups[] = {
      {"NAS.Local", true}, {"nas.local", true}, {"NAS.LOCAL", true}, {"nAS.lOCAL", true},
      {"nas.local.", false}, {"nas.locals", false}, {"other.local", false},
  };
  {
    const CertificatePins pins(file);
    for (const auto& lookup : lookups) EXPECT_EQ(pins.find(lookup.host) != nullptr, lookup.found) << lookup.host;
    const auto certificates = pins.certificates();
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(certificates.begin()->first, "nas.local") << "the web view is told one form of each host";
  }

  // Pinned under one spelling, found, kept and forgotten under others.
  {
    CertificatePins pins(file);
    ASSERT_TRUE(pins.pin("Photos.Example.ORG", certificate->get()));
    EXPECT_NE(pins.find("photos.example.org"), nullptr);
    ASSERT_TRUE(pins.pin("NAS.LOCAL", certificate->get()));
    EXPECT_EQ(pins.certificates().size(), 2u) << "a pin for the same host in another case replaces the old one";
  }
  {
    CertificatePins pins(file);
    EXPECT_NE(pins.find("PHOTOS.example.org"), nullptr) << "read back from the file";
    EXPECT_EQ(pins.certificates().size(), 2u);
    ASSERT_TRUE(pins.forget("photos.EXAMPLE.org"));
    EXPECT_EQ(pins.find("Photos.Example.ORG"), nullptr);
  }
  const CertificatePins after(file);
  EXPECT_EQ(after.find("photos.example.org"), nullptr) << "forgotten in the file too";
  EXPECT_NE(after.find("nas.local"), nullptr);
}

}  // namespace
}  // namespace veskari
