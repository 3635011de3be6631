// qvpublish release: a game folder into a mirror folder: every file as a content-addressed
// object, the canonical file lists as objects, and the signed manifest.json that points to them.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/crypto/ed25519.h"
#include "core/i18n/catalog.h"
#include "core/manifest/envelope.h"
#include "core/manifest/key.h"
#include "core/manifest/list.h"
#include "core/manifest/path.h"
#include "core/tr/tr.h"
#include "tools/qvpublish/chunks.h"
#include "tools/qvpublish/command.h"
#include "tools/qvpublish/gamedir.h"
#include "tools/qvpublish/keyfile.h"
#include "tools/qvpublish/pointer.h"
#include "tools/qvpublish/progress.h"
#include "tools/qvpublish/store.h"

namespace qv::publish {

namespace {

namespace fs = std::filesystem;

// Shown in two places: in the usage error for incomplete arguments and in the command's
// registration at the end.
constexpr std::string_view kUsage =
    "release --key FILE [--key FILE...] --id ID --seq N --version V --in GAMEDIR --out MIRRORDIR "
    "[--patch-in DIR] [--delete PATH...] [--missing PATH...] [--launcher EXE --launcher-build N "
    "[--launcher-name NAME] [--force]] [--min-launcher N] [--mirror URL...] [--mass-delete] "
    "[--gzip auto|always|never] [--chunk-threshold BYTES | --no-chunks] [--notes TEXT] "
    "[--created RFC3339]";

// Gives exit status 1, for input or output that fails. Badly formed arguments go through
// usageError instead, which the tests expect to end in status 2.
int report(const Error& e) {
  std::cerr << "qvpublish: " << e.message() << "\n";
  return 1;
}

std::string count(std::size_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// Accepts a string only when the number fills it: "12" gives 12, while "", "12x", " 5" and "+5"
// give nullopt, as does a value too large for 64 bits. "-5" passes, so callers check the range
// themselves.
std::optional<std::int64_t> parseInt(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Picks the time from --created first, then SOURCE_DATE_EPOCH, then the clock. The first two let a
// release be repeated byte for byte; 1700000000 becomes 2023-11-14T22:13:20Z. The result may still
// be an invalid time, so the caller must parse it before use.
std::string createdTime(const Flags& f) {
  using namespace std::chrono;
  if (f.has("--created")) return f.get("--created");
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    // A value that is no number is returned together with the variable's name, so the caller's
    // error shows where the bad time came from.
    if (auto n = parseInt(epoch)) return manifest::FormatTime(sys_seconds(seconds(*n)));
    return std::string("SOURCE_DATE_EPOCH=") + epoch;  // refused by the caller
  }
  return manifest::FormatTime(floor<seconds>(system_clock::now()));
}

// Returns at most limit bytes. A file that cannot be opened gives an empty string, not an error,
// because gcount() is then 0.
std::string readSmall(const fs::path& p, std::size_t limit) {
  std::ifstream in(p, std::ios::binary);
  std::string data(limit, '\0');
  in.read(data.data(), static_cast<std::streamsize>(limit));
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

// One run of the command. run() makes the checks, creates the stores, then calls publish() for the
// game folder and again for the patch folder. Both calls share the stores, the progress and the
// index map, so content found in both folders is cut into chunks only once.
class Release {
 public:
  explicit Release(const Flags& f) : f_(f) {}

  int run();

 private:
  Result<std::vector<manifest::File>> publish(const std::vector<Walked>& files);
  Result<manifest::ListRef> publishList(const manifest::List& list);

  // Held by reference: the Flags must outlive this object.
  const Flags& f_;
  std::int64_t chunkThreshold_ = manifest::kChunkThreshold;  // -1: no chunks
  // Empty until run() has passed its checks. publish() and publishList() use the stores and the
  // progress without testing them, so they may be called only after run() has filled them.
  std::optional<ObjectStore> store_;
  std::optional<ChunkStore> chunks_;
  std::map<std::string, IndexRef> indexOf_;  // by content hash: a file met twice is cut once
  std::optional<Progress> progress_;
};

// Stores each walked file and returns the list entries in the order of the walk. The first error
// ends it; objects stored up to then stay in the mirror.
Result<std::vector<manifest::File>> Release::publish(const std::vector<Walked>& files) {
  std::vector<manifest::File> out;
  out.reserve(files.size());
  for (const auto& w : files) {
    // A large file is cut as it is read for its object: one reading for both.
    const bool cut = chunkThreshold_ >= 0 && w.size >= chunkThreshold_;
    // Must come before putFile, whose callback feeds the chunk store block by block.
    if (cut) chunks_->begin();
    auto s = cut ? store_->putFile(w.file, w.size,
                                   [this](std::string_view b) { return chunks_->feed(b); })
                 : store_->putFile(w.file, w.size);
    // Empty means the file was not cut; a held error means that cutting it failed.
    std::optional<Result<IndexRef>> fed;
    // Called before the result of putFile is looked at, so each begin() is matched by a finish()
    // even when storing the object failed.
    if (cut) fed.emplace(chunks_->finish());
    if (!s) return fail(s.error());
    manifest::File file;
    file.Path = w.path;
    file.Size = s->Size;
    file.Hash = s->Hash;
    file.GZ = s->GZ;
    file.GZH = s->Tag;
    // Decides by the size actually stored, not the size seen by the walk. With a threshold of 500,
    // a file walked at 600 bytes but stored at 400 gets no index, although it was cut. A size
    // equal to the threshold counts as large.
    if (chunkThreshold_ >= 0 && s->Size >= chunkThreshold_) {
      // Content already in the map reuses its index, and the result of cutting it again is
      // ignored.
      auto it = indexOf_.find(s->Hash);
      if (it == indexOf_.end()) {
        // The file grew past the threshold after the walk: read once more for its chunks.
        auto ref = fed ? std::move(*fed) : chunks_->putFile(w.file);
        if (!ref) return fail(ref.error());
        it = indexOf_.emplace(s->Hash, *ref).first;
      }
      file.CI = it->second.Hash;
      file.CS = it->second.Size;
    }
    out.push_back(std::move(file));
    progress_->fileDone();
  }
  return out;
}

// Stores one file list as an object and returns the reference that goes into the manifest body.
// The list is validated first, so an invalid one is never written.
Result<manifest::ListRef> Release::publishList(const manifest::List& list) {
  if (Error e = list.Validate()) return fail(e);
  auto s = store_->putBytes(list.Encode());
  if (!s) return fail(s.error());
  manifest::ListRef ref;
  // Copies just the Blob part of the reference; Format is not in it and is set separately.
  static_cast<manifest::Blob&>(ref) = s->blob();
  ref.Format = list.Format;
  return ref;
}

// Works from checks to writes: arguments, the current manifest, both folders, then the file
// objects, the lists, and manifest.json last. A failure at any step before that last write leaves
// the current manifest.json in place. Returns 0 on success, 1 for a failure and the usage status
// for bad arguments.
int Release::run() {
  const fs::path in = toPath(f_.get("--in")), out = toPath(f_.get("--out"));
  const bool hasPatch = f_.has("--patch-in");
  const fs::path patchIn = toPath(f_.get("--patch-in"));

  // Everything that can be refused is checked before the first object is written.
  std::vector<std::string> seeds;
  std::vector<std::string> ids;
  // Each --key adds one signer. The seeds sign the manifest at the end; the ids are kept for the
  // closing "signed by" line.
  for (const auto& k : f_.all("--key")) {
    auto seed = readPrivateKey(toPath(k));
    if (!seed) return report(seed.error());
    auto pub = crypto::ed25519PublicFromPrivate(*seed);
    if (!pub) return report(pub.error());
    seeds.push_back(*seed);
    ids.push_back(manifest::KeyID(*pub));
  }

  // The launcher's configuration allows only such ids, so a release with another could never
  // be installed.
  const std::string id = f_.get("--id");
  // An id of 40 characters passes and one of 41 does not. The empty id, which this test would let
  // through, is refused in release() before run() starts.
  if (id.size() > 40 || !std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
      }))
    return usageError("--id takes up to 40 latin letters, digits, - and _: " + id);
  auto seq = parseInt(f_.get("--seq"));
  if (!seq || *seq <= 0) return usageError("--seq needs a whole number above 0");
  auto mode = parseGzipMode(f_.get("--gzip", "auto"));
  if (!mode) return usageError("--gzip takes auto, always or never");
  std::int64_t minLauncher = 0;
  if (f_.has("--min-launcher")) {
    auto n = parseInt(f_.get("--min-launcher"));
    if (!n || *n < 0) return usageError("--min-launcher needs a whole number of 0 or more");
    minLauncher = *n;
  }
  if (f_.has("--no-chunks") && f_.has("--chunk-threshold"))
    return usageError("--no-chunks and --chunk-threshold exclude each other");
  // A negative threshold switches off both size tests in publish(), the one before and the one
  // after the object is stored.
  if (f_.has("--no-chunks")) chunkThreshold_ = -1;
  if (f_.has("--chunk-threshold")) {
    auto n = parseInt(f_.get("--chunk-threshold"));
    if (!n || *n <= 0) return usageError("--chunk-threshold needs a number of bytes above 0");
    chunkThreshold_ = *n;
  }
  // Taken once and reused, so the time that is checked here is the one that gets signed.
  std::string created = createdTime(f_);
  if (!manifest::ParseTime(created))
    return usageError("--created (or SOURCE_DATE_EPOCH) is not an RFC 3339 time: " + created);
  for (const auto& m : f_.all("--mirror"))
    if (!m.starts_with("https://") && !m.starts_with("http://"))
      return usageError("--mirror must begin with https:// or http://: " + m);

  std::optional<manifest::Launcher> launcher;
  fs::path launcherFile;
  if (f_.has("--launcher")) {
    launcherFile = toPath(f_.get("--launcher"));
    // A missing --launcher-build ends in the same error as a bad one, because an empty string is
    // no number.
    auto build = parseInt(f_.get("--launcher-build"));
    if (!build || *build <= 0) return usageError("--launcher needs --launcher-build N above 0");
    launcher.emplace();
    launcher->Build = *build;
    // Without --launcher-name the launcher keeps the name of the given file, without its folder.
    launcher->Name = f_.get("--launcher-name", pathUtf8(launcherFile.filename()));
    launcher->Force = f_.has("--force");
    // CheckPath reports an error as true and is meant for list paths, which may contain folders.
    // The launcher needs a bare file name, so a slash is refused separately.
    if (launcher->Name.find('/') != std::string::npos || manifest::CheckPath(launcher->Name))
      return usageError("the launcher name is not a safe file name: " + launcher->Name);
    std::error_code ec;
    if (!fs::is_regular_file(launcherFile, ec))
      return report(Error::text(pathUtf8(launcherFile) + ": not a file"));
  } else if (f_.has("--launcher-build") || f_.has("--launcher-name") || f_.has("--force")) {
    // Options that would have no effect are refused, so a forgotten --launcher does not go
    // unnoticed.
    return usageError("--launcher-build, --launcher-name and --force belong to --launcher");
  }

  // Otherwise the next walk of the game folder would find the mirror's own objects and publish
  // them as game files.
  if (within(in, out)) return report(Error::text("the mirror folder must not be inside --in"));
  if (hasPatch && within(patchIn, out))
    return report(Error::text("the mirror folder must not be inside --patch-in"));
  std::error_code ec;

  // A mirror never goes back to an older release: launchers that saw it refuse older ones.
  const fs::path manifestPath = out / "manifest.json";
  // Stays empty when there is no manifest yet. Its exact bytes are needed again at the end, to see
  // whether anything changed and to write manifest.json.prev.
  std::string previous;
  if (fs::exists(manifestPath, ec)) {
    // Reading one byte past the limit keeps an oversized file distinguishable from one that just
    // fits.
    previous = readSmall(manifestPath, manifest::kMaxManifest + 1);
    auto env = readEnvelope(previous);
    // Joins both steps into one result, so a bad envelope and a bad body lead to the same warning.
    auto old = env ? bodyOf(*env) : Result<manifest::Body>(fail(env.error()));
    if (!old) {
      std::cerr << "qvpublish: warning: the current " << pathUtf8(manifestPath)
                << " cannot be read (" << old.error().message() << "); it is replaced\n";
    } else if (old->Seq > *seq) {
      // Reached only when the published number is higher: with seq 2 in place, 1 is refused, while
      // 2 may be published again.
      return report(Error::text(pathUtf8(manifestPath) + " already publishes seq " +
                                std::to_string(old->Seq) +
                                "; a new release needs a sequence number at least as high"));
    }
  }

  auto files = walk(in);
  if (!files) return report(files.error());
  if (files->empty()) return report(Error::text(pathUtf8(in) + ": no files to publish"));
  // Path problems are found here, before the mirror folder is created, so a refused folder leaves
  // nothing behind.
  if (Error e = checkFolderPaths(in, *files)) return report(e);
  std::vector<Walked> patchFiles;
  if (hasPatch) {
    auto p = walk(patchIn);
    if (!p) return report(p.error());
    if (Error e = checkFolderPaths(patchIn, *p)) return report(e);
    patchFiles = std::move(*p);
  }

  std::set<std::string> missing;
  for (const auto& m : f_.all("--missing")) {
    // The match is exact, letter case included. It also makes a path check needless, since the
    // name must equal one that already passed checkFolderPaths.
    auto named = [&](const std::vector<Walked>& v) {
      return std::any_of(v.begin(), v.end(), [&](const Walked& w) { return w.path == m; });
    };
    if (!named(*files) && !named(patchFiles))
      return report(Error::text("--missing " + m + ": no such file in the release"));
    missing.insert(m);
  }
  // A set sorts the paths and drops repeats, so the order of the --delete options does not change
  // the bytes of the list.
  std::set<std::string> deletes;
  for (const auto& d : f_.all("--delete")) {
    if (Error e = manifest::CheckPath(d)) return report(Error::text("--delete: " + e.message()));
    // The launcher would fight itself over a path that is both installed and deleted.
    auto named = [&](const std::vector<Walked>& v) {
      // Compares without regard to case: --delete README.txt conflicts with an installed
      // readme.txt.
      return std::any_of(v.begin(), v.end(), [&](const Walked& w) { return equalFold(w.path, d); });
    };
    if (named(*files) || named(patchFiles))
      return report(Error::text("--delete " + d + ": the release also installs this file"));
    deletes.insert(d);
  }

  // The objects.
  std::int64_t totalFiles = 0, totalBytes = 0;
  // Totals cover both folders, and a file present in both counts twice, because publish() goes
  // through it twice.
  for (const auto* v : {&*files, &patchFiles})
    for (const auto& w : *v) {
      ++totalFiles;
      totalBytes += w.size;
    }
  std::int64_t launcherSize = 0;
  if (launcher) {
    ++totalFiles;
    launcherSize = static_cast<std::int64_t>(fs::file_size(launcherFile, ec));
    totalBytes += launcherSize;
  }
  // The first change on disk. A folder that already exists is no error.
  fs::create_directories(out, ec);
  if (ec) return report(Error::text(pathUtf8(out) + ": cannot create the folder: " + ec.message()));
  progress_.emplace(totalFiles, totalBytes);
  // The callback reaches into progress_, so progress_ has to be filled before the store is used.
  store_.emplace(out, *mode, [this](std::int64_t n) { progress_->addBytes(n); });
  chunks_.emplace(out);

  // Marks the files named by --missing. It runs on both lists, as a name may come from either
  // folder.
  auto withModes = [&](std::vector<manifest::File> v) {
    for (auto& file : v)
      if (missing.count(file.Path)) file.Mode = "missing";
    return v;
  };
  // The full list and the patch list carry the same deletions.
  manifest::List full{manifest::kListFormat, {}, {deletes.begin(), deletes.end()}};
  auto fullFiles = publish(*files);
  if (!fullFiles) return report(fullFiles.error());
  full.Files = withModes(std::move(*fullFiles));
  std::optional<manifest::List> patch;
  if (hasPatch) {
    auto pf = publish(patchFiles);
    if (!pf) return report(pf.error());
    patch = manifest::List{
        manifest::kListFormat, withModes(std::move(*pf)), {deletes.begin(), deletes.end()}};
  }
  if (launcher) {
    // The launcher is stored as a plain object outside publish(), so it is not cut into chunks and
    // appears in no file list.
    auto s = store_->putFile(launcherFile, launcherSize);
    if (!s) return report(s.error());
    // Fills in just the Blob part; the Build, Name and Force set earlier remain.
    static_cast<manifest::Blob&>(*launcher) = s->blob();
    progress_->fileDone();
  }
  progress_->finish();

  manifest::Body body;
  body.ID = id;
  body.Seq = *seq;
  body.Created = created;
  body.Version = f_.get("--version");
  body.Notes = f_.get("--notes");
  body.Launcher = launcher;
  body.MinLauncher = minLauncher;
  body.Mirrors = f_.all("--mirror");
  body.MassDelete = f_.has("--mass-delete");
  // The lists are stored after the files they name and before the manifest that names them, so no
  // reference is published ahead of its target.
  auto listRef = publishList(full);
  if (!listRef) return report(listRef.error());
  body.List = *listRef;
  if (patch) {
    auto ref = publishList(*patch);
    if (!ref) return report(ref.error());
    body.Patch = *ref;
  }

  // Every seed signs the same encoded body. Ed25519 signatures are deterministic, so equal bodies
  // and keys can give equal bytes, which the comparison below depends on.
  auto sealed = manifest::Seal(manifest::EncodeBody(body), seeds);
  if (!sealed) return report(sealed.error());

  // manifest.json.prev keeps the release before, for launchers that meet a mirror midway
  // through an update; manifest.json itself is replaced in one rename and never missing.
  bool unchanged = previous == *sealed;
  // Nothing is kept on a first release or when the bytes are equal. Writing a copy in the latter
  // case would replace the older release in manifest.json.prev with the current one.
  if (!previous.empty() && !unchanged) {
    if (Error e = writeAtomic(out / "manifest.json.prev", previous)) return report(e);
  }
  if (!unchanged) {
    // Comes after the .prev file. If the run stops between the two writes, manifest.json still
    // holds the previous release and .prev is a copy of it.
    if (Error e = writeAtomic(manifestPath, *sealed)) return report(e);
  }

  // Adds up the transfer size of each list entry, so content listed under two paths is counted
  // twice.
  auto listLine = [](const manifest::List& l, const manifest::ListRef& ref) {
    std::int64_t transfer = 0;
    for (const auto& file : l.Files) transfer += file.Blob().Transfer();
    return count(l.Files.size(), "file") + ", " + humanBytes(l.Bytes()) + " (" +
           humanBytes(transfer) + " to download), " + ref.Path;
  };
  std::cout << "release " << body.ID << " seq " << body.Seq << " version " << body.Version
            << ", created " << body.Created << "\n";
  std::cout << "list: " << listLine(full, body.List) << "\n";
  if (patch) std::cout << "patch: " << listLine(*patch, *body.Patch) << "\n";
  if (launcher)
    std::cout << "launcher: " << launcher->Name << " build " << launcher->Build << ", "
              << launcher->Path << "\n";
  std::cout << "objects: " << store_->written() << " written, " << store_->kept()
            << " already there\n";
  if (chunkThreshold_ < 0)
    std::cout << "chunks: off\n";
  else
    std::cout << "chunks: " << chunks_->indexes() << " chunked files (" << chunkThreshold_
              << " bytes or more), " << chunks_->chunks() << " distinct chunks, "
              << chunks_->written() << " written, " << chunks_->storedBytes()
              << " bytes stored with their indexes\n";
  std::cout << "signed by: " << join(ids, ", ") << "\n";
  if (unchanged)
    std::cout << pathUtf8(manifestPath) << ": unchanged\n";
  else
    std::cout << pathUtf8(manifestPath) << ": written"
              << (previous.empty() ? "" : ", the previous one kept as manifest.json.prev") << "\n";
  return 0;
}

// Sorts the options into those with a value and plain switches, checks that the required ones are
// present, and runs the release.
int release(const Args& args) {
  Flags f;
  if (!parseFlags(
          args,
          {"--key", "--id", "--seq", "--version", "--in", "--out", "--patch-in", "--delete",
           "--missing", "--launcher", "--launcher-build", "--launcher-name", "--min-launcher",
           "--mirror", "--gzip", "--notes", "--created", "--chunk-threshold"},
          {"--force", "--mass-delete", "--no-chunks"}, f))
    return 2;
  // --key and --seq need only be present here, since run() checks their values. The others must
  // not be empty, and stray positional arguments are refused too.
  if (!f.positional.empty() || !f.has("--key") || f.get("--id").empty() || !f.has("--seq") ||
      f.get("--version").empty() || f.get("--in").empty() || f.get("--out").empty())
    return usageError("usage: qvpublish " + std::string(kUsage));
  // Keyed errors are for the operator, in English.
  i18n::Set("en");
  tr::SetLanguage("en");
  return Release(f).run();
}

}  // namespace

// Makes the function reachable as the "release" subcommand.
QV_COMMAND("release", std::string(kUsage), release);

}  // namespace qv::publish
