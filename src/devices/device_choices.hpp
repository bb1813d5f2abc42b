#pragma once
// What the user chose for each device once and for all ("Always import", "Never ask"), by the
// device's volume identity, in a small settings file of the configuration folder:
// <config folder>/veskari/devices.json, {"devices": {identity: "always" | "never"}}.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veskari {

enum class DeviceChoice { Ask, Always, Never };

// "ask", "always", "never".
std::string_view device_choice_name(DeviceChoice choice);
std::optional<DeviceChoice> device_choice_from_name(std::string_view name);

// <config folder>/veskari/devices.json, or nothing without a configuration folder.
std::optional<std::filesystem::path> device_choices_path();

// The remembered choice for `identity`; Ask when there is none, and when the file is missing,
// not a regular file, larger than it can be, or not the JSON above (it is then left as it is
// until the next choice replaces it).
DeviceChoice device_choice(std::string_view identity);

// Remembers `choice` for `identity` (Ask forgets the device), the file replaced in one step.
// Fails with "Could not remember this device: {error}" or "Could not remember this device: no
// configuration folder was found.".
std::expected<void, std::string> remember_device_choice(std::string_view identity, DeviceChoice choice);

}  // namespace veskari
