#pragma once

// The page bundle built into the executable: {name, bytes} per file, names relative to the
// page root ("index.html", "assets/app.js"), ending in {nullptr}.

#include "core/base/embed.h"

namespace qv::page {

// The launcher's page: without the designer's preview.
const qv::EmbeddedFile* files();

}  // namespace qv::page

namespace qv::page::preview {

// Every built file, the designer's preview (preview.html) among them; for qvpublish.
const qv::EmbeddedFile* files();

}  // namespace qv::page::preview
