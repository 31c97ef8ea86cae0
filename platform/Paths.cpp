/*
 * Derives the system folders from the environment, with fixed fallbacks, and answers simple
 * questions about paths. The temporary folder ends in a separator while ProgramDataFolder does
 * not, so DataFolder joins them with "/". File identity and the local form of a reported path are
 * done once per platform: device and inode here, volume serial and file index on Windows. On
 * Windows, Wine's path translation is looked up at run time.
 */
#include "Paths.h"

#ifdef _WIN32
#include <windows.h>

#include "windows/WinText.h"
#else
#include <sys/stat.h>
#endif

#include <cstdlib>

namespace platform {
namespace {

std::string WithSlash(std::string path) {
    // An empty path becomes "/", and a path already ending in '/' is left as it is.
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

}  // namespace

std::string GetEnv(const char* name) {
    const char* value = name != nullptr ? std::getenv(name) : nullptr;
    return value != nullptr ? std::string(value) : std::string();
}

#ifdef _WIN32
// $TMPDIR as everywhere (tests point it at private folders), else the
// system's temporary folder (TMP, TEMP, USERPROFILE, the Windows folder),
// which ends in a backslash.
std::string TempFolder() {
    if (std::string tmp = GetEnv("TMPDIR"); !tmp.empty()) return WithSlash(tmp);
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    // GetTempPathW returns 0 on failure, and a size beyond the buffer when the path does not fit,
    // so both cases take the fixed fallback.
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp\\";
    return win::Narrow(buffer, n);
}
#else
std::string TempFolder() {
    std::string tmp = GetEnv("TMPDIR");
    return WithSlash(tmp.empty() ? "/tmp" : tmp);
}
#endif

std::string ProgramDataFolder() {
    std::string folder = GetEnv("ProgramData");
#ifdef _WIN32
    if (folder.empty()) folder = "C:\\ProgramData";
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
#else
    if (folder.empty()) folder = "/var/lib";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
#endif
}

bool IsAbsolutePath(const std::string& path) {
    // Any colon anywhere in the path counts, so "a:b" is taken as absolute.
    return (!path.empty() && path[0] == '/') || path.find(':') != std::string::npos;
}

std::string FileNameOf(const std::string& path) {
#ifdef _WIN32
    const auto separator = path.find_last_of("/\\:");
#else
    const auto separator = path.find_last_of('/');
#endif
    // A path ending in a separator gives an empty name: "a/b/" yields "".
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string DataFolder() {
    return ProgramDataFolder() + "/Velmor Dezidizu/zpel/";
}

#ifdef _WIN32
// The volume's serial number and the file's index on it; the file is
// opened without access rights, so that files in use are identified too.
bool IdentifyFile(const std::string& path, FileIdentity& identity) {
    // Zero access rights still allow reading file information. FILE_FLAG_BACKUP_SEMANTICS lets
    // folders be opened as well.
    HANDLE h = ::CreateFileW(win::Widen(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    if (!ok) return false;
    identity.device = info.dwVolumeSerialNumber;
    identity.file =
        (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

std::string LocalFilePath(const std::string& reported) {
    if (reported.empty() || reported[0] != '/') return reported;
    // Only Wine's kernel32 has this; on Windows a rooted path stays as it is.
    using ToDos = LPWSTR(CDECL*)(LPCSTR);
    const auto toDos = reinterpret_cast<ToDos>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (toDos == nullptr) return reported;
    LPWSTR dos = toDos(reported.c_str());
    if (dos == nullptr) return reported;
    std::string local = win::Narrow(dos, ::wcslen(dos));
    ::HeapFree(::GetProcessHeap(), 0, dos);
    return local;
}
#else
bool IdentifyFile(const std::string& path, FileIdentity& identity) {
    struct stat status;
    // On failure identity is left unchanged.
    if (::stat(path.c_str(), &status) != 0) return false;
    identity.device = static_cast<unsigned long long>(status.st_dev);
    identity.file = static_cast<unsigned long long>(status.st_ino);
    return true;
}

std::string LocalFilePath(const std::string& reported) {
    return reported;
}
#endif

}  // namespace platform
