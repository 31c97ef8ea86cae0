#pragma once
// The receive buffer of a socket. Systems cap what an ordinary program may
// ask for (on Linux net.core.rmem_max, often far below what a burst of
// sentences needs); a program with the right to pass the cap (on Linux
// CAP_NET_ADMIN) gets the whole size.

namespace platform {

// Asks for a receive buffer of `bytes` on the socket, beyond the system's
// cap where the program may. Returns the size the socket got, in the same
// terms (what it can hold), or -1 when it cannot be read.
int EnlargeReceiveBuffer(int socket, int bytes);

}  // namespace platform
