#pragma once
// The files a launch names: this program's arguments are only files to import.
#include <string>
#include <vector>

#include <gio/gio.h>

namespace veskari::shell {

// The launch's arguments as files, byte for byte as given and taken against the launch's own
// working folder (a second launch sends its own over the bus); empty when none is usable.
std::vector<std::string> launch_files(GApplicationCommandLine* line);

// Whether the launch asks for no window (`--background`, the autostart entry's argument),
// which is no file.
bool launched_in_background(GApplicationCommandLine* line);

}  // namespace veskari::shell
