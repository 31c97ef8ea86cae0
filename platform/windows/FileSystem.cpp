#include "FileSystem.h"

#include <windows.h>

#include <atomic>

#include "WinText.h"

namespace platform {

namespace {

// Names already taken (left by a crashed check) are skipped this often.
constexpr int kProbeAttempts = 8;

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
    // deleted on close. Its name is new each time, so that another check or
    // a file still being deleted is never taken for a refusal.
    static std::atomic<unsigned> counter{0};
    std::wstring folder = win::Widen(path);
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        const std::wstring name = folder + L"~zor-write-check-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(counter++) + L".tmp";
        win::Handle probe(
            ::CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (probe) return true;
        if (::GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
}

std::optional<uint64_t> FreeBytes(const std::string& path) {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(win::Widen(path).c_str(), &available, nullptr, nullptr)) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(available.QuadPart);
}

}  // namespace platform
