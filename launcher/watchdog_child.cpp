// A stand-in for a new launcher build, started by the watchdog in tests. QV_CHILD_MODE says how
// it behaves: "signal" sets the health event and then fails anyway, "exit0" and "exit1" end
// before any signal, "silent" never answers, "hold" holds its own file as a launcher does and
// then writes the file QV_CHILD_READY names and waits. "handon" holds its file, starts itself
// again as a watchdog is started, in mode "latehold", and ends at once; "latehold" waits two
// seconds before it takes the hold (a watchdog slow to reach main), then writes its process id
// into the file QV_CHILD_READY names and waits.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/process.h"
#include "platform/session.h"

int main(int argc, char** argv) {
  const char* m = std::getenv("QV_CHILD_MODE");
  std::string mode = m ? m : "";
  if (mode == "exit0") return 0;
  if (mode == "exit1") return 1;
#ifndef _WIN32
  if (mode == "handon") {
    qv::platform::holdOwnProgram();
    ::setenv("QV_CHILD_MODE", "latehold", 1);
    auto self = qv::platform::executablePath(argv[0]);
    return qv::platform::startDetached(self, {}, self.parent_path(), true) ? 7 : 0;
  }
#endif
  if (mode == "latehold") {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    qv::platform::holdOwnProgram();
    if (const char* ready = std::getenv("QV_CHILD_READY"))
      std::ofstream(ready) << qv::platform::processId();
  }
  if (mode == "hold") {
    qv::platform::holdOwnProgram();
    if (const char* ready = std::getenv("QV_CHILD_READY")) std::ofstream(ready) << "held";
  }
  if (mode == "signal") {
    for (int i = 1; i + 1 < argc; ++i)
      if (std::strcmp(argv[i], "--signal") == 0) {
        if (qv::platform::signalHealthy(argv[i + 1])) return 9;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 1;  // an error after the signal does not count
      }
    return 8;
  }
  std::this_thread::sleep_for(std::chrono::minutes(5));
  return 0;
}
