#pragma once

// The health signal between a watchdog and the build it started: a named, manual-reset event
// that starts unset. Windows: a kernel event of the logon session. Linux: an abstract Unix
// socket named after the event; a connection counts only when its peer runs as the same user,
// and nothing is left on disk when the watchdog ends.

#include <memory>
#include <stop_token>
#include <string>

#include "core/base/error.h"

namespace qv::platform {

class HealthEvent {
 public:
  // Creates the event; fails when the name is taken or the system refuses.
  static Result<std::unique_ptr<HealthEvent>> create(const std::string& name);
  virtual ~HealthEvent() = default;
  // Whether the event has been set; does not block. Any thread.
  virtual bool isSet() = 0;
  // Blocks until the event is set (true) or the token stops (false). One waiter at a time.
  virtual bool wait(std::stop_token st) = 0;
};

// Sets the named event; an error when it does not exist or the owner did not take the signal.
Error signalHealthy(const std::string& name);

}  // namespace qv::platform
