#include "StandardError.h"

#include <cstdio>

namespace platform {

// The C run-time's standard error is unbuffered and writes what one fwrite
// call is given in one piece while it holds the stream's lock.
void EchoLine(const char* text, std::size_t length) {
    ::_lock_file(stderr);
    std::fwrite(text, 1, length, stderr);
    ::_unlock_file(stderr);
}

void FlushEcho() {
    std::fflush(stderr);
}

}  // namespace platform
