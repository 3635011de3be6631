#pragma once

// The updater engine's object: one per update run, poll or download, shared by that run's worker
// threads. This file holds its options, the mirror list and ranking, and the transfer of one
// object (fetch); the pointer, state, plan and apply steps add their members beside these.
//
// Thread use: every member may be called from several threads at once; mu guards mirrors,
// primary, stats, installState and dirty and is never held across network or disk calls.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/base/error.h"
#include "core/http/transport.h"
#include "core/json/bind.h"
#include "core/manifest/blob.h"
#include "core/manifest/body.h"
#include "core/manifest/list.h"
#include "core/updater/errors.h"
#include "core/updater/plan.h"
#include "core/updater/poll.h"
#include "core/updater/state.h"
#include "platform/file.h"

namespace qv::updater {

// What the engine reports while it works; the page reads it with these JSON keys.
struct Progress {
  std::string Stage;  // "manifest", "check", "download", "self"
  std::int64_t Done = 0;
  std::int64_t Total = 0;
  int Files = 0;
  int FilesTotal = 0;
  double Speed = 0;  // bytes per second
  std::string Current;

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("stage", s.Stage);
    f("done", s.Done);
    f("total", s.Total);
    f("files", s.Files);
    f("filesTotal", s.FilesTotal);
    f("speed", s.Speed);
    f("current", s.Current);
  }
};

// Waits d or until the token stops; false when it stopped. The engine's only way of waiting, so
// tests replace it and minutes of back-off take no time.
using SleepFunc = std::function<bool(std::chrono::nanoseconds d, std::stop_token st)>;
bool realSleep(std::chrono::nanoseconds d, std::stop_token st);

struct Options {
  std::string Root;                  // the game folder
  std::vector<std::string> Mirrors;  // configured base URLs, in order
  std::vector<std::string> Keys;     // public keys that may sign a pointer
  std::string ServerID;
  std::string MemoryDir;              // the per-user data folder; empty: no server memory
  std::vector<std::string> Protect;   // absolute paths never checked, replaced or deleted
  std::string GameExe;                // relative to Root
  std::vector<std::string> SkipDirs;  // "/"-separated, relative to Root
  bool Patch = false;
  int Threads = 0;      // 4 when zero or negative
  http::Client Client;  // no transport: NewTransport(3 * Threads), no time-out
  std::function<void(const Progress&)> Progress;  // nothing when empty
  std::chrono::nanoseconds IdleTimeout{};         // 15 s when zero or negative
  std::chrono::nanoseconds SaveEvery{};           // 10 s when zero or negative
  SleepFunc Sleep;                                // realSleep when empty
  // Polls (Peek): the poll interval, named in the cache breaker so that caches in front of a
  // mirror answer the polls of one interval alike; zero: a poll breaks caches as a run does.
  std::chrono::seconds PollInterval{};
  // Validators and verified pointers of earlier fetches, shared by one launcher's updaters: runs
  // record them, polls send them back and take a 304 as the remembered pointer. None when empty.
  std::shared_ptr<updater::Validators> Validators;
  // The clock of the cache breaker; system_clock::now when empty.
  std::function<std::chrono::system_clock::time_point()> Now;
};

// Byte accounting shared by the transfers of one operation; changed only atomically.
struct tracker {
  std::atomic<std::int64_t> done{0};      // credited towards the total
  std::atomic<std::int64_t> received{0};  // actually received from the network
};

// One transfer: an object from the mirrors to a destination path.
struct job {
  manifest::Blob blob;
  std::string dest;    // absolute
  std::string key;     // the lower-cased relative path in the install state; "" for others
  std::string label;   // names the file in error texts
  std::string tmpDir;  // partial files; created when missing
  std::string part;    // base path of the partial files; "" for tmpDir/partID
  // Wrong bytes end the transfer at once: chunks and chunk indexes, whose caller has the whole
  // object to fall back on.
  bool once = false;
  // Set: the content goes into this file at offset `at` instead of to dest (a chunk into the file
  // being built, written once); no partial file is kept, and each attempt starts over.
  const platform::File* into = nullptr;
  std::int64_t at = 0;
};

class idleWatch;  // fetch.cpp

// How a small GET asks: a poll's request names PollInterval in its breaker and asks no
// revalidation; `since` makes it conditional on that document's validators.
struct smallAsk {
  bool poll = false;
  const Validated* since = nullptr;
};

struct mirrorStat {
  int stalls = 0;  // attempts that ended by the idle time-out
  int fails = 0;   // attempts that ended by any other counted failure
};

// One attempt's outcome: the download file's size when it ended (0 before it was opened).
struct attempt {
  std::int64_t bytes = 0;
  Error err;
};

