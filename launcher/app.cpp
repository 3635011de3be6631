/*
 * Builds the launcher's App from its configuration, takes it from start-up to teardown and answers
 * the page's calls. Handlers registered by bind unpack JSON arguments, call a method and write its
 * result back as JSON. Checks, installs and folder changes go through runWith, and the latest
 * outcome sits in last_, from which GetState, Restate and CopyReport work. Run fields are copied
 * under mu_ and used after it is released. The shell pointer ctx_ is set only between startup and
 * shutdown, so code here tests it for null before use.
 */
#include "launcher/app.h"

#include <cstdlib>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/base/version.h"
#include "core/crypto/base64.h"
#include "core/crypto/sha256.h"
#include "core/i18n/catalog.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/manifest/key.h"
#include "core/manifest/path.h"
#include "core/stats/stats.h"
#include "launcher/assets.h"
#include "launcher/loadconfig.h"
#include "platform/disk.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/session.h"

namespace qv::app {

// The order matters: configured texts go into the catalogue before a language is picked, and the
// settings must be loaded before pickLanguage and statsOff_ can read them.
App::App(fs::path exe, launchercfg::Config cfg, Error cfgErr, std::vector<Error> cfgWarn,
         Hooks hooks)
    : cfg_(std::move(cfg)),
      cfgErr_(std::move(cfgErr)),
      cfgWarn_(std::move(cfgWarn)),
      exe_(std::move(exe)),
      hooks_(std::move(hooks)) {
  if (cfg_.Languages.Texts)
    for (const auto& [code, texts] : *cfg_.Languages.Texts) i18n::Override(code, texts);
  dataDir_ = app::dataDir(cfg_.ID);
  log_ = openLog(dataDir_);  // first, so reading the settings can say what it dropped
  // Each start's lines open with the program's version, so a player's log names the build.
  log_.Printf("%s", versionLine("qvlauncher"));
  if (std::string why = platform::desktopServicesMissing(); !why.empty())
    log_.Printf("без настроек прокси рабочего стола и запрета сна: %s", why);
  settings_ = std::make_unique<SettingsStore>(dataDir_, &log_);
  i18n::Set(pickLanguage(settings_->get(), cfg_));
  statsOff_ = settings_->get().NoStats;
  // Defaults fill only the hooks left empty, so a test can replace one and keep the real rest.
  if (!hooks_.diskFree) hooks_.diskFree = [](const fs::path& p) { return platform::diskFree(p); };
  if (!hooks_.startGame)
    hooks_.startGame = [](const fs::path& exe, const std::vector<std::string>& args) {
      return platform::startDetached(exe, args, exe.parent_path());
    };
  if (!hooks_.volumeMissing)
    hooks_.volumeMissing = [](const fs::path& p) { return platform::volumeMissing(p); };
  if (!hooks_.inhibitSleep)
    hooks_.inhibitSleep = [](const std::string& why) { return platform::inhibitSleep(why); };
  if (!hooks_.proxy) hooks_.proxy = http::SystemProxy;
  if (!hooks_.now) hooks_.now = [] { return std::chrono::steady_clock::now(); };
  if (!hooks_.exit) hooks_.exit = [](int status) { std::_Exit(status); };
  // Built only after hooks_.proxy has its default, because the transport is given that function
  // here.
  infoClient_ = http::Client{http::NewTransport(8, hooks_.proxy), std::chrono::seconds(10)};
  if (!hooks_.selfUpdate)
    hooks_.selfUpdate = [this](std::stop_token st, updater::Updater& u, const manifest::Body& b) {
      return selfUpdate(st, u, b);
    };
  if (!hooks_.wait)
    hooks_.wait = [](std::chrono::milliseconds d, std::stop_token st) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The predicate is always false, so spurious wake-ups do not end the wait and wait_for
      // returns false on timeout and on stop alike. The stop_requested test is what tells them
      // apart: true after the full delay, false when stopped.
      return !cv.wait_for(lock, st, d, [] { return false; }) && !st.stop_requested();
    };
}

