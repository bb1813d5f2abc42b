/*
 * Keeps one remembered answer per device identity in a small JSON file. Nothing is cached: each
 * lookup reads the file, and each change reads it, alters one entry and writes the whole document
 * back. Reading treats any trouble as "no choices yet" and so falls back to Ask, while writing
 * reports its failures to the caller.
 */
#include "devices/device_choices.hpp"

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/os_error.hpp"
#include "core/translation.hpp"
#include "installations/desktop_settings.hpp"

namespace veskari {

namespace {

// A few thousand devices; a file larger than this is not ours.
constexpr std::size_t choices_size_limit = 256 * 1024;

// Returns either an empty object or a document whose "devices" is an object, so callers need to
// test only whether that key is present.
Json read_choices(const std::filesystem::path& path) {
  auto text = read_config_file(path, choices_size_limit);
  if (!text) return Json::object();
  auto parsed = parse_json_document(*text);
  if (!parsed || !parsed->is_object() || !parsed->contains("devices") || !(*parsed)["devices"].is_object())
    return Json::object();
  return *parsed;
}

}  // namespace

std::string_view device_choice_name(DeviceChoice choice) {
  switch (choice) {
    case DeviceChoice::Always: return "always";
    case DeviceChoice::Never: return "never";
    // Ask shares the final return, which also answers for a value outside the enumeration.
    case DeviceChoice::Ask: break;
  }
  return "ask";
}

std::optional<DeviceChoice> device_choice_from_name(std::string_view name) {
  for (const auto choice : {DeviceChoice::Ask, DeviceChoice::Always, DeviceChoice::Never})
    if (device_choice_name(choice) == name) return choice;
  return std::nullopt;
}

std::optional<std::filesystem::path> device_choices_path() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / "veskari" / "devices.json";
}

DeviceChoice device_choice(std::string_view identity) {
  auto path = device_choices_path();
  if (!path) return DeviceChoice::Ask;
  const Json choices = read_choices(*path);
  // `choices` is const, and indexing a const object with a missing key is not allowed, so presence
  // is checked first.
  if (!choices.contains("devices")) return DeviceChoice::Ask;
  const Json& devices = choices["devices"];
  const auto found = devices.find(std::string(identity));
  if (found == devices.end() || !found->is_string()) return DeviceChoice::Ask;
  return device_choice_from_name(found->get<std::string>()).value_or(DeviceChoice::Ask);
}

std::expected<void, std::string> remember_device_choice(std::string_view identity, DeviceChoice choice) {
  auto path = device_choices_path();
  if (!path)
    return std::unexpected(std::string(_("Could not remember this device: no configuration folder was found.")));
  // The document is kept whole, so other devices and other top-level keys survive the rewrite.
  Json choices = read_choices(*path);
  if (!choices.contains("devices")) choices["devices"] = Json::object();
  // Ask is stored as absence, which device_choice reads back as Ask.
  if (choice == DeviceChoice::Ask) choices["devices"].erase(std::string(identity));
  else choices["devices"][std::string(identity)] = std::string(device_choice_name(choice));
  if (auto made = create_folders(path->parent_path()); !made)
    return std::unexpected(
        fill(_("Could not remember this device: {error}"), {{"error", os_error_text(made.error())}}));
  // With the replace handler, an identity that is not valid UTF-8 is written with U+FFFD instead
  // of making dump throw.
  if (auto written = write_file_atomic(*path, choices.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"); !written)
    return std::unexpected(
        fill(_("Could not remember this device: {error}"), {{"error", os_error_text(written.error())}}));
  return {};
}

}  // namespace veskari
