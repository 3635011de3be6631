#pragma once

// Reading a folder that is to be published: its files as release paths, and the path rules the
// launcher will apply to them, checked before anything is written.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace qv::publish {

struct Walked {
  std::string path;  // "/"-separated, relative to the folder
  std::filesystem::path file;
  std::int64_t size = 0;
};

// Every file under dir, sorted by path. Symbolic links and special files are refused: a release
// publishes what is in the folder, never what a link happens to point to.
Result<std::vector<Walked>> walk(const std::filesystem::path& dir);

// dir/rel is a regular file reached without a symbolic link on the way: what walk would list.
// rel is relative and has no "." or ".." parts; dir itself may be a link.
bool plainFileBelow(const std::filesystem::path& dir, const std::filesystem::path& rel);

// CheckFiles over the paths; the error names dir, the path and, for a refused path, the reason.
Error checkFolderPaths(const std::filesystem::path& dir, const std::vector<Walked>& files);

// b is inside a, or the same folder (after resolving links and "..").
bool within(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qv::publish
