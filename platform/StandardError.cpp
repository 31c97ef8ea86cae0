#include "StandardError.h"

#include <stdio_ext.h>

#include <cstdio>

namespace platform {
namespace {

// The echo's own stream on descriptor 2, fully buffered; standard error
// itself stays unbuffered for everybody else. Made once and never closed
// (closing it would close descriptor 2); the C library flushes it at exit.
FILE* EchoStream() {
    static FILE* const stream = [] {
        FILE* own = ::fdopen(2, "w");
        if (own == nullptr) return stderr;
        std::setvbuf(own, nullptr, _IOFBF, kEchoBuffer);
        return own;
    }();
    return stream;
}

}  // namespace

void EchoLine(const char* text, std::size_t length) {
    FILE* out = EchoStream();
    ::flockfile(out);
    if (out != stderr && __fpending(out) + length > kEchoBuffer) ::fflush_unlocked(out);
    ::fwrite_unlocked(text, 1, length, out);
    ::funlockfile(out);
}

void FlushEcho() {
    std::fflush(EchoStream());
}

}  // namespace platform