// Ends the App's threads one by one while the members they use still exist. quitTask_ is only
// joined, not asked to stop. closing_ is set before the timers go, so that no new run or timer is
// accepted from then on.
App::~App() {
  if (afterTask_.joinable()) {
    afterTask_.request_stop();
    afterTask_.join();
  }
  if (quitTask_.joinable()) quitTask_.join();
  life_.request_stop();
  if (statsThread_.joinable()) statsThread_.join();
  stopPolling();
  std::unique_ptr<TimerQueue> timers;
  std::shared_ptr<RunToken> run;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    timers = std::move(timers_);
    run = cancel_;
  }
  // Done outside mu_: the join would deadlock if a firing re-check were waiting for that lock.
  timers.reset();  // joins the timer thread; a firing re-check may still start a run
  {
    std::lock_guard lock(mu_);
    run = cancel_;
  }
  if (run) run->source.request_stop();
  // Joined explicitly because pollClient_ and validators_ are declared after runThread_ and so
  // would be destroyed before the jthread's own destructor could wait for the run.
  if (runThread_.joinable()) runThread_.join();
}

// Returns a copy, so the caller's path stays valid if setExe replaces exe_ after the lock is
// released.
fs::path App::exe() const {
  std::shared_lock lock(exeMu_);
  return exe_;
}

// Worked out anew on each call from the current settings, so callers should take it once when
// several steps must agree on the folder.
fs::path App::root() const {
  return rootOf(settings_->get(), exe().parent_path());
}

bool App::isBusy() {
  std::lock_guard lock(mu_);
  return busy_;
}

bool App::isQuiet() {
  std::lock_guard lock(mu_);
  return quiet_;
}

// Without a shell, before startup or after shutdown, the answer is false.
bool App::windowHidden() {
  shell::Shell* s = ctx_.load();
  return s && s->isMinimised();
}

void App::setNotice(Error e) {
  std::lock_guard lock(mu_);
  notice_ = std::move(e);
}

namespace {

// The member the page reads: JSON.parse keeps the last of equal names and tells case apart.
const json::Value* pageMember(const json::Value* obj, std::string_view name) {
  // Accepting null lets lookups be chained: a missing "custom" object simply makes the inner "js"
  // lookup return null.
  if (!obj || !obj->isObject()) return nullptr;
  const json::Value* found = nullptr;
  // The loop does not stop at the first match: for {"js":"a","js":"b"} it ends with "b", the value
  // the page will run.
  for (const auto& [k, v] : obj->members)
    if (k == name) found = &v;
  return found;
}

// The page runs the design's script as this inline script (frontend/src/screen/custom/
// customCode.ts, customScriptText); the window's content policy lets exactly that text run.
std::string customScriptText(std::string_view code) {
  // The hash in windowOptions is taken over these exact bytes. Changing even a line break here
  // without the same change in customCode.ts makes the hashes differ, and the window refuses the
  // script.
  return "window.__qvCustom = function (api) { \"use strict\";\n" + std::string(code) +
         "\n};\n//# sourceURL=qv-custom.js";
}

}  // namespace

shell::WindowOptions App::windowOptions() {
  shell::WindowOptions o;
  o.title = cfg_.ServerName;
  auto [w, h] = cfg_.WindowSize();
  o.width = w;
  o.height = h;
  // The configured ID is part of the name, so launchers with different IDs do not count as second
  // instances of each other.
  o.singleInstanceID = "qvlauncher-" + cfg_.ID;
  o.onSecondInstance = [this] { onSecondInstance(); };
  o.assets = shellAssets(tailAssets(keptPayload()));
  // What the page's splash will show, so the window's own splash is the same.
  o.splash = shell::splashLook(cfg_.Theme, cfg_.ServerName, cfg_.Tagline.In(i18n::Current()),
                               i18n::T("boot.loading"));
  // The window and the web view beneath the splash in the design's background, as the page's.
  o.background[0] = o.splash.background.r;
  o.background[1] = o.splash.background.g;
  o.background[2] = o.splash.background.b;
  // A theme that does not parse, or is not an object, only costs the window its icon and script
  // hash; the other options are already set.
  if (auto theme = json::parse(cfg_.Theme); theme && theme->isObject()) {
    // The design's small mark doubles as the window icon.
    if (const json::Value* brand = theme->get("brand"); brand && brand->isObject())
      if (const json::Value* icon = brand->get("icon"); icon && icon->isString())
        o.icon = icon->text;
    const json::Value* js = pageMember(pageMember(&*theme, "custom"), "js");
    // Trimming serves only to detect a blank script. The hash is taken over the untrimmed text,
    // since that is what the page wraps and runs.
    if (js && js->isString() && !trimSpace(js->text).empty())
      o.scriptHashes.push_back(crypto::base64Encode(crypto::sha256(customScriptText(js->text))));
  }
  return o;
}

