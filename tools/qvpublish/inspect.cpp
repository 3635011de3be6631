// qvpublish inspect: a signed pointer or mirror folder, or with --payload a launcher file.

#include <algorithm>

#include "tools/qvpublish/command.h"
#include "tools/qvpublish/inspect.h"

namespace qv::publish {

namespace {

int inspect(const Args& args) {
  bool payload = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "--payload" || a.starts_with("--payload=");
  });
  return payload ? inspectPayload(args) : inspectManifest(args);
}

}  // namespace

QV_COMMAND("inspect",
           "inspect [--key PUBLIC-KEY-TEXT...] MANIFEST-OR-MIRRORDIR | inspect --payload FILE",
           inspect);

}  // namespace qv::publish
