#include "SocketBuffer.h"

#include <winsock2.h>

// Windows grants an ordinary program the whole receive buffer it asks for
// and reports the size as asked: there is no cap to pass.

namespace platform {

int EnlargeReceiveBuffer(int socket, int bytes) {
    const auto s = static_cast<SOCKET>(socket);
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    int value = 0;
    int length = sizeof value;
    if (::getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&value), &length) != 0)
        return -1;
    return value;
}

}  // namespace platform