// ctx_ is stored before the first run starts, so that what the run reports has a shell to go to.
void App::startup(shell::Shell* ctx) {
  ctx_ = ctx;
  dev_ = ctx && ctx->dev();
  log_.Printf("лаунчер: сборка %d, %s", cfg_.Build, "QVLAUNCHER-ENGINE:2:END");
  runWith(false, false, false, false);
  startPolling();
  startStats();
}

// Asks everything to stop, then waits for the current run for at most shutdownWait (three seconds
// by default), so a stuck run cannot hold the window open. The thread-id test on quitTask_ covers
// shutdown being called on that very task, which cannot join itself.
void App::shutdown() {
  life_.request_stop();
  stopPolling();
  std::shared_ptr<RunToken> cancel;
  std::shared_ptr<Signal> done;
  {
    // The token and signal are copied as shared pointers, so the wait below runs without mu_ and
    // the run can still take the lock to finish.
    std::lock_guard lock(mu_);
    closing_ = true;  // from here on nothing starts a run: not the page, a re-check or a poll
    if (recheck_ && timers_) timers_->cancel(*recheck_);
    recheck_.reset();
    cancel = cancel_;
    done = done_;
  }
  if (cancel) {
    cancel->source.request_stop();
    if (done) done->waitFor(hooks_.shutdownWait);
  }
  // A quit requested by a self-update reaches the shell while it still runs.
  if (quitTask_.joinable() && quitTask_.get_id() != std::this_thread::get_id()) quitTask_.join();
  // A run that outlives the wait ends without a word: the window is closing or gone.
  ctx_ = nullptr;
  log_.Printf("закрыт");
}

void App::onSecondInstance() {
  if (shell::Shell* s = ctx_.load()) {
    s->restore();
    s->show();
  }
}

// Loops because another run may have begun by the time the awaited one signals; it returns only
// after seeing busy_ false under the lock.
void App::waitIdle() {
  for (;;) {
    std::shared_ptr<Signal> done;
    {
      std::lock_guard lock(mu_);
      if (!busy_) return;
      done = done_;
    }
    if (done) done->wait();
  }
}

std::int64_t App::diskFree(const fs::path& p) {
  return hooks_.diskFree(p);
}

// ---- bridge ----

State App::GetState() {
  // One look under the lock: a run that ends between two looks would pair the old outcome
  // with the new count, which the page could keep over the event that brings the new outcome.
  result r;
  std::int64_t seq;
  modeInfo m;
  {
    std::lock_guard lock(mu_);
    r = last_;
    seq = seq_;
    m = modes_;
  }
  return toState(r, seq, m);
}

// The flag is swapped under the lock, so of several simultaneous calls exactly one sees it unset
// and calls confirmHealthy. That call is made after mu_ is released.
State App::Ready() {
  bool was;
  {
    std::lock_guard lock(mu_);
    was = ready_;
    ready_ = true;
  }
  if (!was) confirmHealthy();
  return GetState();
}

// Includes Ready, so a page that calls this needs no separate Ready call to have the build
// confirmed.
Startup App::Start() {
  Startup s;
  s.Locale = GetLocale();
  s.Info = GetInfo();
  s.Settings = GetSettings();
  // Last, so that the state is the latest one.
  s.State = Ready();
  return s;
}

