#pragma once
// A self-signed certificate for nas.local, for the tests that pin, compare or describe one.
#include <gio/gio.h>

#include <expected>
#include <string>

#include "core/gobject_ptr.hpp"

namespace veskari::testing {

// Made once with
// `openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -subj /CN=nas.local`:
// valid from 2026-12-16 02:48 UTC to 2126-11-22 02:48 UTC.
inline constexpr const char* kCertificatePem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBgDCCASWgAwIBAgIUWJUMjO8+KcxZMsyhWYtGyl7DMmQwCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJbmFzLmxvY2FsMCAXDTI2MTIxNjAyNDgwM1oYDzIxMjYxMTIy\n"
    "MDI0ODAzWjAUMRIwEAYDVQQDDAluYXMubG9jYWwwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAATvjEKDql8jav1RjzyZvHAQmbT8tAo4/eFZ3a79mduxWayS7Gog0IRv\n"
    "YZ5RcrqYRVSnbLPs/OMyhL+CfkAiUaXso1MwUTAdBgNVHQ4EFgQUJhNd728Q52nx\n"
    "xsyOSFBsNZ+22jEwHwYDVR0jBBgwFoAUJhNd728Q52nxxsyOSFBsNZ+22jEwDwYD\n"
    "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEAgRPNAOAJbNnOtlcDmlDP\n"
    "fSP5Mcx5Dk+pUXcLG2GPyCsCIQDtsY0B//Ai6lY1Z/70P1lUHIK9zjPlerGCi4HO\n"
    "gUcTuQ==\n"
    "-----END CERTIFICATE-----\n";

// kCertificatePem read by GIO, or why GIO cannot read it here (a test skips then):
//   auto certificate = test_certificate();
//   if (!certificate) GTEST_SKIP() << certificate.error();
inline std::expected<GObjectPtr<GTlsCertificate>, std::string> test_certificate() {
  g_autoptr(GError) error = nullptr;
  GObjectPtr<GTlsCertificate> certificate = adopt(g_tls_certificate_new_from_pem(kCertificatePem, -1, &error));
  if (!certificate) return std::unexpected(std::string("GIO has no TLS backend here: ") + error->message);
  return certificate;
}

}  // namespace veskari::testing
