// qvpublish: the operator's side of the launcher: configuration checks, keys, releases,
// payloads and a local mirror.

#include <cstdio>
#include <iostream>

#include "core/base/version.h"
#include "core/i18n/catalog.h"
#include "core/tr/tr.h"
#include "platform/process.h"
#include "tools/qvpublish/command.h"

namespace qv::publish {

// The vector is built on the first call, so code that runs during the static initialisation of
// another source file finds it ready for use.
std::vector<Command>& commands() {
  static std::vector<Command> all;
  return all;
}

std::vector<std::string> Flags::all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : options)
    if (k == name) out.push_back(v);
  return out;
}

// The last occurrence wins: "--lang de --lang=en" gives "en". The default serves only when the
// option is absent; one given as "--lang=" yields an empty string.
std::string Flags::get(std::string_view name, std::string_view def) const {
  std::string out(def);
  for (const auto& [k, v] : options)
    if (k == name) out = v;
  return out;
}

bool Flags::has(std::string_view name) const {
  for (const auto& [k, v] : options)
    if (k == name) return true;
  return false;
}

// Sorts arguments into options and positionals, e.g. "--out k.txt --force x" gives the options
// --out=k.txt and --force and the positional x. On failure the message is already printed and out
// may be partly filled, so callers just return 2.
bool parseFlags(const Args& args, const std::vector<std::string>& valued,
                const std::vector<std::string>& switches, Flags& out) {
  auto in = [](const std::vector<std::string>& list, const std::string& s) {
    for (const auto& x : list)
      if (x == s) return true;
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Everything after a bare "--" is positional, which lets a file name begin with two dashes.
    if (a == "--") {
      for (++i; i < args.size(); ++i) out.positional.push_back(args[i]);
      break;
    }
    if (!a.starts_with("--")) {
      out.positional.push_back(a);
      continue;
    }
    std::string name = a, value;
    bool inline_value = false;
    // Splits at the first "=", so a value may hold more of them: "--notes=a=b" gives "a=b".
    if (auto eq = a.find('='); eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inline_value = true;
    }
    if (in(switches, name)) {
      out.options.emplace_back(name, "");
    } else if (in(valued, name)) {
      if (!inline_value) {
        if (i + 1 >= args.size()) {
          std::cerr << "qvpublish: " << name << " needs a value\n";
          return false;
        }
        // The next argument is taken as the value whatever it looks like, even if it begins with
        // "--".
        value = args[++i];
      }
      out.options.emplace_back(name, value);
    } else {
      std::cerr << "qvpublish: unknown option " << name << "\n";
      return false;
    }
  }
  return true;
}

int usageError(std::string_view text) {
  std::cerr << "qvpublish: " << text << "\n";
  return 2;
}

}  // namespace qv::publish

int main(int argc, char** argv) {
  using namespace qv::publish;
  // Both catalogues are loaded before any command runs, since commands select a language and print
  // messages.
  qv::i18n::load();
  qv::tr::load();
  const std::vector<std::string> all = qv::platform::arguments(argc, argv);
  std::string name = all.empty() ? "" : all[0];
  if (name == "--version" || name == "version") {
    std::cout << qv::versionLine("qvpublish") << "\n";
    return 0;
  }
  for (const auto& c : commands()) {
    if (c.name == name) return c.run(Args(all.begin() + 1, all.end()));
  }
  std::cerr << (name.empty() || name == "help" || name == "--help"
                    ? ""
                    : "qvpublish: unknown command " + name + "\n")
            << "usage:\n";
  for (const auto& c : commands()) std::cerr << "  qvpublish " << c.usage << "\n";
  std::cerr << "  qvpublish --version\n";
  // Asking for help, or giving no command, is not an error; an unknown command returns 2 like
  // other usage errors.
  return name.empty() || name == "help" || name == "--help" ? 0 : 2;
}
