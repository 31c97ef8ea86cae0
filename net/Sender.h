#pragma once
// Sending texts as UDP datagrams to address texts ("127.0.0.1:4002").

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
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
    // datagrams keep their order. The I/O thread sends the held-back ones
    // as soon as the socket can take them, itself without blocking: a send
    // is never handed to the platform to complete later. A failed send is
    // written to stderr, by the caller's thread or, for a held-back one, by
    // the I/O thread.
    void send(std::string_view text, const std::string& address);

    // Datagrams still held back are dropped, counted on stderr.
    ~sender();

  private:
    struct Backlog;

    boost::asio::ip::udp::endpoint Resolve(const std::string& host, const std::string& service);
    void HoldBack(std::string_view text, const boost::asio::ip::udp::endpoint& destination);
    static void AwaitRoom(const std::shared_ptr<Backlog>& backlog);
    static void SendHeldBack(const std::shared_ptr<Backlog>& backlog,
                             const boost::system::error_code& waitError) noexcept;

    std::shared_ptr<boost::asio::io_context> m_context;
    // Sending at once needs no lock: the socket is non-blocking from its
    // opening on, so a send only reads its state.
    boost::asio::ip::udp::socket m_socket;
    // Shared with the waits on the I/O thread, which may end after the
    // sender is gone.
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
