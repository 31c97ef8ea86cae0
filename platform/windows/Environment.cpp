#include "Environment.h"

#include <windows.h>

#include <cstdlib>

// _putenv_s changes the C run-time's copy (getenv) and the process
// environment (GetEnvironmentVariable, started programs) together. Windows
// knows no empty variable: setting one to "" removes it.

namespace platform {

bool SetEnv(const char* name, const std::string& value) {
    return name != nullptr && ::_putenv_s(name, value.c_str()) == 0;
}

bool UnsetEnv(const char* name) {
    return name != nullptr && ::_putenv_s(name, "") == 0;
}

bool RunningUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A Windows session always has its desktop, even without a user at it: the
// default platform plugin serves.
std::string HeadlessGuiPlatform() {
    return std::string();
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_previous = std::string(old);
    SetEnv(name, value);
}

ScopedEnv::~ScopedEnv() {
    if (m_previous) {
        SetEnv(m_name.c_str(), *m_previous);
    } else {
        UnsetEnv(m_name.c_str());
    }
}

}  // namespace platform
