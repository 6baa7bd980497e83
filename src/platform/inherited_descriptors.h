// What a started program inherits from the installer: its standard input, output and error, and
// nothing else. The installer, often root, holds TLS connections, Unix sockets, lock and log
// files that libraries opened without close-on-exec; a package installer or a browser started for
// the user must never get them. Every spawn and exec of the project goes through one of these.
//
// Thread safety: any thread. The two for a child between fork and exec are async-signal-safe.
#pragma once

#include <spawn.h>

namespace launchweave::platform {

// The first descriptor a child may not inherit.
inline constexpr int kFirstPrivateDescriptor = 3;

// Adds "close every descriptor from 3 up" as the last file action of a posix_spawn, after any
// dup2 onto 0-2. False when the action cannot be added (the spawn must then not go ahead).
[[nodiscard]] bool AddCloseInheritedDescriptors(posix_spawn_file_actions_t* actions);

// Before an exec in this process (or in a forked child): marks every descriptor from 3 up
// close-on-exec, so that the exec drops them while descriptors still needed until the exec (the
// program's own memfd, a pipe that reports a failed exec) stay usable. False when it could not
// be done for every descriptor.
bool MarkInheritedDescriptorsCloseOnExec();

}  // namespace launchweave::platform
