/*
 * Converts between moments and calendar times through each system's reentrant call, chosen at
 * compile time; a failed conversion gives an empty result.
 */
#include "UtcClock.h"

namespace platform {

std::optional<std::tm> UtcCalendar(std::time_t t) {
    std::tm out{};
#ifdef _WIN32
    if (::gmtime_s(&out, &t) != 0) return std::nullopt;
#else
    if (::gmtime_r(&t, &out) == nullptr) return std::nullopt;
#endif
    return out;
}

// Taken by value, since both calls normalize the fields they are given.
std::time_t FromUtcCalendar(std::tm calendar) {
#ifdef _WIN32
    return ::_mkgmtime(&calendar);
#else
    return ::timegm(&calendar);
#endif
}

std::optional<std::tm> LocalCalendar(std::time_t t) {
    std::tm out{};
#ifdef _WIN32
    if (::localtime_s(&out, &t) != 0) return std::nullopt;
#else
    if (::localtime_r(&t, &out) == nullptr) return std::nullopt;
#endif
    return out;
}

}  // namespace platform
