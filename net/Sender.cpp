#include "Sender.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <vector>

#include "Fields.h"

namespace ua::sockudp {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

bool WouldBlock(const boost::system::error_code& error) {
    return error == asio::error::would_block || error == asio::error::try_again;
}

// The I/O thread's retries start soon and slow down while the socket stays
// full, back to soon after any progress.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{50};

}  // namespace

// What is held back, shared with the retries on the I/O thread. The socket
// and timer are the sender's own; their pointers are cleared under the lock
// when the sender goes, so that a retry completing later touches nothing of
// it. Retries are paced by a timer rather than a wait for room on the
// socket: every send stays a plain non-blocking one, and no platform helper
// thread is started for the wait.
struct sender::Backlog {
    struct Datagram {
        std::string bytes;
        udp::endpoint destination;
    };
    // What a held-back datagram costs against the bound: its bytes and its
    // entry, so that many small datagrams are bounded as well.
    static std::size_t Cost(std::size_t size) { return size + sizeof(Datagram); }

    std::mutex mutex;
    std::deque<Datagram> datagrams;  // in the order they were held back
    std::size_t cost = 0;            // of datagrams, by Cost
    std::uint64_t dropped = 0;       // for want of room, since it last ran empty
    udp::socket* socket = nullptr;
    asio::steady_timer* retry = nullptr;
    bool retrying = false;  // a retry is armed
    std::chrono::milliseconds pause = kFirstPause;
    // datagrams.size(), for the send at once to read without the lock.
    std::atomic<std::size_t> held{0};

    // With the lock held: sends from the front until the socket is full
    // again, collecting failures for stderr. True when any was taken off.
    // A datagram is taken off before its failure is noted, so that it is
    // never sent twice.
    bool SendFront(std::vector<std::string>& failures) {
        bool progress = false;
        while (!datagrams.empty()) {
            const Datagram& next = datagrams.front();
            boost::system::error_code error;
            socket->send_to(asio::buffer(next.bytes), next.destination, 0, error);
            if (WouldBlock(error)) break;
            cost -= Cost(next.bytes.size());
            datagrams.pop_front();
            held = datagrams.size();
            progress = true;
            if (error) failures.push_back(error.message());
        }
        held = datagrams.size();
        if (datagrams.empty()) {
            pause = kFirstPause;
            ReportDropped(failures);
        }
        return progress;
    }

    // With the lock held: the count of datagrams dropped at the bound, once
    // the backlog has run empty or is given up.
    void ReportDropped(std::vector<std::string>& failures) {
        if (dropped == 0) return;
        const std::uint64_t count = dropped;
        dropped = 0;
        failures.push_back("UDP send backlog: " + std::to_string(count) +
                           " datagrams were dropped while it was full");
    }

    // With the lock held: all of it dropped, counted in the failure texts.
    void DropAll(std::vector<std::string>& failures, const std::string& why) {
        const std::size_t count = datagrams.size();
        datagrams.clear();
        cost = 0;
        held = 0;
        pause = kFirstPause;
        if (count != 0) {
            failures.push_back(why + ": " + std::to_string(count) + " held-back datagrams dropped");
        }
        ReportDropped(failures);
    }

    // With the lock held: a retry on the I/O thread, unless one is armed or
    // nothing is held back.
    static void Arm(const std::shared_ptr<Backlog>& self) {
        if (self->retrying || self->datagrams.empty()) return;
        self->retry->expires_after(self->pause);
        self->retry->async_wait(
            [self](const boost::system::error_code& error) { Retry(self, error); });
        self->retrying = true;
    }

