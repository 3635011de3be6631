#pragma once

// The application object: everything the launcher does hangs on one App, which the shell binds
// for the page. Threads: the shell calls startup, shutdown, onSecondInstance and every bound
// operation on threads of its own; update runs, the re-check timer and the leftover-file task
// run on threads the App owns. `mu` guards the run fields and is never held across network, disk
// or shell calls.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/http/transport.h"
#include "core/launchercfg/api.h"
#include "core/launchercfg/config.h"
#include "core/manifest/body.h"
#include "core/manifest/list.h"
#include "core/updater/plan.h"
#include "core/updater/updater.h"
#include "launcher/info.h"
#include "launcher/log.h"
#include "launcher/settings.h"
#include "launcher/timer.h"
#include "shell/shell.h"

namespace qv::app {

namespace fs = std::filesystem;

// The outcome of one update run.
struct result {
  result(std::string s = {}, Error m = {}, Error w = {})
      : state(std::move(s)), msg(std::move(m)), warn(std::move(w)) {}
  std::string state;
  Error msg;
  Error warn;
  std::string suggest;
  std::int64_t bytes = 0;
  std::int64_t diskBytes = 0;
  std::int64_t free = 0;  // -1 unknown, 0 not measured
  bool retry = false;
  int retryIn = 0;
};

// What the page renders.
struct State {
  std::int64_t Seq = 0;
  std::string State;
  std::string Message;
  std::string Warning;
  std::string Suggest;
  std::int64_t Bytes = 0;
  std::int64_t DiskBytes = 0;
  std::int64_t Free = 0;
  std::int64_t RetryIn = 0;
  std::string Mode;
  bool Chosen = false;
  bool HasPatch = false;
  bool CanChoose = false;
  std::int64_t FullSize = 0;
  std::int64_t FullDisk = 0;
  std::int64_t PatchSize = 0;
  std::int64_t PatchDisk = 0;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("seq", s.Seq);
    f("state", s.State);
    f("message", s.Message);
    f("warning", s.Warning);
    f("suggest", s.Suggest);
    f("bytes", s.Bytes);
    f("diskBytes", s.DiskBytes);
    f("free", s.Free);
    f("retryIn", s.RetryIn);
    f("mode", s.Mode);
    f("chosen", s.Chosen);
    f("hasPatch", s.HasPatch);
    f("canChoose", s.CanChoose);
    f("fullSize", s.FullSize);
    f("fullDisk", s.FullDisk);
    f("patchSize", s.PatchSize);
    f("patchDisk", s.PatchDisk);
  }
};

// What the last run learned about install modes.
struct modeInfo {
  std::string mode;
  bool hasPatch = false;
  std::int64_t fullSize = 0, fullDisk = 0, patchSize = 0, patchDisk = 0;
};

struct InfoLink {
  std::string Title, URL, Icon;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("title", s.Title);
    f("url", s.URL);
    f("icon", s.Icon, json::OmitEmpty);
  }
};

struct InfoAPI {
  std::string ID;
  std::int64_t Every = 0;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("id", s.ID);
    f("every", s.Every);
  }
};

struct Info {
  std::string ServerName, Tagline, Desc;
  std::vector<InfoLink> Links;
  std::string InstallDir;
  std::int64_t Build = 0;
  std::string Version;  // the launcher program's own, not the payload's build
  std::vector<std::string> Keys;
  std::string Accent;
  json::Value Theme;  // always an object
  bool HasNews = false, HasStatus = false;
  std::vector<InfoAPI> Apis;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("serverName", s.ServerName);
    f("tagline", s.Tagline);
    f("description", s.Desc);
    f("links", s.Links);
    f("installDir", s.InstallDir);
    f("build", s.Build);
    f("version", s.Version);
    f("keys", s.Keys);
    f("accent", s.Accent);
    f("theme", s.Theme);
    f("hasNews", s.HasNews);
    f("hasStatus", s.HasStatus);
    f("apis", s.Apis);
  }
};

struct Locale {
  std::string Lang;
  std::map<std::string, std::string> Strings;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("lang", s.Lang);
    f("strings", s.Strings);
  }
};

// Everything the page's first screen needs, in one answer: the catalogue, the server
// information with the design, the settings, and the state as Ready gives it.
struct Startup {
  app::Locale Locale;
  app::Info Info;
  SettingsInfo Settings;
  app::State State;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("locale", s.Locale);
    f("info", s.Info);
    f("settings", s.Settings);
    f("state", s.State);
  }
};

