// qvpublish attach: the payload zip (config.json, program.json, public/...) appended to a copy of
// a prebuilt Linux launcher behind the "QVPAYLD1" trailer, or placed in a Windows launcher's
// resource section as RT_RCDATA "QVDATA" (with --icon, the operator's icon replaces the
// launcher's in the same rewrite), then read back through the launcher's own loading code and
// checked. A Windows launcher always gets the resource: an operator signs it after attach, and a
// signature would follow a trailer, which the launcher finds only at the very end of its file.
//
// The archive is deterministic: members sorted by name, one fixed time and mode for all, so the
// same inputs give the same bytes.

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/i18n/catalog.h"
#include "core/json/writer.h"
#include "core/launchercfg/config.h"
#include "core/payload/payload.h"
#include "core/tr/tr.h"
#include "tools/qvpublish/command.h"
#include "tools/qvpublish/gamedir.h"
#include "tools/qvpublish/icon.h"
#include "tools/qvpublish/payloadcheck.h"
#include "tools/qvpublish/peres.h"

namespace qv::publish {

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kConfigLimit = 4 * 1024 * 1024;  // what the launcher reads
constexpr std::uintmax_t kProgramLimit = 4096;
constexpr std::string_view kUsage =
    "usage: qvpublish attach --exe LAUNCHER --config config.json [--exe-name NAME | --program "
    "program.json] [--public DIR] [--icon FILE.ico|FILE.png] [--resource] --out FILE [--lang CODE]";

// 1980-01-01 00:00, the first time a zip can hold.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

// Already-compressed media gain nothing from deflate, and stored members are served with byte
// ranges straight from the executable.
bool storedByType(const std::string& name) {
  static const char* const exts[] = {".png",   ".jpg", ".jpeg", ".webp", ".gif", ".avif", ".mp4",
                                     ".webm",  ".mkv", ".mov",  ".mp3",  ".ogg", ".opus", ".woff",
                                     ".woff2", ".zip", ".gz",   ".7z",   ".rar", ".br"};
  std::string low = toLowerASCII(name);
  auto dot = low.rfind('.');
  if (dot == std::string::npos || low.find('/', dot) != std::string::npos) return false;
  std::string ext = low.substr(dot);
  return std::any_of(std::begin(exts), std::end(exts), [&](const char* e) { return ext == e; });
}

struct Item {
  std::string name;
  std::string data;  // config.json and program.json
  fs::path file;     // public files, read by libzip when the archive is written
  std::uintmax_t size = 0;
};

std::optional<std::string> readSmall(const fs::path& p, std::uintmax_t limit, bool& tooLarge) {
  std::error_code ec;
  tooLarge = false;
  auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  if (size > limit) {
    tooLarge = true;
    return std::nullopt;
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string utf8(const fs::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// Writes the archive to path; an error text on failure.
std::optional<std::string> writeZip(const fs::path& path, const std::vector<Item>& items) {
  int code = 0;
  // libzip takes UTF-8 names on every system.
  std::unique_ptr<zip_t, ZipDiscard> z(
      zip_open(utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string m = zip_error_strerror(&e);
    zip_error_fini(&e);
    return m;
  }
  for (const auto& it : items) {
    zip_source_t* s = it.file.empty()
                          ? zip_source_buffer(z.get(), it.data.data(), it.data.size(), 0)
                          : zip_source_file(z.get(), utf8(it.file).c_str(), 0, -1);
    if (!s) return it.name + ": " + zip_strerror(z.get());
    zip_int64_t i = zip_file_add(z.get(), it.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (i < 0) {
      zip_source_free(s);
      return it.name + ": " + zip_strerror(z.get());
    }
    auto idx = static_cast<zip_uint64_t>(i);
    // Members the launcher could not read whole are stored, so they are still served in place.
    bool stored = storedByType(it.name) || it.size > payload::kDefaultLimit;
    if (zip_set_file_compression(z.get(), idx, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_dostime(z.get(), idx, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(z.get(), idx, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0)
      return it.name + ": " + zip_strerror(z.get());
  }
  if (zip_close(z.get()) != 0) return zip_strerror(z.get());
  z.release();  // zip_close freed it
  return std::nullopt;
}

// LAUNCHER's bytes before any trailer payload it already carries, the new archive and the
// trailer, written to out. An error text on failure.
std::optional<std::string> assemble(const fs::path& exe, std::uint64_t keep, const fs::path& zip,
                                    const fs::path& out) {
  std::ifstream in(exe, std::ios::binary);
  std::ifstream zin(zip, std::ios::binary);
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  if (!in || !zin || !o) return "cannot open the files";
  std::vector<char> buf(1 << 20);
  std::uint64_t left = keep;
  while (left > 0) {
    auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buf.size()));
    if (!in.read(buf.data(), n)) return pathUtf8(exe) + ": read error";
    o.write(buf.data(), n);
    left -= static_cast<std::uint64_t>(n);
  }
  std::uint64_t zipSize = 0;
  while (zin.read(buf.data(), static_cast<std::streamsize>(buf.size())) || zin.gcount() > 0) {
    o.write(buf.data(), zin.gcount());
    zipSize += static_cast<std::uint64_t>(zin.gcount());
  }
  if (zin.bad()) return pathUtf8(zip) + ": read error";
  o << "QVPAYLD1";
  for (int i = 0; i < 8; ++i) o.put(static_cast<char>(zipSize >> (8 * i) & 0xff));
  o.close();
  if (!o) return pathUtf8(out) + ": write error";
  return std::nullopt;
}

// LAUNCHER's bytes before any trailer payload, with the archive as its QVDATA resource and the
// icon, when there is one, as its icon group.
std::optional<std::string> assembleResource(const fs::path& exe, std::uint64_t keep,
                                            const fs::path& zip, const fs::path& out,
                                            const std::vector<IconImage>& icon) {
  std::string image = readAll(exe), data = readAll(zip);
  if (image.size() < keep) return pathUtf8(exe) + ": read error";
  image.resize(keep);
  PeResult r = addPayloadResource(image, data, icon);
  if (!r.error.empty()) return pathUtf8(exe) + ": " + r.error;
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  o.write(r.image.data(), static_cast<std::streamsize>(r.image.size()));
  o.close();
  if (!o) return pathUtf8(out) + ": write error";
  return std::nullopt;
}

int attach(const Args& args) {
  Flags f;
  if (!parseFlags(
          args,
          {"--exe", "--config", "--exe-name", "--program", "--public", "--icon", "--out", "--lang"},
          {"--resource"}, f))
    return 2;
  if (!f.positional.empty() || !f.has("--exe") || !f.has("--config") || !f.has("--out"))
    return usageError(kUsage);
  if (f.has("--exe-name") && f.has("--program"))
    return usageError("--exe-name and --program cannot be used together");
  std::string lang = i18n::Match(f.get("--lang", "en"), {});
  if (lang.empty()) return usageError("unknown language " + f.get("--lang"));
  i18n::Set(lang);
  tr::SetLanguage(lang);
  const fs::path exe = toPath(f.get("--exe")), out = toPath(f.get("--out"));

  auto fatal = [](const std::string& text) {
    std::cout << "fatal: " << text << "\n";
    return 1;
  };

  std::vector<Item> items;
  bool big = false;
  auto config = readSmall(f.get("--config"), kConfigLimit, big);
  if (!config) {
    if (big)
      return fatal(
          launchercfg::describe(Error::msg("%s: слишком большой файл", {"config.json"})).message());
    return fatal(f.get("--config") + ": cannot read");
  }
  items.push_back({"config.json", std::move(*config), {}, 0});

  if (f.has("--exe-name")) {
    std::string name = f.get("--exe-name");
    if (Error e = launchercfg::CheckExeName(name)) return fatal("--exe-name: " + e.message());
    json::Writer w(2);
    w.beginObject();
    w.key("exeName");
    w.string(name);
    w.endObject();
    items.push_back({"program.json", w.take() + "\n", {}, 0});
  } else if (f.has("--program")) {
    auto program = readSmall(f.get("--program"), kProgramLimit, big);
    if (!program)
      return fatal(big ? Error::msg("%s: слишком большой файл", {"program.json"}).message()
                       : f.get("--program") + ": cannot read");
    if (!launchercfg::ParseProgram(*program))
      return fatal("program.json: no valid \"exeName\" in it; the launcher would ignore it");
    items.push_back({"program.json", std::move(*program), {}, 0});
  }

  if (f.has("--public")) {
    // The folder as a release reads one: a link would pack whatever it points to (the signing
    // key beside the design) into every player's launcher.
    auto files = walk(toPath(f.get("--public")));
    if (!files) return fatal(files.error().message());
    for (auto& w : *files) {
      std::string name = "public/" + w.path;
      if (!payload::validName(name))
        return fatal(name + ": the launcher cannot reach a file of this name");
      items.push_back({name, {}, std::move(w.file), static_cast<std::uintmax_t>(w.size)});
    }
  }
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });

  // A Windows launcher gets the resource (a trailer would not survive signing); --resource
  // asks for it explicitly and fails on anything else.
  std::string head;
  {
    std::ifstream in(exe, std::ios::binary);
    head.resize(64 * 1024);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
  }
  const bool windows = isPeImage(head);
  const bool asResource = f.has("--resource") || windows;

  std::vector<IconImage> icon;
  if (f.has("--icon")) {
    if (!windows)
      return fatal("--icon: " + pathUtf8(exe) +
                   " is not a Windows launcher; the Linux launcher takes its icon from the design "
                   "(brand.icon in config.json's theme)");
    auto bytes = readSmall(toPath(f.get("--icon")), kIconFileLimit, big);
    if (!bytes)
      return fatal(f.get("--icon") + (big ? ": the icon file is larger than " +
                                                std::to_string(kIconFileLimit >> 20) + " MiB"
                                          : ": cannot read"));
    auto images = readIcon(*bytes);
    if (!images) return fatal(f.get("--icon") + ": " + images.error());
    icon = std::move(*images);
  }

  // A launcher that carries the archive as a resource would never see a trailer; one that
  // already has a trailer gets it replaced. A resource is replaced by a new resource.
  std::error_code ec;
  auto exeSize = fs::file_size(exe, ec);
  if (ec) return fatal(pathUtf8(exe) + ": " + ec.message());
  std::uint64_t keep = exeSize;
  if (auto loc = payload::Locate(exe)) {
    if (loc->placement == payload::Placement::Resource && !asResource)
      return fatal(pathUtf8(exe) +
                   ": the launcher carries its archive as a QVDATA resource, which would win "
                   "over an attached one");
    if (loc->placement == payload::Placement::Trailer) keep = loc->offset;
  }

  // Appended to the path itself: a path made from UTF-8 text is read in the ANSI code page on
  // Windows, and a Cyrillic folder would turn into another one.
  fs::path zipTmp = out, outTmp = out;
  zipTmp += ".zip.tmp";
  outTmp += ".tmp";
  struct Cleanup {
    std::vector<fs::path> paths;
    ~Cleanup() {
      std::error_code ec;
      for (const auto& p : paths) fs::remove(p, ec);
    }
  } cleanup{{zipTmp, outTmp}};

  if (auto e = writeZip(zipTmp, items)) return fatal("writing the archive: " + *e);
  auto zipSize = fs::file_size(zipTmp, ec);
  if (ec) return fatal(pathUtf8(zipTmp) + ": " + ec.message());
  if (zipSize > payload::kMaxArchive)
    return fatal("the archive is " + std::to_string(zipSize) +
                 " bytes; the launcher reads at most " + std::to_string(payload::kMaxArchive));
  if (auto e = asResource ? assembleResource(exe, keep, zipTmp, outTmp, icon)
                          : assemble(exe, keep, zipTmp, outTmp))
    return fatal(*e);
  fs::permissions(outTmp, fs::status(exe, ec).permissions(), ec);

  // Read back as the launcher will, without a local launcher.json.
  auto reader = payload::OpenFile(outTmp);
  if (!reader) return fatal(reader.error().message());
  if (auto c = reader->ReadFile("config.json", static_cast<std::int64_t>(kConfigLimit)); !c)
    return fatal(c.error().message());
  app::LoadedConfig loaded = loadLauncherFile(outTmp);
  int status = printChecks(loaded);
  reader->Close();
  if (loaded.payload) loaded.payload->Close();
  if (status != 0) {
    std::cout << "not written: " << pathUtf8(out) << "\n";
    return status;
  }

  fs::rename(outTmp, out, ec);
  if (ec) return fatal(pathUtf8(out) + ": " + ec.message());
  std::cout << "wrote " << pathUtf8(out) << ": " << items.size() << " members, archive of "
            << zipSize << " bytes";
  if (!icon.empty()) std::cout << ", icon of " << icon.size() << " images";
  std::cout << "\n";
  return 0;
}

}  // namespace

QV_COMMAND("attach",
           "attach --exe LAUNCHER --config config.json [--exe-name NAME | --program program.json] "
           "[--public DIR] [--icon FILE.ico|FILE.png] [--resource] --out FILE [--lang CODE]",
           attach);

}  // namespace qv::publish
