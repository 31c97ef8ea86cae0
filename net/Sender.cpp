#include "Sender.h"

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <deque>
#include <iostream>
#include <mutex>
#include <vector>

#include "Fields.h"

namespace ua::sockudp {

namespace asio = boost::asio;
using asio::ip::udp;

// What waits for room in the socket's send buffer. The socket pointer is
// the sender's own and is cleared under the lock when the sender goes, so
// that a wait completing later touches nothing of it.
struct sender::Backlog {
    struct Datagram {
        std::string bytes;
        udp::endpoint destination;
    };
    std::mutex mutex;
    std::deque<Datagram> datagrams;  // in the order they were held back
    udp::socket* socket = nullptr;
    bool awaiting = false;  // a wait for room is armed
    // datagrams.size(), for the send at once to read without the lock.
    std::atomic<size_t> held{0};
};

sender::sender(std::shared_ptr<asio::io_context> context)
    : m_context(std::move(context)), m_socket(*m_context), m_backlog(std::make_shared<Backlog>()) {
    m_socket.open(udp::v4());
    m_socket.non_blocking(true);
    m_backlog->socket = &m_socket;
}

sender::~sender() {
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> guard(m_backlog->mutex);
        m_backlog->socket = nullptr;
        dropped = m_backlog->datagrams.size();
        m_backlog->datagrams.clear();
        m_backlog->held = 0;
    }
    // The socket closes after this body and cancels a wait still armed.
    if (dropped != 0) {
        try {
            std::cerr << "UDP sender closed: " << dropped << " held-back datagrams dropped\n";
        } catch (...) {
        }
    }
}

namespace {

// A port given as plain decimal digits within 0..65535.
bool NumericPort(const std::string& text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

// Resolved on every call, on the caller's thread: any family, datagram
// socket, UDP, no flags. Every destination of the suite is a numeric address
// and port, which resolve to themselves; those are taken as they are, without
// the resolver's system call, and everything else goes through the resolver
// (and fails there, naming "resolve").
udp::endpoint sender::Resolve(const std::string& host, const std::string& service) {
    boost::system::error_code error;
    const asio::ip::address address = asio::ip::make_address(host, error);
    uint16_t port = 0;
    if (!error && NumericPort(service, port)) return udp::endpoint(address, port);
    udp::resolver resolver(*m_context);
    const udp::resolver::results_type results =
        resolver.resolve(host, service, udp::resolver::flags());
    return results.begin()->endpoint();
}

void sender::send(std::string_view text, const std::string& address) {
    const std::vector<std::string> fields = SplitFields(address, ':');
    if (fields.size() < 2) {
        std::cerr << "UDP send refused: no port in address \"" << address << "\"\n";
        return;
    }
    const udp::endpoint destination = Resolve(fields[0], fields[1]);

    // At once: no hand-off to the I/O thread on the way out.
    if (m_backlog->held.load() == 0) {
        boost::system::error_code error;
        m_socket.send_to(asio::buffer(text.data(), text.size()), destination, 0, error);
        if (error != asio::error::would_block && error != asio::error::try_again) {
            if (error) std::cerr << error.message() << '\n';
            return;
        }
    }
    HoldBack(text, destination);
}

void sender::HoldBack(std::string_view text, const udp::endpoint& destination) {
    std::lock_guard<std::mutex> guard(m_backlog->mutex);
    m_backlog->datagrams.push_back({std::string(text), destination});
    m_backlog->held = m_backlog->datagrams.size();
    if (m_backlog->awaiting) return;
    try {
        AwaitRoom(m_backlog);
    } catch (...) {
        // Never held back: later sends may go at once.
        m_backlog->datagrams.pop_back();
        m_backlog->held = m_backlog->datagrams.size();
        throw;
    }
}

// Called with the backlog's lock held. Waiting for room, rather than handing
// the send itself to the platform, keeps every send a non-blocking one that
// either goes out or says so, on every platform.
void sender::AwaitRoom(const std::shared_ptr<Backlog>& backlog) {
    backlog->socket->async_wait(
        udp::socket::wait_write,
        [backlog](const boost::system::error_code& error) { SendHeldBack(backlog, error); });
    backlog->awaiting = true;
}

// On the I/O thread, once the socket has room (or its wait failed): sends the
// held-back datagrams in order until the buffer is full again, then waits
// once more. Never throws: it runs as a completion.
void sender::SendHeldBack(const std::shared_ptr<Backlog>& backlog,
                          const boost::system::error_code& waitError) noexcept {
    std::vector<std::string> failures;
    try {
        std::lock_guard<std::mutex> guard(backlog->mutex);
        // The sender is gone; its closing aborted the wait and counted what
        // was left.
        if (backlog->socket == nullptr) return;
        backlog->awaiting = false;
        if (waitError) {
            // No room will be reported: what is held back cannot go out.
            failures.push_back(waitError.message() + " (" +
                               std::to_string(backlog->datagrams.size()) +
                               " held-back datagrams dropped)");
            backlog->datagrams.clear();
        }
        while (!backlog->datagrams.empty()) {
            const Backlog::Datagram& next = backlog->datagrams.front();
            boost::system::error_code error;
            backlog->socket->send_to(asio::buffer(next.bytes), next.destination, 0, error);
            if (error == asio::error::would_block || error == asio::error::try_again) break;
            if (error) failures.push_back(error.message());
            backlog->datagrams.pop_front();
        }
        backlog->held = backlog->datagrams.size();
        if (!backlog->datagrams.empty()) AwaitRoom(backlog);
    } catch (const std::exception& e) {
        failures.push_back(std::string("UDP send of held-back datagrams failed: ") + e.what());
    }
    try {
        for (const std::string& failure : failures) std::cerr << failure << '\n';
    } catch (...) {
    }
}

void send_text(sender* via, std::string_view text, const std::string& address) noexcept {
    if (text.empty()) return;
    try {
        if (via == nullptr) {
            std::cerr << "UDP send to " << address << " failed: no I/O context\n";
            return;
        }
        via->send(text, address);
    } catch (const std::exception& e) {
        try {
            std::cerr << "UDP send to " << address << " failed: " << e.what() << '\n';
        } catch (...) {
        }
    } catch (...) {
        try {
            std::cerr << "UDP send to " << address << " failed\n";
        } catch (...) {
        }
    }
}

std::shared_ptr<sender> make_sender(std::shared_ptr<asio::io_context> context) noexcept {
    if (!context) return nullptr;
    try {
        return std::make_shared<sender>(std::move(context));
    } catch (const std::exception& e) {
        try {
            std::cerr << "UDP sender not opened: " << e.what() << '\n';
        } catch (...) {
        }
    } catch (...) {
    }
    return nullptr;
}

}  // namespace ua::sockudp
