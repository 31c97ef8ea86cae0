// Ports in use: what the kernel's socket tables say, with the holder.
#include <PortUse.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace {

using platform::BoundPort;

// A socket bound to an ephemeral loopback port, optionally listening.
class Socket {
  public:
    // Leaving sin_port zero lets the kernel pick an ephemeral loopback port, which getsockname
    // then reads back. If socket, bind, listen or getsockname fails, m_port stays 0, which the
    // tests reject with ASSERT_NE.
    Socket(int type, bool listening) : m_fd(::socket(AF_INET, type, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            (listening && ::listen(m_fd, 1) != 0) ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        // getsockname gives the port in network byte order, so it is converted before the tests
        // compare it with BoundPorts entries.
        m_port = ntohs(address.sin_port);
    }
    // Closing the descriptor here is what AClosedSocketIsGone depends on to drop the port from the
    // kernel's tables.
    ~Socket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    uint16_t Port() const { return m_port; }

  private:
    int m_fd;
    uint16_t m_port = 0;
};

// Calls platform::BoundPorts afresh on each use and returns the first entry whose protocol and
// port both match.
std::optional<BoundPort> Find(BoundPort::Protocol protocol, uint16_t port) {
    for (const BoundPort& b : platform::BoundPorts())
        if (b.protocol == protocol && b.port == port) return b;
    return std::nullopt;
}

TEST(BoundPorts, ListBoundUdpAndListeningTcpWithTheirHolder) {
    const Socket udp(SOCK_DGRAM, false), listening(SOCK_STREAM, true), idle(SOCK_STREAM, false);
    ASSERT_NE(udp.Port(), 0);
    ASSERT_NE(listening.Port(), 0);
    ASSERT_NE(idle.Port(), 0);

    const auto u = Find(BoundPort::Protocol::Udp, udp.Port());
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->address, "127.0.0.1");
    EXPECT_EQ(u->pid, ::getpid());
    EXPECT_FALSE(u->image.empty());
    const auto t = Find(BoundPort::Protocol::Tcp, listening.Port());
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->pid, ::getpid());
    // Bound but not listening: nobody can reach it, so it takes no port.
    EXPECT_FALSE(Find(BoundPort::Protocol::Tcp, idle.Port()).has_value());
}

// The port number is kept outside the block so it can be looked up again after the socket's
// destructor has closed it.
TEST(BoundPorts, AClosedSocketIsGone) {
    uint16_t port = 0;
    {
        const Socket udp(SOCK_DGRAM, false);
        port = udp.Port();
        ASSERT_TRUE(Find(BoundPort::Protocol::Udp, port).has_value());
    }
    EXPECT_FALSE(Find(BoundPort::Protocol::Udp, port).has_value());
}

}  // namespace
