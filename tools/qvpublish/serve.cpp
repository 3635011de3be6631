// qvpublish serve: a local mirror of a release folder for checking a launcher before publishing,
// with optional faults to see how it copes with a bad mirror.

#include <iostream>

#include "tools/mirror/mirror.h"
#include "tools/qvpublish/command.h"

namespace qv::publish {

namespace {

// Arguments are checked in full before the server is built: the folder must exist, the port must
// be in range and the fault specs must parse. After that, 1 means run returned an error and 0 that
// it ended without one.
int serve(const Args& args) {
  Flags f;
  if (!parseFlags(args, {"--port", "--host", "--fault"}, {"--log"}, f)) return 2;
  if (f.positional.size() != 1)
    return usageError("usage: qvpublish serve DIR [--port N] [--fault SPEC]... [--log]");
  std::error_code ec;
  if (!std::filesystem::is_directory(f.positional[0], ec))
    return usageError(f.positional[0] + ": not a folder");
  int port = 0;
  try {
    port = std::stoi(f.get("--port", "0"));
  } catch (...) {
    // stoi throws on text that is no number and on overflow; -1 sends both to the range check
    // below, which also refuses a parsed 70000.
    port = -1;
  }
  if (port < 0 || port > 65535) return usageError("bad port " + f.get("--port"));

  std::vector<mirror::Fault> faults;
  for (const auto& spec : f.all("--fault")) {
    auto fault = mirror::parseFault(spec);
    if (!fault) return usageError(fault.error().message());
    faults.push_back(*fault);
  }
  mirror::Server server(f.positional[0], std::move(faults));
  if (f.has("--log"))
    server.logTo([](const mirror::Hit& h) {
      std::cerr << h.method << " /" << h.path << (h.range.empty() ? "" : " " + h.range) << " "
                << h.status << std::endl;
    });
  // The callback prints the URL with std::endl, which flushes, so a script reading this through a
  // pipe gets the address at once.
  Error err = server.run(f.get("--host", "127.0.0.1"), port,
                         [](const std::string& url) { std::cout << url << std::endl; });
  if (err) {
    std::cerr << "qvpublish: " << err.message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

QV_COMMAND("serve", "serve DIR [--port N] [--host ADDR] [--fault PATTERN:KEY=VALUE,...]... [--log]",
           serve);

}  // namespace qv::publish
