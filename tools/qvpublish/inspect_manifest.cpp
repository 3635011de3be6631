// qvpublish inspect MANIFEST-OR-MIRRORDIR: the pointer opened the way the launcher opens it,
// and, in a mirror folder, every list and object it references checked byte for byte.

#include <fstream>
#include <iostream>
#include <set>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/i18n/catalog.h"
#include "core/manifest/envelope.h"
#include "core/manifest/key.h"
#include "core/manifest/list.h"
#include "core/tr/tr.h"
#include "tools/qvpublish/chunks.h"
#include "tools/qvpublish/inspect.h"
#include "tools/qvpublish/pointer.h"
#include "tools/qvpublish/store.h"

namespace qv::publish {

namespace {

namespace fs = std::filesystem;

std::string count(std::size_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string blobText(const manifest::Blob& b) {
  std::string s = std::to_string(b.Size) + " bytes, " + b.Path;
  if (b.Enc == "gzip") s += " (gzip, " + std::to_string(b.GZ) + " bytes)";
  return s;
}

// One inspection of one manifest. run opens and prints the pointer and returns at the first
// failure; checkMirror, called last, prints each failure and goes on to the next object, so that a
// single run shows as much of the damage as it can.
class Inspection {
 public:
  // Returns the exit status: 2 for wrong usage, 1 when an error was printed, 0 otherwise.
  int run(const Args& args);

 private:
  // Errors go to stdout, in place among the report lines they belong to.
  void error(const Error& e) {
    std::cout << "error: " << e.message() << "\n";
    failed_ = true;
  }
  void printBody(const manifest::Body& body);
  void checkMirror(const manifest::Body& body);
  std::optional<manifest::List> loadList(const manifest::ListRef& ref);
  void checkObjectOnce(const manifest::Blob& b);

  fs::path root_;
  // Holds object paths and, for chunk indexes, keys of the form "chunks of HASH", so that what
  // several files or both lists share is checked once.
  std::set<std::string> checked_;
  // Handed to checkChunks for each file, so a chunk that several files share is verified once.
  std::set<std::string> chunksChecked_;
  std::int64_t chunkRefs_ = 0;
  int indexes_ = 0;
  // Counts failed object and chunk checks. A list that passes its check but cannot be read or
  // parsed sets failed_ alone.
  int objectErrors_ = 0;
  bool failed_ = false;
};

void Inspection::printBody(const manifest::Body& b) {
  std::cout << "id: " << b.ID << "\n"
            << "seq: " << b.Seq << "\n"
            << "version: " << b.Version << "\n"
            << "created: " << b.Created << "\n";
  if (!b.Notes.empty()) std::cout << "notes: " << b.Notes << "\n";
  std::cout << "list: format " << b.List.Format << ", " << blobText(b.List) << "\n";
  if (b.Patch)
    std::cout << "patch: format " << b.Patch->Format << ", " << blobText(*b.Patch) << "\n";
  else
    std::cout << "patch: none\n";
  if (b.Launcher)
    std::cout << "launcher: " << b.Launcher->Name << " build " << b.Launcher->Build
              << (b.Launcher->Force ? " (force)" : "") << ", " << blobText(*b.Launcher) << "\n";
  else
    std::cout << "launcher: none\n";
  if (b.MinLauncher) std::cout << "minLauncher: " << b.MinLauncher << "\n";
  std::cout << "mirrors: " << (b.Mirrors.empty() ? "none" : join(b.Mirrors, ", ")) << "\n";
  if (b.MassDelete) std::cout << "massDelete: yes\n";
}

void Inspection::checkObjectOnce(const manifest::Blob& b) {
  // The path is entered before the check, so a bad object is reported once however often it is
  // referenced.
  if (!checked_.insert(b.Path).second) return;
  if (Error e = checkObject(root_, b)) {
    ++objectErrors_;
    error(e);
  }
}

// Checks the list object, then reads and parses it. Errors are printed here, so an empty result
// only tells the caller to skip this list.
std::optional<manifest::List> Inspection::loadList(const manifest::ListRef& ref) {
  if (!checked_.insert(ref.Path).second) {
    // The same list object twice (a patch equal to the full list) was checked already.
  } else if (Error e = checkObject(root_, ref)) {
    ++objectErrors_;
    error(e);
    return std::nullopt;
  }
  // Read even when the check was skipped as a repeat, because the caller still needs the entries.
  auto data = readObject(root_, ref);
  if (!data) {
    error(data.error());
    return std::nullopt;
  }
  auto list = manifest::ParseList(*data, ref);
  if (!list) {
    error(Error::text(ref.Path + ": " + list.error().message()));
    return std::nullopt;
  }
  return std::move(*list);
}

// Runs the same steps over the full list and the patch list, then checks the launcher object and
// prints the totals.
void Inspection::checkMirror(const manifest::Body& body) {
  auto one = [&](const char* name, const manifest::ListRef& ref) {
    auto list = loadList(ref);
    // Skips this list only; the other list and the launcher are still checked.
    if (!list) return;
    std::int64_t compressed = 0;
    // Summed per file: two files that share an object of 100 compressed bytes add 200 here,
    // although it is checked once.
    for (const auto& f : list->Files) compressed += f.Blob().Transfer();
    auto objects = list->Objects();
    std::cout << name << ": " << count(list->Files.size(), "file") << ", " << list->Bytes()
              << " bytes, " << compressed << " compressed bytes, "
              << count(objects.size(), "object") << "\n";
    for (const auto& f : list->Files)
      if (!f.Mode.empty()) std::cout << "  " << f.Mode << ": " << f.Path << "\n";
    for (const auto& d : list->Delete) std::cout << "  delete: " << d << "\n";
    for (const auto& [path, blob] : objects) checkObjectOnce(blob);
    for (const auto& f : list->Files) {
      // An empty CI means that the file has no chunk index.
      if (f.CI.empty()) continue;
      std::cout << "  chunked: " << f.Path << ", index " << f.IndexBlob().Path << " (" << f.CS
                << " bytes)\n";
      // The prefix keeps this key apart from the object paths in the same set. Files with the same
      // index hash name the same chunks, so the later ones are listed but not checked again.
      if (!checked_.insert("chunks of " + f.CI).second) continue;
      ++indexes_;
      if (Error e = checkChunks(root_, f, chunksChecked_, chunkRefs_)) {
        ++objectErrors_;
        error(e);
      }
    }
  };
  one("full list", body.List);
  // Coming second, the patch list only adds checks for objects that the full list did not already
  // cover.
  if (body.Patch) one("patch list", *body.Patch);
  if (body.Launcher) checkObjectOnce(*body.Launcher);
  std::cout << "chunks: " << count(static_cast<std::size_t>(indexes_), "index") << ", "
            << chunkRefs_ << " chunk references, " << chunksChecked_.size()
            << " distinct chunks checked\n";
  // Both conditions are needed: an unparsable list leaves objectErrors_ at 0, yet its objects were
  // not looked at. Since run returns early on its own errors, failed_ can only have been set by
  // the checks above.
  if (objectErrors_ == 0 && !failed_)
    std::cout << "objects: " << checked_.size() << " checked, all present and intact\n";
  else
    std::cout << "objects: " << checked_.size() << " checked, " << objectErrors_ << " bad\n";
}

int Inspection::run(const Args& args) {
  Flags f;
  // parseFlags has already printed the reason.
  if (!parseFlags(args, {"--key"}, {}, f)) return 2;
  if (f.positional.size() != 1)
    return usageError("usage: qvpublish inspect [--key PUBLIC-KEY-TEXT...] MANIFEST-OR-MIRRORDIR");
  // Keyed errors are for the operator, in English.
  i18n::Set("en");
  tr::SetLanguage("en");

  std::vector<std::string> keys;
  // Keys are parsed before any file is opened, so a mistyped key ends as a usage error with status
  // 2.
  for (const auto& k : f.all("--key")) {
    auto key = manifest::ParsePublicKey(k);
    if (!key) return usageError("--key " + k + ": " + key.error().message());
    keys.push_back(*key);
  }

  // A folder is read as a mirror: its manifest.json, or manifest.json.prev when that is all it
  // serves, as the launcher falls back. A manifest file is checked against the objects beside
  // it when there are any.
  fs::path target = toPath(f.positional[0]), manifestPath;
  // Its value is not looked at: a query that fails counts as "no", and a target that cannot be
  // examined is then reported when opening it fails.
  std::error_code ec;
  bool mirror;
  if (fs::is_directory(target, ec)) {
    root_ = target;
    manifestPath = target / "manifest.json";
    // The choice depends on existence alone. A manifest.json that is present but broken is still
    // the one inspected, and its errors are shown.
    if (!fs::exists(manifestPath, ec) && fs::exists(target / "manifest.json.prev", ec))
      manifestPath = target / "manifest.json.prev";
    mirror = true;
  } else {
    manifestPath = target;
    // A bare file name has an empty parent path, which stands for the current folder.
    root_ = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    mirror = fs::is_directory(root_ / "objects", ec);
  }

  std::ifstream in(manifestPath, std::ios::binary);
  if (!in) {
    error(Error::text(pathUtf8(manifestPath) + ": cannot open"));
    return 1;
  }
  // One byte more than the limit is enough for the size check to refuse it.
  std::string data(manifest::kMaxManifest + 1, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  // Reading stops short for any manifest within the limit; the string is cut to what arrived so
  // that no zero bytes trail the text.
  data.resize(static_cast<std::size_t>(in.gcount()));
  std::cout << "manifest: " << pathUtf8(manifestPath) << "\n";

  // Needed with and without keys, since the list of signers below comes from the envelope.
  auto env = readEnvelope(data);
  if (!env) {
    error(env.error());
    return 1;
  }
  Result<manifest::Body> body;
  // Without keys the body is shown unverified, and the signatures line says so. With keys,
  // OpenBytes starts again from the raw bytes and must accept a signature before a body is
  // returned.
  if (keys.empty()) {
    body = bodyOf(*env);
  } else {
    body = manifest::OpenBytes(data, keys);
    // As the launcher shows it.
    if (!body && is(body.error(), manifest::ErrBadSignature()))
      body = fail(Error::keyed("err.bad_signature"));
  }
  if (!body) {
    error(body.error());
    return 1;
  }
  std::vector<std::string> signers;
  // Lists every key the envelope names, not just one that matched a given key.
  for (const auto& s : env->Sigs) signers.push_back(s.Key);
  std::cout << "signatures: "
            << (keys.empty() ? "not checked (no --key given)" : "verified with a given key") << "\n"
            << "signed by: " << (signers.empty() ? "nobody" : join(signers, ", ")) << "\n";
  printBody(*body);

  if (mirror)
    checkMirror(*body);
  else
    std::cout << "objects: not checked (no objects folder beside the manifest)\n";
  // Only checkMirror can have set failed_ by now.
  return failed_ ? 1 : 0;
}

}  // namespace

int inspectManifest(const Args& args) {
  // A new object for each call, so the sets and counters start out empty.
  return Inspection().run(args);
}

}  // namespace qv::publish
