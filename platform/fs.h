#pragma once

// File operations that portable C++ cannot express: flushing to the disk, creation modes,
// hidden attributes, and the system's own error texts.

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/base/error.h"

namespace qv::platform {

// Creates or truncates path (mode 0666 before the umask), writes all of data, flushes it to the
// disk and closes it. The first error of write or flush wins over a close error.
Error writeFileSynced(const std::filesystem::path& path, std::string_view data);

// Replaces path through path + ".tmp" (written and flushed) with a file that only its owner
// may read and write (mode 0600; on Windows the user profile's own access rules).
Error writePrivateFile(const std::filesystem::path& path, std::string_view data);

// Creates a new empty file with the given mode (0644 for probes); fails when it cannot, and when
// anything (a file, a folder, a link) already has that name: nothing existing is followed or
// emptied.
Error createEmpty(const std::filesystem::path& path, unsigned mode);

// Marks a file or folder hidden; dot-files already are on Linux, so this does nothing there.
void hide(const std::filesystem::path& path);

// Whether names on the folder's file system are looked up without regard to letter case, so
// that two spellings differing only in case are one folder: always on Windows; on Linux probed
// on the deepest existing folder of the path (or the folder above it whose name has letters).
bool ignoresCase(const std::filesystem::path& dir);

// Renames from onto to, replacing a file there. On Windows the error keeps the system's own number
// (a sharing violation stays 32), where the C runtime would report every refusal as EACCES.
//
// On Windows every rename, delete and open for writing here waits a few seconds (with a
// back-off) while another program holds the file: a sharing or lock violation, or access denied
// on anything but a folder. Linux has no such locks; its calls are made once.
std::error_code renameReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// The same, tried once: for callers with a back-off of their own.
std::error_code renameReplaceOnce(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// Opens a C stream on path with one of fopen's modes "rb", "ab" or "w+b". The name reaches the
// system in its own encoding, at any length; others may go on reading, writing, renaming and
// deleting the file. On failure, null and the system's error (Windows' own number on Windows).
std::FILE* openStream(const std::filesystem::path& path, const char* mode, std::error_code& ec);

// Deletes a file, clearing a read-only mark first; a file that is already gone is success. On
// Windows the error keeps the system's own number, so a file held open without delete sharing
// reads as a sharing violation (32) rather than the C runtime's EACCES.
std::error_code removeFile(const std::filesystem::path& path);
// The same, tried once: for callers with a back-off of their own, or that expect the file to
// be held (a running program's).
std::error_code removeFileOnce(const std::filesystem::path& path);

// "op path: system message", the way the system reports a failed file operation; disk kind.
Error fileError(std::string_view op, const std::filesystem::path& path, std::error_code ec);

}  // namespace qv::platform
