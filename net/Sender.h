#pragma once
// Sending texts as UDP datagrams to address texts ("127.0.0.1:4002").

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ua::sockudp {

class sender {
  public:
    // Opens an IPv4 UDP socket (never bound: the source port is picked at
    // the first send). Throws boost::system::system_error ("open").
    explicit sender(std::shared_ptr<boost::asio::io_context> context);

    sender(const sender&) = delete;
    sender& operator=(const sender&) = delete;

    // Sends one datagram carrying exactly the bytes of `text` to `address`
    // ("host:port") and returns. An address without a port field is refused
    // on stderr; a host or port that does not resolve throws
    // boost::system::system_error ("resolve"). Safe from any thread.
    //
    // The datagram goes out at once from the calling thread. Only when the
    // socket's send buffer is full, or datagrams held back that way are
    // still waiting, is it held back, after them, so that one thread's
    // datagrams keep their order. Held-back datagrams go out, in order and
    // each without blocking, with the next send from any thread and from
    // the I/O thread, which retries while any are left: a send is never
    // handed to the platform to complete later. At most kBacklogBytes are
    // held back (bytes and bookkeeping); beyond that datagrams are dropped
    // and counted on stderr.
    // A failed send is written to stderr, by whichever thread made it.
    void send(std::string_view text, const std::string& address);

    // Sends what it can of the held-back datagrams, without blocking; the
    // rest is dropped, counted on stderr.
    ~sender();

    static constexpr std::size_t kBacklogBytes = 8 << 20;

  private:
    struct Backlog;

    boost::asio::ip::udp::endpoint Resolve(const std::string& host, const std::string& service);
    void HoldBack(std::string_view text, const boost::asio::ip::udp::endpoint& destination);

    std::shared_ptr<boost::asio::io_context> m_context;
    // Sending at once needs no lock: the socket is non-blocking from its
    // opening on, so a send only reads its state.
    boost::asio::ip::udp::socket m_socket;
    // Paces the I/O thread's retries of held-back datagrams.
    boost::asio::steady_timer m_retry;
    // Shared with the retries on the I/O thread, which may complete after
    // the sender is gone.
    std::shared_ptr<Backlog> m_backlog;
};

// Sends `text` through `via` and returns; an empty text sends nothing.
// Never throws. Every failure is
// written to stderr ("UDP send to <address> failed: ...", "no I/O context"
// when there is no sender) and nothing is sent.
void send_text(sender* via, std::string_view text, const std::string& address) noexcept;

// A sender on `context`, or null (the reason on stderr) when its socket
// cannot be opened.
std::shared_ptr<sender> make_sender(std::shared_ptr<boost::asio::io_context> context) noexcept;

}  // namespace ua::sockudp
