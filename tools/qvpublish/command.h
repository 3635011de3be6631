#pragma once

// qvpublish subcommands. Each lives in its own file and registers itself with QV_COMMAND, so
// adding one touches nothing else.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::publish {

using Args = std::vector<std::string>;
// Returns the process exit status.
using CommandFn = std::function<int(const Args& args)>;

struct Command {
  std::string name;
  std::string usage;  // one line: "check CONFIG.json [--lang CODE]"
  CommandFn run;
};

std::vector<Command>& commands();

struct Registrar {
  Registrar(std::string name, std::string usage, CommandFn fn) {
    commands().push_back({std::move(name), std::move(usage), std::move(fn)});
  }
};

#define QV_COMMAND_CAT2(a, b) a##b
#define QV_COMMAND_CAT(a, b) QV_COMMAND_CAT2(a, b)
#define QV_COMMAND(name, usage, fn) \
  static ::qv::publish::Registrar QV_COMMAND_CAT(qvCommand_, __LINE__)(name, usage, fn)

// Small argument helpers shared by the commands.
struct Flags {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // "--key", value ("" for switches)

  // All values of an option, in order.
  std::vector<std::string> all(std::string_view name) const;
  // The last value of an option, or def.
  std::string get(std::string_view name, std::string_view def = "") const;
  bool has(std::string_view name) const;
};

// Parses args; options listed in switches take no value. An unknown option or a missing value
// is reported on stderr and yields nullopt... (returned as false).
bool parseFlags(const Args& args, const std::vector<std::string>& valued,
                const std::vector<std::string>& switches, Flags& out);

// Prints "qvpublish: <text>" on stderr and returns exit status 2 (usage errors).
int usageError(std::string_view text);

}  // namespace qv::publish
