#pragma once
// Which local ports are in use on this machine (in this network namespace),
// and by which process: UDP sockets bound to a port and TCP sockets
// listening on one, from the kernel's socket tables.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct BoundPort {
    enum class Protocol { Udp, Tcp };
    Protocol protocol = Protocol::Udp;
    uint16_t port = 0;
    std::string address;  // the local address, "127.0.0.1", "0.0.0.0", "::", ...
    int pid = -1;         // the holder; -1 when it cannot be seen (another user's)
    std::string image;    // the holder's image name; empty when unknown
};

// Every bound UDP socket and listening TCP socket, IPv4 and IPv6. A socket
// shared by several processes names one of them.
std::vector<BoundPort> BoundPorts();

}  // namespace platform
