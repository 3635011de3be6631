// A launcher stand-in for the crash test: plans and applies the release a mirror folder
// publishes, the way an update run does, so that the test can kill it at any moment.
//
//   updater_crash_child GAME DATA MIRROR_DIR MIRROR_URL KEY_HEX
//
// Exit status 0 when the folder is complete, 2 when the plan fails, 3 when the apply fails.

#include <chrono>
#include <cstdio>
#include <string>

#include "core/updater/engine_fixture.h"

using namespace qv;
using namespace qv::updater;

namespace {

std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s GAME DATA MIRROR_DIR MIRROR_URL KEY_HEX\n", argv[0]);
    return 64;
  }
  const fs::path mirrorDir = argv[3];
  const std::string key = unhex(argv[5]);
  auto body = manifest::OpenBytes(test::readFile(mirrorDir / "manifest.json"), {key});
  if (!body) {
    std::fprintf(stderr, "pointer: %s\n", body.error().message().c_str());
    return 2;
  }
  std::string listData = test::readFile(mirrorDir / body->List.Path);
  if (body->List.Enc == "gzip") listData = test::gunzip(listData);
  auto list = manifest::ParseList(listData, body->List);
  if (!list) {
    std::fprintf(stderr, "list: %s\n", list.error().message().c_str());
    return 2;
  }

  Options o;
  o.Root = argv[1];
  o.MemoryDir = argv[2];
  o.Mirrors = {argv[4]};
  o.Keys = {key};
  o.ServerID = test::kServer;
  o.Threads = 3;
  // Saved often, so that kills also land in the middle of periodic saves.
  o.SaveEvery = std::chrono::milliseconds(100);
  auto u = New(std::move(o));
  auto plan = u->Plan({}, *body, *list, false);
  if (!plan) {
    std::fprintf(stderr, "plan: %s\n", plan.error().message().c_str());
    return 2;
  }
  if (Error e = u->Apply({}, *plan)) {
    std::fprintf(stderr, "apply: %s\n", e.message().c_str());
    return 3;
  }
  return 0;
}