// Seams for policy that tests replace; the defaults are the real thing.
struct Hooks {
  std::vector<std::chrono::milliseconds> retryDelays = {
      std::chrono::seconds(5), std::chrono::seconds(10), std::chrono::seconds(20),
      std::chrono::seconds(30), std::chrono::seconds(60)};
  std::chrono::milliseconds recheckReady = std::chrono::minutes(30);
  std::chrono::milliseconds recheckUpdate = std::chrono::minutes(5);
  std::chrono::milliseconds recheckOffline = std::chrono::minutes(1);
  std::chrono::milliseconds shutdownWait = std::chrono::seconds(3);
  // Polling: the configured period is multiplied by pollScale (tests shrink it); a poll that
  // found something holds further detections for pollHold; one poll may take pollDeadline.
  double pollScale = 1.0;
  std::chrono::milliseconds pollHold = std::chrono::seconds(30);
  std::chrono::milliseconds pollDeadline = std::chrono::seconds(12);
  // Starts the game; the real one starts a process that runs on its own.
  std::function<Error(const fs::path& exe, const std::vector<std::string>& args)> startGame;
  // Holds off sleep for the reason until the returned function runs; platform::inhibitSleep.
  std::function<std::function<void()>(const std::string& why)> inhibitSleep;
  // The folder's removable drive is gone.
  std::function<bool(const fs::path&)> volumeMissing;
  // Free bytes on the drive of the folder; -1 when unknown.
  std::function<std::int64_t(const fs::path&)> diskFree;
  // The self-update step of a run: true when the launcher replaced itself. The default is
  // App::selfUpdate.
  std::function<bool(std::stop_token, updater::Updater&, const manifest::Body&)> selfUpdate;
  // Waits d unless the token stops first; false when it stopped.
  std::function<bool(std::chrono::milliseconds d, std::stop_token st)> wait;
  // The proxy rule of the information client and the statistics; SystemProxy by default.
  http::ProxyFunc proxy;
  // The clock of the data-source cache.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Statistics: the first ping after start-up, then one every statsEvery.
  std::chrono::milliseconds statsFirst = std::chrono::seconds(5);
  std::chrono::milliseconds statsEvery = std::chrono::hours(12);
  // Ends the program at once with the status, running nothing else: a refused build must not
  // go on. std::_Exit by default; a test's hook that returns leaves the build unconfirmed.
  std::function<void(int status)> exit;
};

// The build-time statistics switch: off in the launcher we ship (QV_STATS=OFF), so no ping is
// ever sent. A test binary that links its own definition turns it on (see CMakeLists.txt).
bool statsFeature();

// The installation number in dataDir ("install-id", owner-only), made on first use; empty when
// none can be had.
std::string installID(const fs::path& dataDir);
// One ping with the installation number; nothing when there is none.
Error sendStats(std::stop_token stop, std::chrono::steady_clock::time_point deadline,
                const http::Client& client, std::string_view base, const fs::path& dataDir,
                std::int64_t build, const std::string& launcher);
// A mirror's host name as the statistics rule compares it ("localhost", "127.0.0.1", "::1").
std::string mirrorHost(std::string_view mirror);
// Every mirror is on this computer (localhost or a loopback address); false for none.
bool localOnly(const std::vector<std::string>& mirrors);

// A cancellation token of one run, with the scan-only mark the run's steps read.
struct RunToken {
  std::stop_source source;
  bool scanOnly = false;
  std::stop_token token() const { return source.get_token(); }
  bool cancelled() const { return source.stop_requested(); }
};

// A signal closed once, waited on by anyone.
struct Signal {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  void close() {
    std::lock_guard lock(mu);
    closed = true;
    cv.notify_all();
  }
  template <class D>
  bool waitFor(D d) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, d, [&] { return closed; });
  }
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return closed; });
  }
};

// The game-folder rules: a reason key when the folder is a poor place for a game, and a
// proposed folder for the server.
std::string badFolder(const fs::path& folder);
std::string suggestFolder(std::string_view serverName);
bool writable(const fs::path& folder);

