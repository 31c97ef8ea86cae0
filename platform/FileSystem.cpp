/*
 * Answers file-system questions with stat, access and statvfs, creating nothing.
 */
#include "FileSystem.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsWritableFolder(const std::string& path) {
    // Creating entries needs both write and search permission on the folder, and access checks
    // them for the process's real user.
    return IsFolder(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::optional<uint64_t> FreeBytes(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts the blocks free to unprivileged users and f_frsize is their size, so 1000
    // blocks of 4096 bytes give 4096000.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace platform
