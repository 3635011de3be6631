/*
 * Turns an executable's path into a checked configuration. The text is config.json from the
 * payload, or the template when either cannot be read; it is parsed, extended by launcher.json and
 * checked last, so the checks judge the merged result. readConfig touches no shared state, while
 * loadConfig also puts the reader into a mutex-guarded slot, from which programName() later reads.
 */
#include "launcher/loadconfig.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/launchercfg/override.h"

namespace qv::app {

const std::string_view kTemplateConfig =
    R"({ "qvlauncher": 3, "id": "template", "build": 1, "keys": [], "serverName": "Шаблон лаунчера", "mirrors": [] })";

namespace {

constexpr std::int64_t kConfigLimit = 4 * 1024 * 1024;
constexpr std::int64_t kProgramLimit = 4096;
// launcher.json holds a list of addresses; more than this is no override file.
constexpr std::uintmax_t kOverrideLimit = 4 * 1024 * 1024;

// The payload the process keeps; written once at start, read from any thread.
class KeptPayload {
 public:
  void keep(std::optional<payload::Reader> r) {
    std::lock_guard lock(mu_);
    reader_ = std::move(r);
  }
  // Hands out a copy, so the lock covers the copying and not the caller's reading from the
  // payload.
  std::optional<payload::Reader> get() const {
    std::lock_guard lock(mu_);
    return reader_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<payload::Reader> reader_;  // guarded by mu_
};

KeptPayload& kept() {
  static KeptPayload k;
  return k;
}

// launcher.json: nothing when it is absent or unreadable, else its text or a size error.
std::optional<Result<std::string>> readOverride(const std::filesystem::path& path) {
  std::error_code ec;
  // With an error_code a path that cannot be examined does not throw; a folder of this name counts
  // as absent too.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kOverrideLimit)
    return Result<std::string>(fail(Error::msg("%s: слишком большой файл", {"launcher.json"})));
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return Result<std::string>(ss.str());
}

}  // namespace

LoadedConfig readConfig(const std::filesystem::path& exePath, bool localOverride) {
  LoadedConfig out;
  std::string text(kTemplateConfig);
  if (auto r = payload::OpenFile(exePath)) {
    if (auto c = r->ReadFile("config.json", kConfigLimit)) {
      text = std::move(*c);
      // Moved only once config.json has been read, which keeps the rule that a set payload means
      // the configuration came from it.
      out.payload = std::move(*r);
    } else {
      r->Close();
    }
  }

  launchercfg::Parsed p = launchercfg::Parse(text);
  out.config = std::move(p.config);
  if (p.error) {
    // Returns before launcher.json is looked at, so a parse error comes without warnings; the
    // payload stays set.
    out.fatal = p.error;
    out.fatals = {p.error};
    return out;
  }

  Error overrideWarn;
  if (localOverride) {
    if (auto data = readOverride(exePath.parent_path() / "launcher.json")) {
      // The outer optional says whether there was a file, the inner Result whether its size was
      // acceptable; both failures end in the same warning, never in a fatal error.
      Error e = *data ? launchercfg::ApplyOverride(**data, out.config) : data->error();
      if (e) overrideWarn = Error::keyed("err.config", {"file", "launcher.json", "err", e});
    }
  }

  launchercfg::Issues is = out.config.Check();
  // Err() joins the fatal issues, so it has to run before the next line moves them away.
  out.fatal = is.Err();
  out.fatals = std::move(is.Fatal);
  if (overrideWarn) out.warnings.push_back(overrideWarn);
  for (auto& w : is.Warn) out.warnings.push_back(std::move(w));
  out.info = std::move(is.Info);
  return out;
}

LoadedConfig loadConfig(const std::filesystem::path& exePath) {
  LoadedConfig out = readConfig(exePath);
  kept().keep(out.payload);
  return out;
}

std::optional<payload::Reader> keptPayload() {
  return kept().get();
}

std::optional<std::string> programName(const payload::Reader& r) {
  auto data = r.ReadFile("program.json", kProgramLimit);
  if (!data) return std::nullopt;
  return launchercfg::ParseProgram(*data);
}

std::optional<std::string> programName() {
  auto r = keptPayload();
  if (!r) return std::nullopt;
  return programName(*r);
}

}  // namespace qv::app
