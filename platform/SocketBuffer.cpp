#include "SocketBuffer.h"

#include <sys/socket.h>

namespace platform {
namespace {

// Linux keeps twice the size asked for (the rest is its bookkeeping) and
// reports that: half of it is what the caller asked about.
int Obtained(int socket) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &value, &length) != 0) return -1;
    return value / 2;
}

}  // namespace

int EnlargeReceiveBuffer(int socket, int bytes) {
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    const int capped = Obtained(socket);
    if (capped < 0 || capped >= bytes) return capped;
    // Refused without the right to pass the cap; the capped size stays.
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    return Obtained(socket);
}

}  // namespace platform
