/*
 * Sets, removes and reads environment variables through the POSIX setenv, unsetenv and getenv
 * calls. On this system RunningUnderWine is always false.
 */
#include "Environment.h"

#include <cstdlib>

namespace platform {

bool SetEnv(const char* name, const std::string& value) {
    return name != nullptr && ::setenv(name, value.c_str(), 1) == 0;
}

bool UnsetEnv(const char* name) {
    return name != nullptr && ::unsetenv(name) == 0;
}

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool RunningUnderWine() {
    return false;
}

std::string HeadlessGuiPlatform() {
    // A variable set to an empty text counts as unset, so DISPLAY= alone still gives "offscreen".
    if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return {};
    return "offscreen";
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    // The old value is read before the new one is set. Nested ScopedEnv objects on one name
    // restore correctly only when they are destroyed in reverse order.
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
