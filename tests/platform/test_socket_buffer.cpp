// The receive buffer of a socket: at least what the system's cap allows,
// and the whole size for a program that may pass the cap (root outside any
// user namespace, as CI runs).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "SocketBuffer.h"

namespace {

long ReadNumber(const char* path) {
    std::ifstream in(path);
    long value = -1;
    in >> value;
    return value;
}

// Root of the whole machine: uid 0 mapped to uid 0 for every id.
bool MachineRoot() {
    std::ifstream in("/proc/self/uid_map");
    long inside = -1, outside = -1, count = -1;
    in >> inside >> outside >> count;
    return ::geteuid() == 0 && inside == 0 && outside == 0 && count == 4294967295L;
}

TEST(SocketBuffer, GetsTheCapOrTheWholeSize) {
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(socket, 0);
    constexpr int kAsked = 32000000;
    const long cap = ReadNumber("/proc/sys/net/core/rmem_max");
    const int got = platform::EnlargeReceiveBuffer(socket, kAsked);
    EXPECT_GE(got, std::min<long>(kAsked, cap));
    if (MachineRoot()) {
        EXPECT_GE(got, kAsked);
    }
    ::close(socket);
    EXPECT_EQ(platform::EnlargeReceiveBuffer(socket, kAsked), -1);  // no socket
}

}  // namespace