class Updater {
 public:
  explicit Updater(Options o);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  void SetPatch(bool patch);
  std::string modeName() const;  // "patch" or ""

  // Mirrors: configured ones as configured, then remembered ones (memory.json) not already
  // there by normMirror, in their remembered spelling. Reads memory.json on every call.
  std::vector<std::string> Mirrors() const;
  std::vector<std::string> mirrorList();
  std::vector<int> mirrorOrder();
  void noteMirror(std::size_t index, bool stalled);

  // Brings the job's object to dest from the best mirror, with resumption, retries and mirror
  // failover. Returns no error on success; the error names the file (label) except for
  // cancellation and "err.no_mirrors".
  Error fetch(std::stop_token st, tracker& tr, job j);
  // One attempt on one mirror.
  attempt fetchFrom(std::stop_token st, const std::string& mirror, tracker& tr, const job& j);
  // One GET with the engine's headers, from offset.
  Result<std::unique_ptr<http::Response>> request(std::stop_token st, const std::string& url,
                                                  std::int64_t offset);

  // Pointer, lists and server memory (pointer.h, pointer.cpp).
  //
  // The trusted pointer of the first mirror, configured mirrors first, that serves one signed
  // for this server and not older than the remembered sequence; FetchPointer remembers it
  // (memory.json, pointer.json, the mirror list and primary), Peek changes nothing.
  //
  // FetchPointer is an update run's: the exact cache breaker and "Cache-Control: no-cache", and
  // no conditional request, so what a run installs never comes from a cache or a validator.
  // Peek is a poll's: the breaker of PollInterval, no revalidation asked, and the validators a
  // mirror sent before; a 304 stands for the pointer verified from that same address, which is
  // verified again before it is used.
  Result<manifest::Body> FetchPointer(std::stop_token st);
  Result<manifest::Body> Peek(std::stop_token st);
  Result<manifest::Body> fetchPointer(std::stop_token st, bool remember);
  struct pointerGet {
    manifest::Body body;
    std::string raw;  // the document as received
    Error err;
  };
  pointerGet getPointer(std::stop_token st, const std::string& mirror, bool poll = false);
  struct smallGet {
    std::string bytes;  // at most 256 KiB + 1, and only for status 200
    int status = 0;
    Error err;
    std::string etag, lastModified, date;  // the answer's headers, "" when absent
  };
  smallGet getSmall(std::stop_token st, const std::string& url, smallAsk ask = {});
  std::pair<std::int64_t, std::vector<std::string>> loadMemory() const;  // sequence, mirrors
  void saveMemory(std::int64_t seq, const std::vector<std::string>& mirrors,
                  std::string_view raw) const;
  // The release's full or patch list, from the list cache or the mirrors ("err.no_patch" when
  // the release has no patch list).
  Result<manifest::List> FetchList(std::stop_token st, const manifest::Body& body);
  Result<manifest::List> FetchPatch(std::stop_token st, const manifest::Body& body);
  Result<manifest::List> fetchList(std::stop_token st, const manifest::Body& body,
                                   const manifest::ListRef& ref);
  // The launcher's new executable into dest, verified; progress in the stage "self". Partial
  // files: dest.part, or dest.gz.part and dest.new for a compressed build.
  Error DownloadSelf(std::stop_token st, const manifest::Launcher& launcher,
                     const std::filesystem::path& dest);

  // Install state of the game folder (state.h holds the record and the file work).
  //
  // saveState writes the held state (nothing when none is loaded) and clears dirty;
  // saveIfDirty saves only when something changed, errors ignored. Prepare makes sure the game
  // folder exists and is writable ("err.no_write"). tmpDir is game/.launcher/tmp, the partial
  // downloads; dropTmp deletes it and .launcher when that is left empty.
  fs::path stateDir() const;
  Error saveState();
  void saveIfDirty();
  Error Prepare();
  fs::path tmpDir() const;
  void dropTmp();