// Sends the last outcome again, for instance when SaveSettings changed the language but nothing
// needs checking. It stays silent during a visible run; a quiet run does not hold it back.
void App::Restate() {
  result copy;
  {
    std::lock_guard lock(mu_);
    if (busy_ && !quiet_) return;
    copy = last_;
  }
  if (copy.state.empty()) return;
  emit(copy);
}

Info App::GetInfo() {
  Info in;
  // Read once, so the texts in one answer share a language even if it is switched meanwhile.
  std::string lang = i18n::Current();
  in.ServerName = cfg_.ServerName;
  in.Tagline = cfg_.Tagline.In(lang);
  in.Desc = cfg_.Description.In(lang);
  for (const auto& l : cfg_.Links) in.Links.push_back({l.Title.In(lang), l.URL, l.Icon});
  in.InstallDir = pathUtf8(root());
  in.Build = cfg_.Build;
  in.Version = std::string(versionText());
  // The page gets key identifiers, not the keys themselves.
  for (const auto& k : cfg_.PublicKeys()) in.Keys.push_back(manifest::KeyID(k));
  in.Accent = cfg_.Accent;
  // Set to an object first, so an unusable theme reaches the page as an empty object.
  in.Theme.type = json::Type::Object;
  if (auto v = json::parse(cfg_.Theme); v && v->isObject()) in.Theme = std::move(*v);
  in.HasNews = !cfg_.NewsURL.empty() || !cfg_.News.empty();
  in.HasStatus = !cfg_.StatusURL.empty();
  in.Apis = apiList();
  return in;
}

Locale App::GetLocale() {
  Locale l;
  l.Lang = i18n::Current();
  const auto& tables = i18n::Tables();
  // English is the base and the current language is laid over it, so an untranslated key keeps its
  // English text. With en {a: "Play", b: "Stop"} and a current table holding only a, the page gets
  // the translated a and "Stop".
  if (auto en = tables.find("en"); en != tables.end()) l.Strings = en->second;
  if (auto cur = tables.find(l.Lang); cur != tables.end())
    for (const auto& [k, v] : cur->second) l.Strings[k] = v;
  return l;
}

Error App::CopyReport() {
  std::string stateLine;
  {
    std::lock_guard lock(mu_);
    stateLine = "state: " + last_.state;
    if (last_.msg) stateLine += " - " + last_.msg.message();
  }
  std::string mirrors = join(cfg_.Mirrors, " ");
  std::string report =
      formatf("QvLauncher %s, build %d, %s/%s\n",
              {cfg_.ID, cfg_.Build, std::string(platform::systemName()), "amd64"}) +
      formatf("launcher: %s\n", {versionLine("qvlauncher")}) +
      formatf("exe: %s\nfolder: %s\nmirrors: %s\n", {pathUtf8(exe()), pathUtf8(root()), mirrors}) +
      stateLine + "\n\n" + log_.tail(200);
  // Applied to the finished report, so the paths, the state message and the log excerpt all pass
  // through it.
  report = maskUser(report);
  shell::Shell* s = ctx_.load();
  if (!s) return Error::text("no window");
  return s->setClipboard(report);
}

void App::OpenURL(const std::string& address) {
  // The address comes from the page, so other schemes, such as file:, are dropped silently. The
  // comparison is case-sensitive.
  if (!address.starts_with("https://") && !address.starts_with("http://")) return;
  if (shell::Shell* s = ctx_.load()) s->openURL(address);
}

void App::Check() {
  // The arguments are full, install, quiet and scanOnly, in that order. Check sets none, Install
  // sets the second, Verify the first two.
  runWith(false, false, false, false);
}
void App::Install() {
  runWith(false, true, false, false);
}
void App::Verify() {
  runWith(true, true, false, false);
}

void App::Cancel() {
  std::shared_ptr<RunToken> t;
  {
    std::lock_guard lock(mu_);
    t = cancel_;
  }
  // Only requests the stop and does not wait for the run to end. It is done outside mu_ because
  // request_stop runs registered stop callbacks on this thread, and one that needed the lock would
  // deadlock.
  if (t) t->source.request_stop();
}

