/*
 * Lists this machine's bound UDP ports and listening TCP ports and, where it can, the process
 * holding each. BoundPorts reads the kernel socket tables under /proc/net and keeps each entry's
 * socket inode in a vector parallel to the ports. Only if a port was found does it walk every
 * /proc/<pid>/fd folder to map socket inodes to process ids. It then fills in each port's pid and,
 * through proc::ReadComm, its image. Ports whose owner cannot be seen stay as ReadTable built
 * them.
 */
#include "PortUse.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "ProcessTable.h"

namespace platform {

namespace {

// A socket table line is well under this; a longer one is not ours to read.
constexpr std::size_t kMaxLine = 512;
// TCP state "listen" in the kernel's tables.
constexpr const char* kTcpListen = "0A";

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string AddressText(const std::string& hex) {
    if (hex.size() == 8) {
        // IPv4, four bytes in host (little-endian) order.
        const unsigned long value = std::strtoul(hex.c_str(), nullptr, 16);
        // The kernel prints the four bytes as one hex word. On a little-endian host "0100007F"
        // parses to 0x0100007F, whose low byte 0x7F comes first, giving 127.0.0.1.
        return std::to_string(value & 0xff) + "." + std::to_string((value >> 8) & 0xff) + "." +
               std::to_string((value >> 16) & 0xff) + "." + std::to_string((value >> 24) & 0xff);
    }
    if (hex == std::string(32, '0')) return "::";
    if (hex == "00000000000000000000000001000000") return "::1";
    // Any other IPv6 address is shown as its raw hex in brackets.
    return "[" + hex + "]";
}

// Reads one of /proc/net/{udp,udp6,tcp,tcp6}: inode -> port.
void ReadTable(const char* path, BoundPort::Protocol protocol, std::vector<BoundPort>& out,
               std::vector<unsigned long>& inodes) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        if (line.size() > kMaxLine) continue;
        std::istringstream words(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        // The inode is the tenth whitespace-separated field, and a line with fewer fields is
        // skipped. A file that cannot be opened reads as no lines.
        if (!(words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        // Every UDP socket is taken, but a TCP socket only when it is listening.
        if (protocol == BoundPort::Protocol::Tcp && state != kTcpListen) continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        const unsigned long port = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
        // The local field is ADDR:PORT with a hex port, so "0FA2" is 4002. Port 0 is skipped.
        if (port == 0 || port > 65535) continue;
        BoundPort entry;
        entry.protocol = protocol;
        entry.port = static_cast<uint16_t>(port);
        entry.address = AddressText(local.substr(0, colon));
        out.push_back(entry);
        inodes.push_back(inode);
    }
}

// socket inode -> process id, for every process whose descriptors we may see.
std::map<unsigned long, int> SocketOwners() {
    std::map<unsigned long, int> owners;
    const std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc) return owners;
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only wholly numeric names are process folders, so names such as "self" are skipped.
        if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
        const std::string folder = "/proc/" + std::string(entry->d_name) + "/fd";
        const std::unique_ptr<DIR, DirCloser> fds(::opendir(folder.c_str()));
        if (!fds) continue;
        while (const dirent* fd = ::readdir(fds.get())) {
            char target[64] = {};
            const std::string link = folder + "/" + fd->d_name;
            // readlink adds no terminator, so the text is bounded by its length n. A socket link
            // reads like "socket:[12345]".
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            const std::string text(target, static_cast<std::size_t>(n));
            if (text.rfind("socket:[", 0) != 0) continue;
            // emplace keeps the first process found for an inode, so a socket shared by several
            // processes is credited to one of them.
            owners.emplace(std::strtoul(text.c_str() + 8, nullptr, 10), static_cast<int>(pid));
        }
    }
    return owners;
}

}  // namespace

std::vector<BoundPort> BoundPorts() {
    std::vector<BoundPort> ports;
    std::vector<unsigned long> inodes;
    ReadTable("/proc/net/udp", BoundPort::Protocol::Udp, ports, inodes);
    ReadTable("/proc/net/udp6", BoundPort::Protocol::Udp, ports, inodes);
    ReadTable("/proc/net/tcp", BoundPort::Protocol::Tcp, ports, inodes);
    ReadTable("/proc/net/tcp6", BoundPort::Protocol::Tcp, ports, inodes);
    // With no ports found, the walk over every process is skipped.
    if (ports.empty()) return ports;
    const std::map<unsigned long, int> owners = SocketOwners();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const auto it = owners.find(inodes[i]);
        if (it == owners.end()) continue;
        ports[i].pid = it->second;
        std::string comm;
        if (proc::ReadComm(it->second, &comm)) ports[i].image = comm;
    }
    return ports;
}

}  // namespace platform
