#pragma once

// What `qvpublish preview` serves about a design folder, apart from its files.

#include <filesystem>
#include <string>

namespace qv::publish {

// Changes whenever config.json or a file under public/ is added, removed or rewritten.
std::string designFingerprint(const std::filesystem::path& dir);

// {"info":..., "locale":..., "state":..., "width":..., "height":..., "error":...}: the server
// information the launcher would give the page for this folder's config.json, the catalogue in
// lang, and the sample state to show.
std::string designJSON(const std::filesystem::path& dir, const std::string& lang,
                       const std::string& state);

}  // namespace qv::publish
