#include "PortUse.h"

// winsock2.h must come before windows.h, and iphlpapi.h after both.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <map>
#include <type_traits>
#include <vector>

#include "ProcessSnapshot.h"

namespace platform {

namespace {

// The tables grow between the size query and the read; a few tries settle it.
constexpr int kTableTries = 4;

std::string AddressText(int family, const void* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(family, address, text, sizeof text) == nullptr) return std::string();
    return text;
}

// Process 0 is the idle process, which holds no socket: a table that says 0
// does not know the holder (Wine's tables say so for every socket).
int HolderOf(DWORD pid) {
    return pid == 0 ? -1 : static_cast<int>(pid);
}

uint16_t PortOf(DWORD networkOrder) {
    return ::ntohs(static_cast<u_short>(networkOrder));
}

// One of the extended tables (UDP endpoints or TCP listeners, one family).
template <typename Read>
std::vector<unsigned char> ReadTable(Read read) {
    std::vector<unsigned char> buffer;
    for (int i = 0; i < kTableTries; ++i) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD status = read(buffer.empty() ? nullptr : buffer.data(), &size);
        if (status == NO_ERROR) return buffer;
        if (status != ERROR_INSUFFICIENT_BUFFER) break;
        buffer.assign(size, 0);
    }
    return {};
}

// The rows of one table: every row type has the port, the owner and the
// local address (an IPv4 word or sixteen IPv6 bytes).
template <typename Table>
void AddRows(const std::vector<unsigned char>& buffer, BoundPort::Protocol protocol,
             std::vector<BoundPort>& out) {
    if (buffer.empty()) return;
    const auto* rows = reinterpret_cast<const Table*>(buffer.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const auto& row = rows->table[i];
        const uint16_t port = PortOf(row.dwLocalPort);
        if (port == 0) continue;
        std::string address;
        if constexpr (std::is_same_v<Table, MIB_UDPTABLE_OWNER_PID> ||
                      std::is_same_v<Table, MIB_TCPTABLE_OWNER_PID>) {
            address = AddressText(AF_INET, &row.dwLocalAddr);
        } else {
            address = AddressText(AF_INET6, row.ucLocalAddr);
        }
        out.push_back({protocol, port, std::move(address), HolderOf(row.dwOwningPid), {}});
    }
}

std::vector<unsigned char> UdpTable(ULONG family) {
    return ReadTable([family](void* data, DWORD* size) {
        return ::GetExtendedUdpTable(data, size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
    });
}

std::vector<unsigned char> TcpListeners(ULONG family) {
    return ReadTable([family](void* data, DWORD* size) {
        return ::GetExtendedTcpTable(data, size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    });
}

}  // namespace

std::vector<BoundPort> BoundPorts() {
    std::vector<BoundPort> ports;
    using Protocol = BoundPort::Protocol;
    AddRows<MIB_UDPTABLE_OWNER_PID>(UdpTable(AF_INET), Protocol::Udp, ports);
    AddRows<MIB_UDP6TABLE_OWNER_PID>(UdpTable(AF_INET6), Protocol::Udp, ports);
    AddRows<MIB_TCPTABLE_OWNER_PID>(TcpListeners(AF_INET), Protocol::Tcp, ports);
    AddRows<MIB_TCP6TABLE_OWNER_PID>(TcpListeners(AF_INET6), Protocol::Tcp, ports);
    if (ports.empty()) return ports;
    // The tables carry the holder's id for every user's sockets; its image
    // name comes from one snapshot of the processes.
    std::map<int, std::string> images;
    win::ForEachProcess([&images](DWORD pid, std::string name) {
        images.emplace(static_cast<int>(pid), std::move(name));
        return true;
    });
    for (auto& port : ports) {
        const auto it = images.find(port.pid);
        if (it != images.end()) port.image = it->second;
    }
    return ports;
}

}  // namespace platform
