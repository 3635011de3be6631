// qvpublish inspect --payload FILE: where a launcher file carries its archive, the members the
// launcher can reach, and the configuration checks it will run.

#include <fstream>
#include <iostream>
#include <iterator>

#include "core/base/paths.h"
#include "core/i18n/catalog.h"
#include "core/payload/payload.h"
#include "core/tr/tr.h"
#include "tools/qvpublish/inspect.h"
#include "tools/qvpublish/payloadcheck.h"
#include "tools/qvpublish/peres.h"

namespace qv::publish {

namespace {

// A Windows launcher's icon, as Explorer shows it: the size of each image, and which are PNGs.
void printIcon(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that is not a PE image gets no "icon:" line at all, while a PE image without a readable
  // icon gets "icon: none".
  if (!isPeImage(image)) return;
  auto icon = iconGroup(image);
  std::cout << "icon:";
  if (icon.empty()) std::cout << " none";
  for (std::size_t i = 0; i < icon.size(); ++i) {
    // The icon format stores a side in one byte, where 0 stands for 256: a stored 48 prints as 48,
    // a stored 0 as 256.
    auto side = [](std::uint8_t v) { return std::to_string(v == 0 ? 256 : v); };
    std::cout << (i ? ", " : " ") << side(icon[i].width) << "x" << side(icon[i].height)
              << (icon[i].data.starts_with("\x89PNG") ? " png" : "");
  }
  std::cout << "\n";
}

}  // namespace

int inspectPayload(const Args& args) {
  Flags f;
  if (!parseFlags(args, {"--payload", "--lang"}, {}, f)) return 2;
  if (!f.positional.empty() || f.get("--payload").empty())
    return usageError("usage: qvpublish inspect --payload FILE [--lang CODE]");
  // The language is settled before the file is opened, because the error and check messages
  // printed from here on are taken from the catalogue.
  std::string lang = i18n::Match(f.get("--lang", "en"), {});
  if (lang.empty()) return usageError("unknown language " + f.get("--lang"));
  i18n::Set(lang);
  tr::SetLanguage(lang);

  const std::string file = f.get("--payload");
  auto reader = payload::OpenFile(toPath(file));
  if (!reader) {
    std::cout << "fatal: " << reader.error().message() << "\n";
    return 1;
  }
  const payload::Location& loc = reader->location();
  std::cout << "payload: "
            << (loc.placement == payload::Placement::Resource ? "resource QVDATA" : "trailer")
            << ", offset " << loc.offset << ", length " << loc.length << "\n";
  std::cout << "members:\n";
  for (const auto& m : reader->members())
    std::cout << "  " << m.name << "  " << m.size << "  " << (m.stored ? "stored" : "deflated")
              << "\n";
  for (const auto& name : reader->unreachable()) std::cout << "unreachable: " << name << "\n";
  // Only a failure is printed. It does not end the command: the checks below still run and decide
  // the exit status.
  if (auto c = reader->ReadFile("config.json", 4 * 1024 * 1024); !c)
    std::cout << "config.json: " << c.error().message() << "; the launcher uses its template\n";
  // The reader is finished with before printIcon and loadLauncherFile each open the same file
  // anew.
  reader->Close();

  printIcon(toPath(file));

  app::LoadedConfig loaded = loadLauncherFile(file);
  // A launcher file may load without a payload; then the program name line is left out and the
  // checks are still printed.
  if (loaded.payload) {
    auto name = app::programName(*loaded.payload);
    std::cout << "program name: " << (name ? *name : "none") << "\n";
    loaded.payload->Close();
  }
  return printChecks(loaded);
}

}  // namespace qv::publish
