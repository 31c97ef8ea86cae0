/*
 * Widen and Narrow each call the Windows converter twice, first with no output buffer to learn the
 * size and then to fill a string of exactly that size. A result of 0 from the sizing call yields
 * an empty string rather than a negative length. ErrorText builds on the pointer form of Narrow.
 * Handle closes its handle when destroyed and is move-only, so one object closes each handle once.
 */
#pragma once
// UTF-8 (the suite's strings) to and from UTF-16 (the Windows calls), and
// the readable text of a Windows error code. Internal to the Windows layer.

#include <windows.h>

#include <string>

namespace platform::win {

inline std::wstring Widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    // Sizing pass in UTF-16 units, not bytes: "héllo" is 6 UTF-8 bytes but gives n = 5.
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              n);
    }
    return out;
}

// The length counts wchar_t units and is passed to the converter, so text needs no terminator and
// none reaches the result.
inline std::string Narrow(const wchar_t* text, std::size_t length) {
    if (length == 0) return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                              nullptr);
    }
    return out;
}

inline std::string Narrow(const std::wstring& text) {
    return Narrow(text.data(), text.size());
}

inline std::string ErrorText(DWORD error) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // buffer, which is why LocalFree must follow. Language 0 lets the system choose.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n > 0 && buffer != nullptr ? Narrow(buffer, n) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    // System messages end in ".\r\n", so "The system cannot find the file specified.\r\n" comes
    // back without its final period and line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    // A code without a system message still yields readable text, "error " followed by the decimal
    // code.
    if (text.empty()) text = "error " + std::to_string(error);
    return text;
}

// Owns one kernel handle.
class Handle {
  public:
    Handle() = default;
    // Some calls report failure as INVALID_HANDLE_VALUE, CreateToolhelp32Snapshot among them, and
    // others as null. Storing both as null lets operator bool and Reset test one value.
    explicit Handle(HANDLE h) : m_h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept : m_h(other.m_h) { other.m_h = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        // Without this check, a self-move would close the handle in Reset and then keep it.
        if (this != &other) {
            Reset();
            m_h = other.m_h;
            other.m_h = nullptr;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }
    // The caller takes the handle over and must close it; this object no longer will.
    HANDLE Release() {
        HANDLE h = m_h;
        m_h = nullptr;
        return h;
    }
    void Reset() {
        if (m_h != nullptr) ::CloseHandle(m_h);
        m_h = nullptr;
    }

  private:
    HANDLE m_h = nullptr;
};

}  // namespace platform::win
