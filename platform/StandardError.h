#pragma once
// The trace's echo on standard error: whole lines only, so that the echoes
// of several threads (and of other writers to the same descriptor) never
// interleave inside a line.

#include <cstddef>

namespace platform {

// Large enough for the longest line the echo is given (text and line end).
constexpr std::size_t kEchoBuffer = 64 * 1024;

// Writes one line as a unit: when the echo's buffer cannot take all of it,
// what is buffered goes out first, so no write ends mid-line.
void EchoLine(const char* text, std::size_t length);

// Sends out what the echo has buffered.
void FlushEcho();

}  // namespace platform
