#pragma once

// The launcher's configuration record (config.json inside the executable), its parsing with
// line-numbered diagnostics, normalisation and accessors. The launcher only reads this file.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/json/bind.h"
#include "core/json/reader.h"

namespace qv::launchercfg {

// Text per language code; a plain JSON string is stored under the empty code "".
struct LocalText : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;
  std::string In(std::string_view lang) const;
};

// Argument list per language code; a plain JSON list is stored under "".
struct LocalArgs : std::map<std::string, std::vector<std::string>> {
  using std::map<std::string, std::vector<std::string>>::map;
  std::vector<std::string> In(std::string_view lang) const;
};

void jsonBind(const json::Value& v, LocalText& out, json::Binder& b);
void jsonBind(const json::Value& v, LocalArgs& out, json::Binder& b);

struct Link {
  LocalText Title;
  std::string URL;
  std::string Icon;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("title", s.Title);
    f("url", s.URL);
    f("icon", s.Icon, json::OmitEmpty);
  }
};

struct NewsEntry {
  LocalText Title;
  std::string Date;
  LocalText Text;
  std::string URL;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("title", s.Title);
    f("date", s.Date, json::OmitEmpty);
    f("text", s.Text, json::OmitEmpty);
    f("url", s.URL, json::OmitEmpty);
  }
};

struct API {
  std::string ID;
  std::string Title;
  std::string URL;
  std::string Method;
  std::map<std::string, std::string> Headers;
  std::string Body;
  std::int64_t Every = 0;
  bool Lang = false;

  // "POST" when Method is POST in any letter case (not trimmed), else "GET".
  std::string HTTPMethod() const;
  // The refresh period: 0 (fetch once) for a negative Every, 60 s for 0, 5 s at least,
  // a day at most.
  std::chrono::seconds Interval() const;

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("id", s.ID);
    f("title", s.Title, json::OmitEmpty);
    f("url", s.URL);
    f("method", s.Method, json::OmitEmpty);
    f("headers", s.Headers, json::OmitEmpty);
    f("body", s.Body, json::OmitEmpty);
    f("every", s.Every, json::OmitEmpty);
    f("lang", s.Lang, json::OmitEmpty);
  }
};

// The "languages" block.
struct Languages {
  std::vector<std::string> Codes;
  // Absent when the block was a list (as opposed to an empty map).
  std::optional<std::map<std::string, std::map<std::string, std::string>>> Texts;
  std::vector<std::string> bad;  // codes, as written, that failed the code pattern

  void normalize();
  bool has(std::string_view code) const;
  // Warnings and translation notes against the built-in catalogue.
  std::pair<std::vector<Error>, std::vector<Error>> check(std::string_view defaultLanguage) const;
};

void jsonBind(const json::Value& v, Languages& out, json::Binder& b);

struct Issues;

struct Config {
  std::int64_t QvLauncher = 0;
  std::string ID;
  std::int64_t Build = 0;
  std::vector<std::string> Keys;
  std::string ServerName;
  LocalText Tagline;
  LocalText Description;
  std::vector<std::string> Mirrors;
  LocalText GameExe;
  LocalArgs GameArgs;
  bool DownloadAllLanguages = false;
  std::int64_t Threads = 0;
  bool CloseOnPlay = false;
  std::string NewsURL;
  std::string StatusURL;
  std::string StatsURL;
  std::vector<Link> Links;
  std::vector<std::string> InstallModes;
  std::vector<NewsEntry> News;
  std::vector<API> APIs;
  std::string DefaultLanguage;
  std::optional<bool> SelfUpdateOpt;
  std::optional<bool> OfflinePlayOpt;
  std::optional<bool> AutoUpdateOpt;
  std::int64_t PollSeconds = 0;
  std::string Accent;
  launchercfg::Languages Languages;
  std::string Theme;  // the exact JSON text given; empty when absent

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("qvlauncher", s.QvLauncher);
    f("id", s.ID);
    f("build", s.Build);
    f("keys", s.Keys);
    f("serverName", s.ServerName);
    f("tagline", s.Tagline);
    f("description", s.Description);
    f("mirrors", s.Mirrors);
    f("gameExe", s.GameExe);
    f("gameArgs", s.GameArgs);
    f("downloadAllLanguages", s.DownloadAllLanguages);
    f("threads", s.Threads);
    f("closeOnPlay", s.CloseOnPlay);
    f("newsUrl", s.NewsURL);
    f("statusUrl", s.StatusURL);
    f("statsUrl", s.StatsURL);
    f("links", s.Links);
    f("installModes", s.InstallModes);
    f("news", s.News);
    f("apis", s.APIs);
    f("defaultLanguage", s.DefaultLanguage);
    f("selfUpdate", s.SelfUpdateOpt);
    f("offlinePlay", s.OfflinePlayOpt);
    f("autoUpdate", s.AutoUpdateOpt);
    f("pollSeconds", s.PollSeconds);
    f("accent", s.Accent);
    f("languages", s.Languages);
  }

  void normalize();
  void normalizeGame();

  std::string GameExeFor(std::string_view lang) const { return GameExe.In(lang); }
  std::vector<std::string> GameArgsFor(std::string_view lang) const { return GameArgs.In(lang); }
  std::vector<std::string> GameExes() const;
  std::vector<std::string> SkipDirs(std::string_view lang) const;
  std::pair<int, int> WindowSize() const;
  std::int64_t PollEvery() const;  // seconds; 0 = polling off
  bool SelfUpdate() const { return SelfUpdateOpt.value_or(true); }
  bool OfflinePlay() const { return OfflinePlayOpt.value_or(true); }
  bool AutoUpdate() const { return AutoUpdateOpt.value_or(false); }
  bool ModeOffered(std::string_view mode) const;
  std::string FixedMode() const;
  std::vector<std::string> PublicKeys() const;

  Issues Check() const;
  std::vector<Error> checkAPIs() const;
};

// The three lists of configuration problems.
struct Issues {
  std::vector<Error> Fatal;
  std::vector<Error> Warn;
  std::vector<Error> Info;
  Error Err() const { return Error::join(Fatal); }
};

struct Parsed {
  Config config;
  Error error;  // a keyed diagnostic; the record is then not normalised
};

Parsed Parse(std::string_view data);

bool validMirror(std::string_view url);

// Diagnostics for config.json.
std::size_t lineAt(std::string_view data, std::size_t offset);
std::size_t prevLine(std::string_view data, std::size_t offset);
Error describe(std::string_view data, const json::SyntaxError& err);
Error describe(std::string_view data, const json::TypeError& err);
Error describe(const Error& other);

// The launcher's own file name from program.json.
Error CheckExeName(std::string_view name);
std::optional<std::string> ParseProgram(std::string_view data);

// "a, b, c" or "a, b, c..." when the list is longer than n.
std::string sample(const std::vector<std::string>& list, std::size_t n);

}  // namespace qv::launchercfg
