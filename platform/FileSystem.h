#pragma once
// Questions about folders the suite writes into, answered without leaving
// anything behind.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// True for an existing folder (symbolic links followed).
bool IsFolder(const std::string& path);
// True for an existing regular file.
bool IsFile(const std::string& path);
// True when this process may create files in the folder (on Windows, whose
// folder permissions are access lists, found by making a temporary file that
// deletes itself).
bool IsWritableFolder(const std::string& path);
// Bytes free for an unprivileged writer on the file system holding `path`;
// empty when it cannot be read.
std::optional<uint64_t> FreeBytes(const std::string& path);

}  // namespace platform