SettingsInfo App::GetSettings() {
  bool canChoose;
  {
    std::lock_guard lock(mu_);
    // A choice needs both sides: a run must have found a patch in the release, and the
    // configuration must offer both modes. Until a run has noted a patch this is false.
    canChoose = modes_.hasPatch && cfg_.ModeOffered("full") && cfg_.ModeOffered("patch");
  }
  bool stats = statsFeature() && stats::ValidBase(cfg_.StatsURL);
  return settingsInfo(settings_->get(), cfg_, exe().parent_path(), stats, curMode(), canChoose);
}

// Applies the folder first; if that fails, the language is left alone.
std::pair<SettingsInfo, Error> App::SaveSettings(const std::string& dir, const std::string& lang) {
  auto [changed, err] = setFolder(dir);
  if (err) return {GetSettings(), err};
  // The executable's name can depend on the language, so it is noted before the switch. If it
  // differs afterwards, ignoring case, or the folder changed, the last outcome describes other
  // files and a new check is started.
  std::string exeBefore = game().first;
  if (Error e = settings_->chooseLanguage(lang, cfg_)) return {GetSettings(), e};
  if (changed || !equalFold(exeBefore, game().first))
    runWith(false, false, false, false);
  else
    Restate();
  return {GetSettings(), Error()};
}

std::pair<SettingsInfo, Error> App::SetLanguage(const std::string& lang) {
  return SaveSettings(pathUtf8(root()), lang);
}

std::pair<std::string, std::vector<std::string>> App::game() const {
  std::string lang = i18n::Current();
  return {cfg_.GameExeFor(lang), cfg_.GameArgsFor(lang)};
}

// ---- binding ----

namespace {

template <class T>
Result<std::string> ok(const T& v) {
  return json::write(v);
}

Result<std::string> none() {
  // The JSON text null, so that an operation without a result still answers with valid JSON.
  return std::string("null");
}

bool argBool(const json::Value& args, std::size_t i) {
  // A missing argument or one of another type counts as false; argText likewise gives an empty
  // string, so the bound methods must cope with that.
  return args.isArray() && i < args.items.size() && args.items[i].isBool() && args.items[i].boolean;
}

std::string argText(const json::Value& args, std::size_t i) {
  if (!args.isArray() || i >= args.items.size() || !args.items[i].isString()) return {};
  return args.items[i].text;
}

template <class T>
Result<std::string> withError(const std::pair<T, Error>& r) {
  // On an error the value is dropped: the page gets the error alone, not the settings that
  // SaveSettings returns beside it.
  if (r.second) return fail(r.second);
  return json::write(r.first);
}

}  // namespace

