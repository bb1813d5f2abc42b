#pragma once
// The installation's site configuration (config/site.env) and DNS credentials
// (secrets/dns_env), written from the setup request.
#include <expected>
#include <filesystem>
#include <string>

#include "setup/setup_request.hpp"

namespace veskari {

// Checks the request's configuration values and writes config/site.env in `folder` (and, in
// server mode, secrets/dns_env when credentials were given), both readable by the owner
// only. `site_url` is written as given (empty in local-only mode). Refuses a folder whose
// configuration already holds a valid SITE_URL line. Fails with the first failing check's or
// write's message; what was written before that stays.
std::expected<void, std::string> write_site_config(const std::filesystem::path& folder, const SetupRequest& request,
                                                   const std::string& site_url);

}  // namespace veskari
