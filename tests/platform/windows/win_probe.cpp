// The child the Windows platform tests start. Its first word says what to do:
//   exit N           ends with status N
//   sleep            waits until it is ended
//   report FILE ...  writes to FILE (UTF-8, one item a line): its command
//                    line as received, its priority class, whether
//                    ZOR_PROBE_MARK and PATH are set, whether its standard
//                    input is the NUL device; then ends with status 0
//   handle N [FILE]  ends with 1 when N (a handle value, decimal) is an
//                    open handle in it, else 0; writes the same digit to
//                    FILE when given
//   lock FILE        tries the byte-range lock the token lock uses on FILE
//                    and ends with 0 (got it), 1 (busy) or 2 (error)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FileLock.h"

namespace {

std::string Narrow(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool InputIsNul() {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
    // The NUL device is a character device that reads as empty at once.
    if (::GetFileType(in) != FILE_TYPE_CHAR) return false;
    char byte;
    DWORD got = 1;
    return ::ReadFile(in, &byte, 1, &got, nullptr) && got == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "sleep") == 0) {
        ::Sleep(INFINITE);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "report") == 0) {
        const std::string tmp = std::string(argv[2]) + ".tmp";
        std::FILE* out = std::fopen(tmp.c_str(), "wb");
        if (out == nullptr) return 3;
        std::fprintf(out, "%s\n", Narrow(::GetCommandLineW()).c_str());
        std::fprintf(out, "%lu\n", ::GetPriorityClass(::GetCurrentProcess()));
        std::fprintf(out, "%d\n", std::getenv("ZOR_PROBE_MARK") != nullptr ? 1 : 0);
        std::fprintf(out, "%d\n", std::getenv("PATH") != nullptr ? 1 : 0);
        std::fprintf(out, "%d\n", InputIsNul() ? 1 : 0);
        std::fclose(out);
        // Complete or absent: the test never reads half a report.
        ::MoveFileExA(tmp.c_str(), argv[2], MOVEFILE_REPLACE_EXISTING);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "handle") == 0) {
        const auto value = static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10));
        DWORD flags = 0;
        const int held = ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
        if (argc >= 4) {
            const std::string tmp = std::string(argv[3]) + ".tmp";
            if (std::FILE* out = std::fopen(tmp.c_str(), "wb")) {
                std::fprintf(out, "%d\n", held);
                std::fclose(out);
                ::MoveFileExA(tmp.c_str(), argv[3], MOVEFILE_REPLACE_EXISTING);
            }
        }
        return held;
    }
    if (argc >= 3 && std::strcmp(argv[1], "lock") == 0) {
        platform::FileLock lock;
        if (!lock.Open(argv[2])) return 2;
        switch (lock.TryLock(0, 256)) {
            case platform::FileLock::Status::Locked:
                return 0;
            case platform::FileLock::Status::Busy:
                return 1;
            default:
                return 2;
        }
    }
    std::fprintf(stderr, "win_probe: unknown mode\n");
    return 64;
}
