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

// The calendar time of `t` in the machine's time zone, for what is shown to
// a person (an operator tool's listing); empty when it cannot be converted.
std::optional<std::tm> LocalCalendar(std::time_t t);

}  // namespace platform
