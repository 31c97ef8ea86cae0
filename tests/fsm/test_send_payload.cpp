// SendPayload: a signal's payload through its owner's sender, exactly its
// bytes, nothing for a signal without payload, one socket for concurrent
// callers, failures on stderr and never thrown at the job.
#include <FsmSignal.h>
#include <IoThread.h>
#include <SendPayload.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <set>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// A sender on its own I/O thread and a loopback inbox for what it sends.
class SendPayloadTest : public ::testing::Test {
  protected:
    SendPayloadTest() : context(std::make_shared<asio::io_context>()), io(context) {
        io.start();
        sender = ua::sockudp::make_sender(context);
        inbox.set_option(udp::socket::receive_buffer_size(1 << 20));
        address = "127.0.0.1:" + std::to_string(inbox.local_endpoint().port());
    }

    std::shared_ptr<asio::io_context> context;
    ua::sockudp::io_thread io;
    std::shared_ptr<ua::sockudp::sender> sender;
    asio::io_context plain;
    udp::socket inbox{plain, udp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::string address;
};

TEST_F(SendPayloadTest, OnlyPayloadsGoOutThroughTheOneSenderOfConcurrentCallers) {
    ASSERT_NE(sender, nullptr);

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

    // Bounded: datagrams that never come fail the test with how many did.
    std::set<std::string> seen;
    std::set<uint16_t> sources;
    char buffer[64];
    inbox.non_blocking(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int received = 0;
    while (received < kThreads * kEach && std::chrono::steady_clock::now() < deadline) {
        udp::endpoint from;
        boost::system::error_code error;
        const size_t n = inbox.receive_from(asio::buffer(buffer), from, 0, error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        ASSERT_FALSE(error) << error.message();
        ++received;
        EXPECT_NE(n, 0u) << "a signal without payload was sent";
        seen.insert(std::string(buffer, n));
        sources.insert(from.port());
    }
    ASSERT_EQ(received, kThreads * kEach) << "datagrams missing after 10 s";
    EXPECT_EQ(seen.size(), size_t{kThreads * kEach});
    boost::system::error_code more;
    inbox.receive(asio::buffer(buffer), 0, more);
    EXPECT_EQ(more, asio::error::would_block) << "more datagrams than payloads";
    EXPECT_EQ(sources.size(), 1u);  // one socket sent them all
}

TEST_F(SendPayloadTest, FailuresGoToStandardErrorAndTheCallerKeepsItsSignal) {
    ASSERT_NE(sender, nullptr);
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
