#pragma once

// The player's per-server data folder and settings.
//
// The data folder holds "settings.json", the log, the updater's memory of the server and the
// self-update records. The settings are loaded once at start; from then on memory is the truth
// and the whole record is rewritten after every change.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/i18n/catalog.h"
#include "core/json/bind.h"
#include "core/launchercfg/config.h"
#include "launcher/log.h"

namespace qv::app {

struct Settings {
  std::string InstallDir;  // cleaned absolute game folder; empty: the executable's folder
  std::string Language;    // chosen by the player
  bool NoStats = false;
  std::string Mode;  // "full", "patch" or empty

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("installDir", s.InstallDir);
    f("language", s.Language);
    f("noStats", s.NoStats);
    f("mode", s.Mode, json::OmitEmpty);
  }
  bool operator==(const Settings&) const = default;
};

// What the settings dialog shows.
struct SettingsInfo {
  std::string InstallDir;  // the effective game folder
  std::string DefaultDir;  // the executable's folder
  bool IsDefault = false;  // the settings' InstallDir is empty
  std::string Language;    // the current language
  std::vector<i18n::Language> Languages;
  bool Stats = false;    // launch statistics are available at all
  bool StatsOn = false;  // the settings' NoStats is false
  std::string Mode;      // the install mode in effect
  bool CanChoose = false;

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("installDir", s.InstallDir);
    f("defaultDir", s.DefaultDir);
    f("isDefault", s.IsDefault);
    f("language", s.Language);
    f("languages", s.Languages);
    f("stats", s.Stats);
    f("statsOn", s.StatsOn);
    f("mode", s.Mode);
    f("canChoose", s.CanChoose);
  }
  bool operator==(const SettingsInfo&) const = default;
};

// The server id names the folder when it has 1 to 40 characters, each a Latin letter, a digit,
// "_" or "-"; any other id gives "QvLauncher-qvlauncher".
std::string dataDirName(std::string_view id);
// platform::appDataDir() joined with dataDirName(id); empty when the system names no such folder.
std::filesystem::path dataDir(std::string_view id);

// "settings.json" in dir; defaults when dir is empty or the file is missing, unreadable or not
// JSON; members of the wrong type are skipped and the others kept. An installDir that is not an
// absolute path is dropped as if unset, with a line in log when one is given.
Settings loadSettings(const std::filesystem::path& dir, Logger* log = nullptr);
// The file's content: members in record order, two-space indent, no final line break.
std::string encodeSettings(const Settings& s);
// Writes the whole record to "settings.json" in dir (created with parents), replacing the file
// at once. An empty dir fails with "no %APPDATA%".
Error saveSettings(const std::filesystem::path& dir, const Settings& s);

// The user's first preferred UI language name ("uk-UA"), or empty.
std::string systemLanguage();

// The first of the settings' Language, the configuration's DefaultLanguage, the system language
// and "en" that i18n::Match accepts against the configured codes; else the first configured
// language that the catalogue has; else "en". The second form takes the system language given.
std::string pickLanguage(const Settings& s, const launchercfg::Config& cfg);
std::string pickLanguage(const Settings& s, const launchercfg::Config& cfg,
                         std::string_view system);

// Fills what the dialog shows from a settings record and the facts the application holds:
// exeDir is the executable's folder, stats whether statistics are available at all, mode the
// mode in effect, canChoose whether the player can switch modes. Language is i18n::Current().
SettingsInfo settingsInfo(const Settings& s, const launchercfg::Config& cfg,
                          const std::filesystem::path& exeDir, bool stats, std::string mode,
                          bool canChoose);

// The game folder: the settings' InstallDir, or exeDir when that is empty.
std::filesystem::path rootOf(const Settings& s, const std::filesystem::path& exeDir);

// The application's settings record and its file, safe to use from any thread.
//
// The record is read and changed under the store's lock; saving happens outside it. Saves are
// serialised and each writes the record as it is when the save begins, so after overlapping
// changes the file ends up with the latest record, not with a stale copy. The lock is never held
// across a file operation.
class SettingsStore {
 public:
  SettingsStore(std::filesystem::path dir, Settings initial)
      : dir_(std::move(dir)), s_(std::move(initial)) {}
  // loadSettings(dir, log).
  explicit SettingsStore(std::filesystem::path dir, Logger* log = nullptr);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  Settings get() const;

  // Changes the record in memory only.
  template <class F>
  void change(F&& f) {
    std::lock_guard lock(mu_);
    f(s_);
  }
  // Writes the whole record as it is now.
  Error save();
  // change, then save; the change stays in memory when the save fails.
  template <class F>
  Error update(F&& f) {
    change(std::forward<F>(f));
    return save();
  }

  // The dialog's language choice and save: a language that i18n::Match accepts against the
  // configured codes is stored and made current (an unknown one is ignored without an error),
  // then the whole record is saved. A failed save is "err.save_settings" with the pair "err".
  Error chooseLanguage(std::string_view lang, const launchercfg::Config& cfg);

 private:
  const std::filesystem::path dir_;
  mutable std::mutex mu_;  // guards s_
  Settings s_;
  std::mutex saveMu_;  // serialises saves
};

}  // namespace qv::app