    // On the I/O thread. Never throws: it runs as a completion.
    static void Retry(const std::shared_ptr<Backlog>& self,
                      const boost::system::error_code& error) noexcept {
        std::vector<std::string> failures;
        try {
            std::lock_guard<std::mutex> guard(self->mutex);
            // The sender is gone (its end cancelled the timer) and has
            // counted what was left.
            if (self->socket == nullptr) return;
            self->retrying = false;
            if (error) {
                self->DropAll(failures, "UDP send retry failed (" + error.message() + ")");
            } else {
                const bool progress = self->SendFront(failures);
                if (!progress) self->pause = std::min(self->pause * 2, kLongestPause);
                try {
                    Arm(self);
                } catch (const std::exception& e) {
                    self->DropAll(failures,
                                  std::string("UDP send retry not armed (") + e.what() + ")");
                }
            }
        } catch (...) {
            // Only the failure texts allocate here; what is held back goes
            // out with the next send, which arms a retry again.
        }
        try {
            for (const std::string& failure : failures) std::cerr << failure << '\n';
        } catch (...) {
        }
    }
};

sender::sender(std::shared_ptr<asio::io_context> context)
    : m_context(std::move(context)),
      m_socket(*m_context),
      m_retry(*m_context),
      m_backlog(std::make_shared<Backlog>()) {
    m_socket.open(udp::v4());
    m_socket.non_blocking(true);
    m_backlog->socket = &m_socket;
    m_backlog->retry = &m_retry;
}

sender::~sender() {
    std::vector<std::string> failures;
    {
        std::lock_guard<std::mutex> guard(m_backlog->mutex);
        try {
            m_backlog->SendFront(failures);
            m_backlog->DropAll(failures, "UDP sender closed");
        } catch (...) {
            m_backlog->datagrams.clear();
        }
        // Whatever happened above: a retry completing later must find the
        // sender gone.
        m_backlog->socket = nullptr;
        m_backlog->retry = nullptr;
    }
    // The timer and socket go after this body; a retry still armed is
    // cancelled and finds the sender gone.
    try {
        for (const std::string& failure : failures) std::cerr << failure << '\n';
    } catch (...) {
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
        if (!WouldBlock(error)) {
            if (error) std::cerr << error.message() << '\n';
            return;
        }
    }
    HoldBack(text, destination);
}

void sender::HoldBack(std::string_view text, const udp::endpoint& destination) {
    std::vector<std::string> failures;
    std::exception_ptr notHeld;
    {
        std::lock_guard<std::mutex> guard(m_backlog->mutex);
        Backlog& backlog = *m_backlog;
        try {
            // Those held back before it go first, from this thread as well:
            // they do not wait for the I/O thread, which may have stopped.
            backlog.SendFront(failures);
            bool taken = false;
            if (backlog.datagrams.empty()) {
                boost::system::error_code error;
                m_socket.send_to(asio::buffer(text.data(), text.size()), destination, 0, error);
                if (!WouldBlock(error)) {
                    taken = true;
                    if (error) failures.push_back(error.message());
                }
            }
            bool pushed = false;
            if (!taken && backlog.cost + Backlog::Cost(text.size()) > kBacklogBytes) {
                if (backlog.dropped++ == 0) {
                    failures.push_back("UDP send backlog full (" + std::to_string(backlog.cost) +
                                       " bytes held back): datagrams are dropped until it drains");
                }
            } else if (!taken) {
                backlog.datagrams.push_back({std::string(text), destination});
                backlog.cost += Backlog::Cost(text.size());
                backlog.held = backlog.datagrams.size();
                pushed = true;
            }
            // Whenever anything is held back, a retry is armed, whichever
            // way this send went.
            try {
                Backlog::Arm(m_backlog);
            } catch (...) {
                if (pushed) {
                    // Not held back after all: the caller hears of it.
                    backlog.cost -= Backlog::Cost(text.size());
                    backlog.datagrams.pop_back();
                    backlog.held = backlog.datagrams.size();
                    notHeld = std::current_exception();
                } else {
                    failures.push_back(
                        "UDP send retry not armed: what is held back goes out with the next send");
                }
            }
        } catch (...) {
            if (!notHeld) notHeld = std::current_exception();
        }
    }
    for (const std::string& failure : failures) std::cerr << failure << '\n';
    if (notHeld) std::rethrow_exception(notHeld);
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
