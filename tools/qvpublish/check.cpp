// qvpublish check: the configuration checks the launcher runs at start, for the operator.

#include <fstream>
#include <iostream>
#include <sstream>

#include <filesystem>

#include "core/base/paths.h"
#include "core/i18n/catalog.h"
#include "core/launchercfg/config.h"
#include "tools/qvpublish/command.h"
#include "tools/qvpublish/inspect.h"

namespace qv::publish {

namespace {

constexpr std::size_t kConfigLimit = 4 * 1024 * 1024;  // what the launcher reads of config.json

int check(const Args& args) {
  Flags f;
  if (!parseFlags(args, {"--lang"}, {}, f)) return 2;
  if (f.positional.size() != 1)
    return usageError("usage: qvpublish check CONFIG.json [--lang CODE] | MIRRORDIR");
  std::string lang = i18n::Match(f.get("--lang", "en"), {});
  if (lang.empty()) return usageError("unknown language " + f.get("--lang"));
  i18n::Set(lang);

  const std::string& path = f.positional[0];
  // A mirror folder is checked as inspect checks it: every list, object, chunk index and chunk.
  std::error_code ec;
  if (std::filesystem::is_directory(toPath(path), ec)) return inspectManifest({path});

  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "fatal: " << path << ": cannot open\n";
    return 1;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() > kConfigLimit) {
    std::cout
        << "fatal: "
        << launchercfg::describe(Error::msg("%s: слишком большой файл", {"config.json"})).message()
        << "\n";
    return 1;
  }

  launchercfg::Parsed p = launchercfg::Parse(data);
  if (p.error) {
    std::cout << "fatal: " << p.error.message() << "\n";
    return 1;
  }
  // Languages configured in the file extend the catalogue, as in the launcher.
  if (p.config.Languages.Texts)
    for (const auto& [code, texts] : *p.config.Languages.Texts) i18n::Override(code, texts);
  launchercfg::Issues is = p.config.Check();
  for (const auto& e : is.Fatal) std::cout << "fatal: " << e.message() << "\n";
  for (const auto& e : is.Warn) std::cout << "warning: " << e.message() << "\n";
  for (const auto& e : is.Info) std::cout << "info: " << e.message() << "\n";
  if (is.Fatal.empty() && is.Warn.empty() && is.Info.empty()) std::cout << "ok\n";
  return is.Fatal.empty() ? 0 : 1;
}

}  // namespace

QV_COMMAND("check", "check CONFIG.json [--lang CODE] | MIRRORDIR", check);

}  // namespace qv::publish
