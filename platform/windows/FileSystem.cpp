#include "FileSystem.h"

#include <windows.h>

#include "WinText.h"

namespace platform {

namespace {

DWORD AttributesOf(const std::string& path) {
    return ::GetFileAttributesW(win::Widen(path).c_str());
}

}  // namespace

bool IsFolder(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool IsWritableFolder(const std::string& path) {
    if (!IsFolder(path)) return false;
    // Folder permissions are access lists, so the only reliable answer is the
    // one the system gives to this process: a temporary file made here and
    // deleted on close leaves nothing behind.
    std::wstring name = win::Widen(path);
    if (!name.empty() && name.back() != L'\\' && name.back() != L'/') name += L'\\';
    name += L"~zor-write-check-" + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    win::Handle probe(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return static_cast<bool>(probe);
}

std::optional<uint64_t> FreeBytes(const std::string& path) {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(win::Widen(path).c_str(), &available, nullptr, nullptr)) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(available.QuadPart);
}

}  // namespace platform