// How a picture goes into the desktop's icon theme: a PNG by its real size ("48x48"), an SVG
// drawing as "scalable"; nothing for other kinds, which icon themes do not take.
struct MenuIcon {
  std::string size, type;
};
std::optional<MenuIcon> menuIconKind(std::string_view bytes);
// The menu entry's icon where the design gives none: the launcher's own emblem, the same
// drawing as the Windows launcher's icon.
std::string builtinMenuIcon();

class App {
 public:
  // NewApp: applies configured texts to the catalogue, finds the data folder, loads the
  // settings, picks the language and opens the log.
  App(fs::path exe, launchercfg::Config cfg, Error cfgErr, std::vector<Error> cfgWarn,
      Hooks hooks = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Binds every operation for the page.
  void bind(shell::Shell& shell);
  shell::WindowOptions windowOptions();

  // The shell must outlive the App: a run that ignores cancellation may still be ending when
  // shutdown returns, and the destructor waits for it.
  void startup(shell::Shell* ctx);
  // Stops polling and re-checks, refuses every later run, cancels the running one and waits for
  // it up to Hooks::shutdownWait, then lets go of the shell: nothing is emitted after this.
  void shutdown();
  void onSecondInstance();

  fs::path root() const;
  bool isBusy();
  bool isQuiet();
  bool windowHidden();
  void startPolling();
  void stopPolling();
  // One poll: false when it failed. A stop of st ends a request in flight.
  bool pollOnce(std::stop_token st = {});
  // Whether the server has something new against the known list hash.
  Result<bool> pollCheck(std::stop_token st, updater::Updater& u, const std::string& known);
  std::unique_ptr<updater::Updater> pollUpdater();

  // Bound operations.
  State GetState();
  State Ready();
  // The page's start-up call: GetLocale, GetInfo and GetSettings, then Ready, in one answer.
  Startup Start();
  void Restate();
  Info GetInfo();
  Locale GetLocale();
  Error CopyReport();
  void OpenURL(const std::string& address);
  void Check();
  void Install();
  void Verify();
  void Cancel();
  SettingsInfo GetSettings();
  std::pair<SettingsInfo, Error> SaveSettings(const std::string& dir, const std::string& lang);
  std::pair<SettingsInfo, Error> SetLanguage(const std::string& lang);
  Error SetMode(const std::string& mode);
  Error InstallAs(const std::string& mode, const std::string& folder);
  Error SwitchToFull();
  Error InstallTo(const std::string& folder);
  // The game folder: applied in memory (the caller saves the settings); whether it changed.
  std::pair<bool, Error> setFolder(const std::string& folder);
  Result<std::string> BrowseFolder(const std::string& start);
  Error OpenGameFolder();
  Error Play();
  // Server information (any thread, several at once).
  std::pair<std::vector<NewsItem>, Error> GetNews();
  std::pair<std::optional<ServerStatus>, Error> GetStatus();
  launchercfg::APIResult FetchAPI(const std::string& id);
  std::vector<InfoAPI> apiList() const;
  // Launch statistics.
  bool statsEnabled();
  void startStats();
  std::pair<SettingsInfo, Error> SetStats(bool on);

  // Update runs.
  void runWith(bool full, bool install, bool quiet, bool scanOnly);
  result update(const RunToken& t, bool full, bool install);
  result failed(const RunToken& t, const Error& err);
  std::string humanBytes(std::int64_t n) const;
  // The State of an outcome with the event count and the modes read with it (under mu_).
  State toState(const result& r, std::int64_t seq, const modeInfo& m);
  void emit(const result& r);
  void send(std::string_view name, std::string json);

  // The game executable (relative to the game folder) and its arguments, current language.
  std::pair<std::string, std::vector<std::string>> game() const;
  bool gameRunning(const fs::path& folder);
  std::unique_ptr<updater::Updater> newUpdater(
      const fs::path& folder, std::function<void(const updater::Progress&)> progress);
  result offer(const fs::path& folder, const manifest::List& list);
  Error suspect(const updater::Plan& plan);

  // Self-update (selfupdate.cpp, afterupdate.cpp). selfUpdate runs on the update run's task;
  // confirmHealthy on the first Ready; afterSelfUpdate on a task of its own.
  bool selfUpdate(std::stop_token st, updater::Updater& u, const manifest::Body& body);
  std::string ownHash();
  void setExe(fs::path p);
  fs::path exePath() const { return exe(); }
  void confirmHealthy();
  void afterSelfUpdate();

  // Writes or refreshes the user's menu entry for this launcher (the window's application id
  // names it) with the design's icon; a start with a window calls it (menuentry.cpp).
  void installMenuEntry(const std::string& appID);

  // Start-up switches (entry point).
  void setNotice(Error e);
  void setSignal(std::string s) { signal_ = std::move(s); }
  // Switches handed on to the builds the watchdog starts (a headless run stays headless).
  void setHandOn(std::vector<std::string> args) { handOn_ = std::move(args); }
  Logger& log() { return log_; }
  const launchercfg::Config& config() const { return cfg_; }
  const fs::path& dataDir() const { return dataDir_; }
  fs::path exe() const;
  // Waits until no run is in progress (tests and the headless shell).
  void waitIdle();

 private:
  void runTask(std::shared_ptr<RunToken> t, std::shared_ptr<Signal> done, bool full, bool install,
               bool quiet);
  std::string curMode();
  // Install modes: what the release offers, and the mode a run settled on.
  std::string effectiveMode(const manifest::Body& body, const fs::path& folder);
  void noteModes(std::stop_token st, updater::Updater& u, const manifest::Body& body,
                 const std::string& mode, const manifest::List* list);
  void rememberMode(const std::string& mode);
  std::pair<std::int64_t, std::int64_t> sizeOf(const manifest::List& list);
  Error checkMode(const std::string& mode);
  void useMode(const std::string& mode, const char* logFormat);
  void setKnown(const std::string& hash);
  // Keeps the computer from sleeping while it lives.
  struct Awake {
    std::function<void()> release;
    ~Awake() {
      if (release) release();
    }
  };
  Awake keepAwake();
  std::int64_t diskFree(const fs::path& p);
  void armRecheck(const std::string& state);
  void pollTask(std::stop_token st, std::int64_t every);
  // Fetches one JSON document of the operator's site into dst.
  template <class T>
  Error getJSON(const std::string& url, T& dst);

  std::atomic<shell::Shell*> ctx_{nullptr};
  const launchercfg::Config cfg_;
  const Error cfgErr_;
  const std::vector<Error> cfgWarn_;
  fs::path exe_;
  mutable std::shared_mutex exeMu_;  // guards exe_
  fs::path dataDir_;
  std::atomic<bool> dev_{false};
  std::string signal_;
  std::vector<std::string> handOn_;
  std::once_flag hashOnce_;
  std::string hash_;  // written once under hashOnce_
  std::unique_ptr<SettingsStore> settings_;
  Logger log_;
  std::atomic<bool> statsOff_{false};
  Hooks hooks_;
  std::unique_ptr<TimerQueue> timers_ = std::make_unique<TimerQueue>();
  std::stop_source life_;  // stopped at shutdown: ends the statistics task and information fetches
  // News, status and data sources share it: 10 s per request, the system proxy rule.
  http::Client infoClient_;
  struct apiEntry {
    std::chrono::steady_clock::time_point at;
    launchercfg::APIResult result;
  };
  std::mutex apiMu_;  // guards apiCache_
  std::map<std::string, apiEntry> apiCache_;
  std::jthread statsThread_;

  std::mutex mu_;  // guards the fields below
  modeInfo modes_;
  bool busy_ = false;
  bool quiet_ = false;
  std::shared_ptr<RunToken> cancel_;
  std::shared_ptr<Signal> done_;
  result last_{"working"};
  std::int64_t seq_ = 0;
  std::optional<TimerQueue::ID> recheck_;
  bool ready_ = false;
  std::chrono::steady_clock::time_point launched_{};
  Error notice_;
  std::string knownHash_;
  std::chrono::steady_clock::time_point pollHold_{};
  std::jthread runThread_;  // the last run task; joined before the next starts
  bool pollStopped_ = false;
  std::jthread pollThread_;  // stopped by stopPolling
  http::Client pollClient_;
  // What the mirrors' validators stand for: runs record them, polls send them back. Guards
  // itself.
  const std::shared_ptr<updater::Validators> validators_ = std::make_shared<updater::Validators>();
  bool closing_ = false;  // shutdown began or the App is being destroyed: no run, no timer
  // After a self-update: the task that asks the shell to quit once the run has ended, and the
  // task that tidies up after a confirmed update. Owned by the App, joined before it goes.
  std::jthread quitTask_;
  std::jthread afterTask_;
};

}  // namespace qv::app
