#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace qv::platform {

// The running executable's path with symbolic links resolved; the unresolved path when
// resolving fails, empty when even that is unknown.
std::filesystem::path executablePath(const char* argv0);

// The program's arguments after its name, as UTF-8 text. Windows hands main() the arguments in
// the ANSI code page, so they are read again from the wide command line there.
std::vector<std::string> arguments(int argc, char** argv);

// Starts a program with the arguments in the working directory and lets it run on its own: no
// handle is kept and nothing waits for it. A Windows program (a PE image) is started through
// `wine` when that is on the PATH. With handOnHold the program, started from this process's own
// program file (the watchdog), takes over this process's hold on it (below), so the file is
// held without a gap when this process ends before the program has started.
Error startDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workDir, bool handOnHold = false);

// Linux lets the file of a running program be deleted; Windows refuses. So that a clean-up can
// tell a launcher file that something still runs from (the watchdog runs from the previous
// build's file), every launcher process holds its own program file until it ends: a shared
// lock on Linux, which its children do not inherit unless handed on; nothing on Windows, where
// the system does. The lock is never waited for: anyone who may read the file can lock it, and
// a start carries on without the hold rather than hang. A hold handed on by startDetached is
// taken over.
void holdOwnProgram();

// Deletes a program file unless a process runs from it: no error when it is gone or was never
// there; an error (the file is busy) while a process holds it as above, and errNoLocks() where
// the file's file system cannot lock it, so whether a process runs from it is unknown.
Error removeUnlessRunning(const std::filesystem::path& file);
const Error& errNoLocks();

// Whether the failure of an exclusive lock on a read-only descriptor with the system's error
// code means that the file system cannot lock it that way (NFS): not that someone holds it.
bool locksUnsupported(int code);

// Asks the system not to sleep until the returned function is called; a function that does
// nothing when the system offers no such request.
std::function<void()> inhibitSleep(const std::string& why);

// Why the desktop's proxy settings and the sleep request are out of reach on this system (on
// Linux: no GIO, as on a server without a desktop), for the log; "" when they are not.
std::string desktopServicesMissing();

}  // namespace qv::platform