  // Scan and plan (plan.h, plan.cpp).
  //
  // Plan compares the list with the game folder: files to download (absent, another size, or
  // content that does not match), files to delete (owned before and no longer listed, or
  // listed for deletion), sizes and warnings. Recorded size, time and hash are trusted unless
  // verify is set or the folder is foreign. Reloads the state first and saves it before it
  // returns; a plan with nothing to do completes the state. Runs on the caller's thread, never
  // twice at once on one Updater.
  Result<updater::Plan> Plan(std::stop_token st, const manifest::Body& body,
                             const manifest::List& list, bool verify);
  // The same with the list moved into the plan instead of copied: a large list is held once.
  Result<updater::Plan> Plan(std::stop_token st, const manifest::Body& body, manifest::List&& list,
                             bool verify);
  // The files whose content does not match their hash (unreadable ones included), in
  // completion order; matching files get their state entry. The cancellation error when st
  // stops, with the entries found so far kept.
  Result<std::vector<manifest::File>> hashAll(std::stop_token st,
                                              const std::vector<manifest::File>& files,
                                              std::int64_t total);
  // Never checked, replaced or deleted: the protected paths (with .new and .old) and
  // launcher.json at the top. (`protected` is a keyword.)
  bool isProtected(std::string_view rel) const;
  struct clientSet {
    std::unordered_set<std::string> paths;  // the full list's paths, lower-cased
    bool unknown = false;                   // the full list could not be fetched
  };
  // In patch mode with previously managed paths: the full client's files, which patch mode
  // must not delete.
  clientSet clientFiles(std::stop_token st, const manifest::Body& body, bool previous);
  // The list's paths this launcher owns: not of mode "missing", not protected.
  std::vector<std::string> managedOf(const manifest::List& list) const;
  // managedOf the plan's list, then the owed paths not among them.
  std::vector<std::string> ownedAfter(const updater::Plan& plan) const;
  // Obstacles to applying now: locked files, and the running game when there is work.
  int Busy(const updater::Plan& plan);
  // Removes empty folders inside the list's top-level folders that the list does not use.
  void pruneEmptyDirs(const manifest::List& list);
  // The protected paths that lie in the game folder, relative to it and lower-cased; worked
  // out once, on the first isProtected.
  mutable std::once_flag protectOnce;
  mutable std::vector<std::string> protectRel;

  // Applying a plan (apply.cpp).
  //
  // Apply takes ownership of the list's files in the saved state before anything changes,
  // downloads (Threads large-file and 2 x Threads small-file workers; the first error cancels
  // the rest), deletes, removes emptied folders, checks for quarantined programs and completes
  // the state. Every way out saves the state; partial downloads stay for the next apply.
  Error Apply(std::stop_token st, const updater::Plan& plan);
  Error downloadAll(std::stop_token st, const updater::Plan& plan);
  // Chunks (chunked.cpp). chunkPlan fetches the chunk index of a file of Download whose
  // present version is in the folder and works out which chunks that version holds: from the
  // index kept for it under .launcher/index when the state trusts the file (and verify is not
  // set), else by cutting it. None when the index cannot be had or is not valid, or when the
  // chunks would cost as much as the whole object. fetchChunked fetches the missing chunks
  // (kChunkStreams at once; a finished chunk stays in tmp/chunks for a later run), assembles
  // the file in tmp, checks its size and hash and places it; any error but cancellation or a
  // local one leaves the caller to fetch the whole object.
  Result<std::optional<chunkWork>> chunkPlan(std::stop_token st, const manifest::File& f,
                                             bool verify);
  Error fetchChunked(std::stop_token st, tracker& tr, const manifest::File& f, const chunkWork& w);
  // After a chunked file came whole: fetches its index and keeps it, so that the next update
  // knows the file's chunks without reading the file. Failures only cost that saving.
  void keepIndex(std::stop_token st, const manifest::File& f);
  // The kept chunk indexes of installed files, by content hash.
  fs::path indexDir() const;
  // Removes kept indexes that no file of the state has.
  void pruneIndexes();

  // Removes the folders that held these relative paths, deepest first, when they are empty.
  void removeEmptyDirs(const std::vector<std::string>& paths);

  Options opt;
  http::Client client;

  std::mutex mu;
  std::vector<std::string> mirrors;   // under mu
  std::size_t primary = 0;            // under mu
  std::vector<mirrorStat> stats;      // under mu
  std::optional<state> installState;  // under mu; absent until loaded
  bool dirty = false;                 // under mu

  // The idle deadlines of the transfers, one thread for all; made with the first transfer.
  std::once_flag idleOnce;
  std::shared_ptr<idleWatch> idleWatcher;
};

std::unique_ptr<Updater> New(Options o);

// Lower-cased, trimmed, trailing "/" removed: only for comparing mirrors.
std::string normMirror(std::string_view url);

// The first 32 hex digits of the hash, "-", and the FNV-1a 32 of the lower-cased dest.
std::string partID(const job& j);

// An anti-bot challenge page instead of the data.
bool isChallenge(const http::Response& r);

// Moves a verified file into place, replacing dest; up to 20 tries with growing sleeps.
Error place(const std::string& src, const std::string& dest, const SleepFunc& sleep = realSleep);

// Calls report every 150 ms on a thread of its own; the returned function makes it report once
// more, ends it, and returns after that.
std::function<void()> ticker(std::function<void()> report);

// d times a uniformly random factor in [0.5, 1.5).
std::chrono::nanoseconds jitter(std::chrono::nanoseconds d);

}  // namespace qv::updater
