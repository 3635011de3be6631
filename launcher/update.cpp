// One attempt of an update run: from the signed pointer to an applied plan, each way out a
// result the page can render.

#include <atomic>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/http/castore.h"
#include "core/http/transport.h"
#include "core/i18n/catalog.h"
#include "core/json/writer.h"
#include "core/manifest/list.h"
#include "core/manifest/path.h"
#include "core/updater/plan.h"
#include "core/updater/state.h"
#include "core/updater/updater.h"
#include "launcher/app.h"
#include "platform/disk.h"

namespace qv::app {

namespace {

// The error_code overload does not throw: a missing or unreadable path counts as no regular file.
bool regularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

// Settings are read afresh on each call, so a changed language or mode reaches the next attempt.
// Patch gets only a first value here; update() sets it again once the pointer has settled the
// effective mode.
std::unique_ptr<updater::Updater> App::newUpdater(
    const fs::path& folder, std::function<void(const updater::Progress&)> cb) {
  updater::Options o;
  o.Root = pathUtf8(folder);
  o.Mirrors = cfg_.Mirrors;
  o.Keys = cfg_.PublicKeys();
  o.ServerID = cfg_.ID;
  o.MemoryDir = pathUtf8(dataDir_);
  o.Protect = {pathUtf8(exe())};
  o.GameExe = game().first;
  o.SkipDirs = cfg_.SkipDirs(i18n::Current());
  o.Patch = curMode() == "patch";
  o.Threads = static_cast<int>(cfg_.Threads);
  o.Progress = std::move(cb);
  o.Validators = validators_;
  return updater::New(std::move(o));
}

// One running executable from the configured list is enough; the scan stops at the first match.
bool App::gameRunning(const fs::path& folder) {
  for (const auto& exe : cfg_.GameExes())
    if (updater::GameRunning(folder, exe)) return true;
  return false;
}

// An unfit folder still gets the "install" answer, with the reason as a warning. The sizes come
// from the whole list, because no plan exists at this point.
result App::offer(const fs::path& folder, const manifest::List& list) {
  result r{"install"};
  r.free = diskFree(folder);
  std::tie(r.bytes, r.diskBytes) = sizeOf(list);
  if (std::string reason = badFolder(folder); !reason.empty()) {
    std::string s = suggestFolder(cfg_.ServerName);
    // The suggestion is left out when it names the folder already in use.
    if (!platform::samePath(s, pathUtf8(folder))) r.suggest = s;
    r.warn = Error::keyed("warn.bad_folder", {"reason", Error::keyed(reason)});
  }
  return r;
}

// An empty Error means there is nothing to warn about. The log gets the full list of names, the
// message at most three: of five suspicious files it carries the first three, of two both.
Error App::suspect(const updater::Plan& plan) {
  if (plan.Suspicious.empty()) return {};
  log_.Printf("файлы качаются повторно: %s", join(plan.Suspicious, ", "));
  std::vector<std::string> first(
      plan.Suspicious.begin(),
      plan.Suspicious.begin() +
          static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, plan.Suspicious.size())));
  return Error::keyed("warn.av_suspect", {"files", join(first, ", ")});
}

