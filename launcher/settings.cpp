/*
 * Turns a server id into a data folder and keeps the player's settings there as JSON. dataDir
 * picks the folder, loadSettings reads the file when a SettingsStore is built from a folder, and
 * each save writes the whole record back through saveSettings. An empty path stands for no folder:
 * reading then gives defaults and saving gives an error. The remaining functions work out the
 * language, the game folder and the dialog's values from a record passed in.
 */
#include "launcher/settings.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/base/paths.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/updater/state.h"
#include "platform/fs.h"
#include "platform/session.h"

namespace qv::app {

namespace fs = std::filesystem;

namespace {

// Plain ASCII ranges, so the answer does not vary with the locale and each byte of a UTF-8 letter
// outside ASCII is refused.
bool idChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::string dataDirName(std::string_view id) {
  bool ok = !id.empty() && id.size() <= 40;
  for (char c : id) ok = ok && idChar(c);
  return "QvLauncher-" + (ok ? std::string(id) : std::string("qvlauncher"));
}

fs::path dataDir(std::string_view id) {
  fs::path base = platform::appDataDir();
  // Without this check the join would give a relative path, and the files would land under the
  // working folder.
  if (base.empty()) return {};
  return base / dataDirName(id);
}

Settings loadSettings(const fs::path& dir, Logger* log) {
  Settings s;
  if (dir.empty()) return s;
  std::ifstream in(dir / "settings.json", std::ios::binary);
  if (!in) return s;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return s;
  auto v = json::parse(data);
  if (!v) return s;
  // Members of the wrong type are left at their defaults; the rest is kept.
  json::bind(*v, s);
  // A relative folder would mean another place for every working folder the launcher starts in.
  if (!s.InstallDir.empty() && !toPath(s.InstallDir).is_absolute()) {
    if (log) log->Printf("настройки: папка игры «%s» не абсолютная, не используется", s.InstallDir);
    s.InstallDir.clear();
  }
  return s;
}

std::string encodeSettings(const Settings& s) {
  return json::write(s, 2);
}

Error saveSettings(const fs::path& dir, const Settings& s) {
  if (dir.empty()) return Error::text("no %APPDATA%");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return platform::fileError("mkdir", dir, ec);
  return updater::writeAtomic(dir / "settings.json", encodeSettings(s));
}

std::string systemLanguage() {
  auto langs = platform::uiLanguages();
  return langs.empty() ? std::string() : langs.front();
}

std::string pickLanguage(const Settings& s, const launchercfg::Config& cfg,
                         std::string_view system) {
  const auto& codes = cfg.Languages.Codes;
  for (std::string_view candidate :
       {std::string_view(s.Language), std::string_view(cfg.DefaultLanguage), system,
        std::string_view("en")}) {
    // With "en" stored, codes ru and uk and the default "uk", the first candidate finds no match
    // and the second does, so the system language is not looked at.
    if (auto code = i18n::Match(candidate, codes); !code.empty()) return code;
  }
  auto offered = i18n::Languages(codes);
  return offered.empty() ? std::string("en") : offered.front().Code;
}

std::string pickLanguage(const Settings& s, const launchercfg::Config& cfg) {
  return pickLanguage(s, cfg, systemLanguage());
}

fs::path rootOf(const Settings& s, const fs::path& exeDir) {
  return s.InstallDir.empty() ? exeDir : toPath(s.InstallDir);
}

SettingsInfo settingsInfo(const Settings& s, const launchercfg::Config& cfg, const fs::path& exeDir,
                          bool stats, std::string mode, bool canChoose) {
  SettingsInfo info;
  info.InstallDir = pathUtf8(rootOf(s, exeDir));
  info.DefaultDir = pathUtf8(exeDir);
  info.IsDefault = s.InstallDir.empty();
  info.Language = i18n::Current();
  info.Languages = i18n::Languages(cfg.Languages.Codes);
  info.Stats = stats;
  info.StatsOn = !s.NoStats;
  info.Mode = std::move(mode);
  info.CanChoose = canChoose;
  return info;
}

// The parameter dir is moved from by the time s_ is built, so loading reads dir_; this needs dir_
// declared before s_.
SettingsStore::SettingsStore(fs::path dir, Logger* log)
    : dir_(std::move(dir)), s_(loadSettings(dir_, log)) {}

Settings SettingsStore::get() const {
  std::lock_guard lock(mu_);
  return s_;
}

Error SettingsStore::save() {
  // Taken before get(): were the record copied first, a save that waited here could write an older
  // copy over a newer one.
  std::lock_guard saving(saveMu_);
  return saveSettings(dir_, get());
}

Error SettingsStore::chooseLanguage(std::string_view lang, const launchercfg::Config& cfg) {
  if (auto code = i18n::Match(lang, cfg.Languages.Codes); !code.empty()) {
    // The record and the current language change before the save, so a failed write does not undo
    // the choice for this run.
    change([&](Settings& s) { s.Language = code; });
    i18n::Set(code);
  }
  if (Error err = save()) return Error::keyed("err.save_settings", {"err", err});
  return {};
}

}  // namespace qv::app
