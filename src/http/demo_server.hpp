#pragma once
// The demo server: the bundled, read-only demo archive on a loopback port, with fixed
// answers for the few service paths its pages call.
#include <atomic>
#include <expected>
#include <filesystem>
#include <string>

#include "core/fd.hpp"
#include "http/request_target.hpp"
#include "http/server_slots.hpp"

namespace veskari {

// The running demo's address ("http://127.0.0.1:PORT/"), starting it when the slot holds
// no live server. `resource_dir` is the application's resource folder; empty means "ask
// default_resource_dir() now". The folder "demo" in it must hold index.html and
// demo-manifest.json. Fails with the text for the user; the slot's lock is held throughout,
// including the wait for a dead server's thread.
std::expected<std::string, std::string> start_demo(DemoServers& slot, const std::filesystem::path& resource_dir);

// The demo's serving loop over the opened demo folder; closes the listener on return.
void serve_demo(UniqueFd listener, const ServedFolder& demo_root, const std::atomic<bool>& stop);

}  // namespace veskari