// Apply is reached only after the config, folder, pointer, list, plan, disk space and busy files
// have passed. Without install, a first installation or a folder with foreign files ends in an
// offer; full is handed to Plan and selects the "msg.verified" text.
result App::update(const RunToken& t, bool full, bool install) {
  if (cfgErr_) return {"error", cfgErr_};
  fs::path folder = root();
  if (hooks_.volumeMissing(folder))
    return {"error", Error::keyed("err.folder_unavailable", {"dir", pathUtf8(folder)})};
  fs::path gameExe = manifest::Join(folder, game().first);

  // The progress callback holds the same flag, so switching it on further down also opens the
  // progress messages of an updater that was built while quiet.
  auto loud = std::make_shared<std::atomic<bool>>(!isQuiet());
  auto u = newUpdater(folder, [this, loud](const updater::Progress& p) {
    if (loud->load()) send("progress", json::write(p));
  });
  if (loud->load()) {
    updater::Progress p;
    p.Stage = "manifest";
    send("progress", json::write(p));
  }

  auto body = u->FetchPointer(t.token());
  if (!body) {
    // Cancellation is tested first, so a stopped fetch is not logged as a server error or answered
    // with "offline".
    if (t.cancelled()) return failed(t, body.error());
    log_.Printf("сервер обновлений: %v", body.error());
    if (updater::Ready(dataDir_, folder, cfg_.ID).second && regularFile(gameExe) &&
        cfg_.OfflinePlay())
      return {"offline", body.error()};
    result r{"error", body.error()};
    // A system without a certificate store fails every https mirror the same way every time.
    r.retry = !is(body.error(), http::errNoCaStore());
    return r;
  }

  // Comes before the version check below, so a launcher too old for this pointer can replace
  // itself before it is refused. While the game runs, selfUpdate is not called.
  if (!gameRunning(folder) && hooks_.selfUpdate(t.token(), *u, *body))
    return {"restart", Error::keyed("msg.restart")};

  // With a Build of 7, a MinLauncher of 7 passes and 8 is refused.
  if (body->List.Format > manifest::kListFormat || body->MinLauncher > cfg_.Build)
    return {"error", Error::keyed("err.need_new_launcher")};

  std::string mode = effectiveMode(*body, folder);
  bool patch = mode == "patch";
  u->SetPatch(patch);
  // Patch mode without a patch in the pointer has no list to fetch, so noteModes gets nullptr and
  // the run ends ready, with a warning.
  if (patch && !body->Patch) {
    setKnown(body->List.Hash);
    noteModes(t.token(), *u, *body, mode, nullptr);
    return {"ready", Error::keyed("msg.ready"), Error::keyed("warn.patch_gone")};
  }

  auto list = patch ? u->FetchPatch(t.token(), *body) : u->FetchList(t.token(), *body);
  if (!list) {
    if (is(list.error(), manifest::ErrNewerListFormat()))
      return {"error", Error::keyed("err.need_new_launcher")};
    return failed(t, list.error());
  }
  noteModes(t.token(), *u, *body, mode, &*list);

  // A missing game executable makes a full-mode run fresh even when state is stored; patch mode
  // needs the state to be missing too. Fresh without state is offered at once with the list's
  // sizes. Fresh with state goes on to a plan, and the later "install" answer carries the plan's
  // sizes.
  bool fresh = !regularFile(gameExe) && (!patch || !updater::HasState(dataDir_, folder, cfg_.ID));
  if (fresh && !install && !updater::HasState(dataDir_, folder, cfg_.ID))
    return offer(folder, *list);

  if (Error e = u->Prepare()) return failed(t, e);
  // The list is moved away here, so noteModes has to read it earlier.
  auto plan = u->Plan(t.token(), *body, std::move(*list), full);
  if (!plan) return failed(t, plan.error());
  setKnown(patch && body->Patch ? body->Patch->Hash : body->List.Hash);

  if (plan->Empty()) {
    result r{"ready", Error::keyed(full ? "msg.verified" : "msg.ready")};
    r.warn = suspect(*plan);
    return r;
  }

  // A quiet run with work to do either reports it and stops, or turns loud. The flag goes up
  // before "working" is emitted, and quiet_ changes under mu_.
  if (!loud->load()) {
    if (gameRunning(folder)) return {"update", Error::keyed("msg.update_waiting")};
    if (!cfg_.AutoUpdate()) {
      result r{"update", Error::keyed("msg.update_available")};
      r.bytes = plan->Bytes;
      r.diskBytes = plan->DiskBytes;
      return r;
    }
    loud->store(true);
    {
      std::lock_guard lock(mu_);
      quiet_ = false;
    }
    emit({"working"});
  }

  std::int64_t free = diskFree(folder);
  auto sized = [&](result r) {
    r.bytes = plan->Bytes;
    r.diskBytes = plan->DiskBytes;
    r.free = free;
    return r;
  };
  // The order decides which answer wins: a fresh folder without install gives "install" even in a
  // scan-only run.
  if (fresh && !install) return sized({"install"});
  if (plan->Foreign && !install) return sized({"foreign"});
  if (t.scanOnly) return sized({"update", Error::keyed("msg.update_available")});
  // A negative value means the free space is unknown and skips the check; free space equal to
  // NeedBytes is enough.
  if (free >= 0 && free < plan->NeedBytes)
    return {"error", Error::keyed("err.disk_space",
                                  {"need", humanBytes(plan->NeedBytes), "free", humanBytes(free)})};
  if (u->Busy(*plan) > 0) return {"error", Error::keyed("err.game_running")};

  // Reached only when no answer above has ended the run, so a mere offer or scan does not get the
  // mode remembered here.
  rememberMode(mode);
  log_.Printf("обновление %s (%s): скачать %d файлов (%d байт), удалить %d", body->Version, mode,
              plan->Download.size(), plan->Bytes, plan->Delete.size());
  Error applied;
  {
    // The guard lives in this block only, so it is released before the result is worked out.
    [[maybe_unused]] auto awake = keepAwake();
    applied = u->Apply(t.token(), *plan);
  }
  if (applied) return failed(t, applied);

  result r{"ready"};
  if (fresh)
    r.msg = Error::keyed(patch ? "msg.patch_installed" : "msg.installed");
  else
    r.msg = Error::keyed("msg.updated");
  r.warn = suspect(*plan);
  // A result holds one warning: the missing client replaces one about suspicious files.
  if (patch && !regularFile(gameExe)) r.warn = Error::keyed("warn.patch_no_client");
  return r;
}

}  // namespace qv::app
