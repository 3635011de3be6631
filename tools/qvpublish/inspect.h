#pragma once

#include "tools/qvpublish/command.h"

namespace qv::publish {

// inspect [--key PUBLIC-KEY-TEXT...] MANIFEST-OR-MIRRORDIR
int inspectManifest(const Args& args);
// inspect --payload FILE
int inspectPayload(const Args& args);

}  // namespace qv::publish
