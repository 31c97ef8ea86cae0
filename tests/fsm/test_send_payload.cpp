// SendPayload: a signal's payload through its owner's sender, exactly its
// bytes, nothing for a signal without payload, one socket for concurrent
// callers, failures on stderr and never thrown at the job.
#include <FsmSignal.h>
#include <IoThread.h>
#include <SendPayload.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>
#include <set>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

TEST(SendPayload, OnlyPayloadsGoOutThroughTheOneSenderOfConcurrentCallers) {
    auto context = std::make_shared<asio::io_context>();
    ua::sockudp::io_thread io(context);
    io.start();
    const auto sender = ua::sockudp::make_sender(context);
    ASSERT_NE(sender, nullptr);
    asio::io_context plain;
    udp::socket inbox(plain, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    inbox.set_option(udp::socket::receive_buffer_size(1 << 20));
    const std::string address = "127.0.0.1:" + std::to_string(inbox.local_endpoint().port());

    // No payload (or no signal): nothing sent (an empty datagram would be
    // the first to arrive below).
    CPELSignal empty(50024);
    SendPayload(empty, address, sender.get());
    SendPayload(nullptr, address, sender.get());

    // Concurrent calls from several worker threads.
    constexpr int kThreads = 8, kEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                CPELSignal s(50000, CFsmPayload::Copy(std::to_string(t * 1000 + i)));
                SendPayload(s, address, sender.get());
            }
        });
    }
    for (auto& th : threads) th.join();

    std::set<std::string> seen;
    std::set<uint16_t> sources;
    char buffer[64];
    for (int i = 0; i < kThreads * kEach; ++i) {
        udp::endpoint from;
        const size_t n = inbox.receive_from(asio::buffer(buffer), from);
        EXPECT_NE(n, 0u) << "a signal without payload was sent";
        seen.insert(std::string(buffer, n));
        sources.insert(from.port());
    }
    EXPECT_EQ(seen.size(), size_t{kThreads * kEach});
    inbox.non_blocking(true);
    boost::system::error_code more;
    inbox.receive(asio::buffer(buffer), 0, more);
    EXPECT_EQ(more, asio::error::would_block) << "more datagrams than payloads";
    EXPECT_EQ(sources.size(), 1u);  // one socket sent them all

    // Bad addresses, and no sender at all, are reported on stderr and never
    // thrown at the job.
    CPELSignal sentence(50024, CFsmPayload::Copy("$ZQPEL,24,\n\r"));
    testing::internal::CaptureStderr();
    SendPayload(sentence, "127.0.0.1:no-such-service", sender.get());
    SendPayload(sentence, "127.0.0.1", sender.get());
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    testing::internal::CaptureStderr();
    SendPayload(sentence, address, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "UDP send to " + address + " failed: no I/O context\n");

    // The caller keeps its signal and payload.
    EXPECT_EQ(sentence.payload.view(), "$ZQPEL,24,\n\r");
}

}  // namespace