// Names and argument positions here are the contract with the page. Handlers capture this, so the
// App must outlive any call the shell makes to them.
void App::bind(shell::Shell& sh) {
  using V = const json::Value&;
  sh.bind("GetState", [this](V) { return ok(GetState()); });
  sh.bind("Ready", [this](V) { return ok(Ready()); });
  sh.bind("Start", [this](V) { return ok(Start()); });
  sh.bind("Restate", [this](V) {
    Restate();
    return none();
  });
  sh.bind("GetInfo", [this](V) { return ok(GetInfo()); });
  sh.bind("GetLocale", [this](V) { return ok(GetLocale()); });
  sh.bind("CopyReport", [this](V) -> Result<std::string> {
    if (Error e = CopyReport()) return fail(e);
    return none();
  });
  sh.bind("OpenURL", [this](V a) {
    OpenURL(argText(a, 0));
    return none();
  });
  sh.bind("Check", [this](V) {
    Check();
    return none();
  });
  sh.bind("Install", [this](V) {
    Install();
    return none();
  });
  sh.bind("Verify", [this](V) {
    Verify();
    return none();
  });
  sh.bind("Cancel", [this](V) {
    Cancel();
    return none();
  });
  sh.bind("GetSettings", [this](V) { return ok(GetSettings()); });
  sh.bind("SaveSettings",
          [this](V a) { return withError(SaveSettings(argText(a, 0), argText(a, 1))); });
  sh.bind("SetLanguage", [this](V a) { return withError(SetLanguage(argText(a, 0))); });
  // Handlers copy this lambda, since they run after bind has returned and a reference to it would
  // dangle.
  auto errOnly = [](Error e) -> Result<std::string> {
    if (e) return fail(e);
    return none();
  };
  sh.bind("InstallTo", [this, errOnly](V a) { return errOnly(InstallTo(argText(a, 0))); });
  sh.bind("InstallAs",
          [this, errOnly](V a) { return errOnly(InstallAs(argText(a, 0), argText(a, 1))); });
  sh.bind("SetMode", [this, errOnly](V a) { return errOnly(SetMode(argText(a, 0))); });
  sh.bind("SwitchToFull", [this, errOnly](V) { return errOnly(SwitchToFull()); });
  sh.bind("BrowseFolder", [this](V a) -> Result<std::string> {
    auto r = BrowseFolder(argText(a, 0));
    if (!r) return fail(r.error());
    return json::write(*r);
  });
  sh.bind("Play", [this, errOnly](V) { return errOnly(Play()); });
  sh.bind("OpenGameFolder", [this, errOnly](V) { return errOnly(OpenGameFolder()); });
  sh.bind("GetNews", [this](V) { return withError(GetNews()); });
  sh.bind("GetStatus", [this](V) { return withError(GetStatus()); });
  sh.bind("FetchAPI", [this](V a) { return ok(FetchAPI(argText(a, 0))); });
  sh.bind("SetStats", [this](V a) { return withError(SetStats(argBool(a, 0))); });
}

Result<std::string> App::BrowseFolder(const std::string& start) {
  std::error_code ec;
  // Falls back to the game folder when start is not an existing directory. The error_code overload
  // keeps an unreadable path from throwing.
  std::string from = fs::is_directory(toPath(start), ec) ? start : pathUtf8(root());
  shell::Shell* s = ctx_.load();
  // Having no window is answered with an empty string, not an error.
  if (!s) return std::string();
  return s->pickFolder(from, i18n::T("settings.folder"));
}

}  // namespace qv::app

namespace qv::app {

void App::setKnown(const std::string& hash) {
  std::lock_guard lock(mu_);
  knownHash_ = hash;
}

}  // namespace qv::app

namespace qv::app {

App::Awake App::keepAwake() {
  // The caller must keep the result in a named variable: a discarded one is destroyed at once and
  // lets the computer sleep again. It must not be copied either, as each copy's destructor would
  // call release.
  return Awake{hooks_.inhibitSleep("Game update download")};
}

Error App::Play() {
  {
    std::lock_guard lock(mu_);
    // Only a visible run blocks the game; a quiet one does not.
    if (busy_ && !quiet_) return Error::keyed("err.wait_update");
    // A repeated press within five seconds of a successful start reports success without starting
    // a second copy: after a start at 0 s, a press at 3 s does nothing and one at 6 s starts the
    // game again. The comparison with the zero time point means "not started yet" and keeps a
    // steady clock that is itself near zero from looking like a recent start.
    if (launched_ != std::chrono::steady_clock::time_point{} &&
        std::chrono::steady_clock::now() - launched_ < std::chrono::seconds(5))
      return {};
  }
  auto [rel, args] = game();
  fs::path path = manifest::Join(root(), rel);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return Error::keyed("err.game_missing", {"path", rel});
  if (Error e = hooks_.startGame(path, args)) {
    log_.Printf("запуск игры: %v", e);
    // A keyed error already has its own catalogue text and goes through unchanged; other errors
    // are wrapped in the general start failure.
    if (e.isKeyed()) return e;
    return Error::keyed("err.game_start", {"err", e});
  }
  {
    std::lock_guard lock(mu_);
    // Recorded only after a successful start, so a failed attempt can be retried immediately.
    launched_ = std::chrono::steady_clock::now();
  }
  if (shell::Shell* s = ctx_.load()) {
    if (cfg_.CloseOnPlay)
      s->quit();
    else
      s->minimise();
  }
  return {};
}

}  // namespace qv::app
