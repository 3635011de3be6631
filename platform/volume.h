#pragma once

// Which volume holds a path, and whether that volume is a rotating disk: the hashing of game
// files reads fewer files at once where seeking costs.

#include <filesystem>
#include <string>

namespace qv::platform {

// A name for the volume that holds path (its nearest existing ancestor when path does not exist
// yet), the same for every path on one volume; empty when it cannot be told. Linux: the block
// device as "MAJOR:MINOR", "memory" for tmpfs and ramfs.
std::string volumeOf(const std::filesystem::path& path);

// The volume incurs a seek penalty; true when it cannot be asked. Linux: the rotational flag of
// the block device (the whole disk's, for a partition).
bool seekPenalty(const std::string& volume);

}  // namespace qv::platform
