#pragma once

// Which volume holds a path, whether that volume is a rotating disk, and whether a file is held
// in memory: the hashing of game files reads fewer files at once where seeking costs.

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

// Every page of the regular file is in the system's memory now, so reading it costs no seeks
// whatever disk holds it; false when a page is not, or when it cannot be told. Linux: mincore on
// a mapping of the file (which answers only for files the process owns or may write). Windows:
// always false, so the seek-penalty answer alone decides there.
bool inMemory(const std::filesystem::path& file);

// Asks the system to drop the file's pages from memory (after writing out any it still has to),
// so the next read comes from the disk: for measuring cold reads. False when it cannot. Windows:
// always false.
bool dropFromMemory(const std::filesystem::path& file);

}  // namespace qv::platform
