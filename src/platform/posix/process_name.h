#pragma once

namespace qz::platform {

// Names the process after the command that started it, the last part of `command` (argv[0]),
// cut to the kernel's 15 bytes. The qz-speech command becomes the program in libexec, after
// whose file the kernel names the process; hosts look for it by the name that they started,
// which may be a link's ("my-speech"). Leaves the name when `command` is null or empty.
void nameProcessAfter(const char* command);

}  // namespace qz::platform
