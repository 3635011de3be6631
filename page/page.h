#pragma once

// The page bundle built into the executable: {name, bytes} per file, names relative to the
// page root ("index.html", "assets/app.js"), ending in {nullptr}.

#include "core/base/embed.h"

namespace qv::page {

const qv::EmbeddedFile* files();

}  // namespace qv::page
