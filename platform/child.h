#pragma once

// A program started and watched by this process: its exit status, or a kill. The watchdog
// starts the new launcher build this way.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace qv::platform {

class Child {
 public:
  // Starts program with the arguments in workDir; the child inherits the standard streams.
  static Result<std::unique_ptr<Child>> start(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const std::filesystem::path& workDir);
  // Destroying the handle leaves the program running.
  virtual ~Child() = default;
  virtual std::int64_t pid() const = 0;
  // Waits for the exit: its code (a program ended by a signal gives 128 + the signal, as shells
  // report it; -1 when the status cannot be read), or nothing when the token stopped first.
  // One waiter at a time.
  virtual std::optional<int> wait(std::stop_token st) = 0;
  // Ends the program at once; nothing when it has ended already.
  virtual void kill() = 0;
};

// Waits until the process with that id has ended or the limit has passed. Returns at once for
// an id of 0 or less and for a process that cannot be opened for waiting (it has ended).
void waitPID(std::int64_t pid, std::chrono::milliseconds limit);

}  // namespace qv::platform

namespace qv::platform {

// What the system appends to a program's name: ".exe" on Windows, nothing on Linux.
std::string_view executableSuffix();

}  // namespace qv::platform
