#pragma once
// The calendar in UTC, whatever the machine's time zone: trace stamps,
// file names and the sentences' time fields are all in UTC.

#include <ctime>
#include <optional>

namespace platform {

// The UTC calendar time of `t`; empty when the system cannot convert it.
std::optional<std::tm> UtcCalendar(std::time_t t);

// The moment a UTC calendar time names (fields out of range are carried
// over, as mktime does); -1 when it cannot be represented.
std::time_t FromUtcCalendar(std::tm calendar);

}  // namespace platform
