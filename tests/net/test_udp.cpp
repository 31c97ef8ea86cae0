// The receiver's loop and the sender, over loopback on ephemeral ports.
#include <IoThread.h>
#include <Receiver.h>
#include <Sender.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using ua::sockudp::receiver;

// What a receiver's data callback saw.
class Inbox {
  public:
    receiver::data_callback Callback() {
        return [this](const char* bytes, size_t count) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_datagrams.emplace_back(bytes, count);
            m_cv.notify_all();
        };
    }
    bool WaitFor(size_t n, int ms = 5000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return m_datagrams.size() >= n; });
    }
    std::vector<std::string> Datagrams() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_datagrams;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_datagrams;
};

// A plain socket to send test datagrams from.
class RawSender {
  public:
    RawSender() : m_socket(m_context, udp::v4()) {}
    void Send(const std::string& bytes, uint16_t port) {
        m_socket.send_to(asio::buffer(bytes),
                         udp::endpoint(asio::ip::address_v4::loopback(), port));
    }

  private:
    asio::io_context m_context;
    udp::socket m_socket;
};

std::chrono::steady_clock::time_point SteadyNow() {
    return std::chrono::steady_clock::now();
}

std::string Address(uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

struct Running {
    std::shared_ptr<asio::io_context> context = std::make_shared<asio::io_context>();
    ua::sockudp::io_thread thread{context};
    Running() { thread.start(); }
};

TEST(Receiver, LogTextsInOrderAndSilentWithoutLogCallback) {
    auto context = std::make_shared<asio::io_context>();
    std::vector<std::string> texts;
    receiver r(context);
    r.set_log_callback([&](const std::string& t) { texts.push_back(t); });
    r.start(0);
    const std::vector<std::string> expected = {"Set reuse_address to true", "Bind to input port 0",
                                               "Bound to input port", "UDP receive starting"};
    EXPECT_EQ(texts, expected);

    receiver silent(context);  // no log callback: works and says nothing
    EXPECT_NO_THROW(silent.start(0));
    EXPECT_NE(silent.local_port(), 0);
}

TEST(Receiver, LargestAndEmptyDatagrams) {
    Running io;
    Inbox inbox;
    receiver r(io.context);
    r.set_data_callback(inbox.Callback());
    r.start(0);
    RawSender out;
    // The largest UDP payload IPv4 can carry (65535 minus IP and UDP headers).
    std::string big(65507, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    out.Send(big, r.local_port());
    out.Send("", r.local_port());  // no callback, and the loop goes on
    out.Send("$ZQPEL,24,\n\r", r.local_port());
    ASSERT_TRUE(inbox.WaitFor(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto got = inbox.Datagrams();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], big);
    EXPECT_EQ(got[1], "$ZQPEL,24,\n\r");
    EXPECT_EQ(receiver::kBufferSize, 65535u);
}

TEST(Receiver, CallbackInstalledAfterStartSeesDatagramsAndCanBeReplaced) {
    Running io;
    Inbox first, second;
    receiver r(io.context);
    r.start(0);
    r.set_data_callback(first.Callback());
    RawSender out;
    out.Send("one", r.local_port());
    ASSERT_TRUE(first.WaitFor(1));
    r.set_data_callback(second.Callback());
    out.Send("two", r.local_port());
    ASSERT_TRUE(second.WaitFor(1));
    EXPECT_EQ(first.Datagrams(), std::vector<std::string>{"one"});
    EXPECT_EQ(second.Datagrams(), std::vector<std::string>{"two"});
}

TEST(Receiver, NoCallbackAfterStopAndNoSpinning) {
    // The context is driven by hand so that the handlers it still runs can
    // be counted.
    auto context = std::make_shared<asio::io_context>();
    Inbox inbox;
    receiver r(context);
    r.set_data_callback(inbox.Callback());
    r.start(0);
    const uint16_t port = r.local_port();
    RawSender out;
    out.Send("before", port);
    while (inbox.Datagrams().empty()) context->run_one_for(std::chrono::seconds(5));
    r.stop();
    EXPECT_EQ(r.local_port(), 0);
    out.Send("after", port);
    context->restart();
    context->poll();  // the aborted receive completes and is not renewed
    EXPECT_EQ(context->poll(), 0u);
    EXPECT_TRUE(context->stopped());  // nothing left to do: no loop
    EXPECT_EQ(inbox.Datagrams(), std::vector<std::string>{"before"});
}

TEST(Receiver, StopWaitsForARunningCallback) {
    Running io;
    std::atomic<bool> inside{false}, release{false}, finished{false};
    receiver r(io.context);
    r.set_data_callback([&](const char*, size_t) {
        inside = true;
        while (!release) std::this_thread::yield();
        finished = true;
    });
    r.start(0);
    RawSender out;
    out.Send("x", r.local_port());
    while (!inside) std::this_thread::yield();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    r.stop();
    EXPECT_TRUE(finished);  // stop returned only after the callback ended
    releaser.join();
}

TEST(Receiver, StopFromInsideTheCallback) {
    Running io;
    receiver r(io.context);
    std::atomic<int> calls{0};
    r.set_data_callback([&](const char*, size_t) {
        ++calls;
        r.stop();
    });
    r.start(0);
    const uint16_t port = r.local_port();
    RawSender out;
    out.Send("a", port);
    out.Send("b", port);
    for (int i = 0; i < 500 && calls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls.load(), 1);
}

TEST(Receiver, TwoReceiversBindTheSamePort) {
    Running io;
    Inbox a, b;
    receiver first(io.context), second(io.context);
    first.set_data_callback(a.Callback());
    second.set_data_callback(b.Callback());
    first.start(0);
    EXPECT_NO_THROW(second.start(first.local_port()));
    EXPECT_EQ(second.local_port(), first.local_port());
    RawSender out;
    out.Send("shared", first.local_port());
    for (int i = 0; i < 500 && a.Datagrams().empty() && b.Datagrams().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(a.Datagrams().size() + b.Datagrams().size(), 1u);
}

TEST(Receiver, BindFailureNamesTheOperation) {
    asio::io_context plain;
    udp::socket exclusive(plain, udp::endpoint(udp::v4(), 0));  // no address reuse
    auto context = std::make_shared<asio::io_context>();
    receiver r(context);
    try {
        r.start(exclusive.local_endpoint().port());
        FAIL() << "bind to a port held without reuse succeeded";
    } catch (const boost::system::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("bind"), std::string::npos) << e.what();
    }
}

TEST(Sender, SendsExactBytesByAddressOrNameAndRefusesAnAddressWithoutPort) {
    Running io;
    Inbox inbox;
    receiver r(io.context);
    r.set_data_callback(inbox.Callback());
    r.start(0);
    ua::sockudp::sender s(io.context);

    testing::internal::CaptureStderr();
    s.send("lost", "127.0.0.1");
    s.send("lost", "127.0.0.1:");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("127.0.0.1"), std::string::npos) << err;

    const std::string sentence("$ZQPEL,1,2\0x\n\r", 14);
    s.send(sentence, Address(r.local_port()));
    ASSERT_TRUE(inbox.WaitFor(1));
    // A host name still goes through the resolver.
    s.send("by name", "localhost:" + std::to_string(r.local_port()));
    ASSERT_TRUE(inbox.WaitFor(2));
    EXPECT_EQ(inbox.Datagrams(), (std::vector<std::string>{sentence, "by name"}));
}

TEST(Sender, UnresolvableAddressThrowsResolve) {
    auto context = std::make_shared<asio::io_context>();
    ua::sockudp::sender s(context);
    // What is not a numeric address and port goes through the resolver and
    // fails there.
    for (const char* address : {"127.0.0.1:no-such-service", "127.0.0.1:4002x"}) {
        try {
            s.send("x", address);
            ADD_FAILURE() << "no error for " << address;
        } catch (const boost::system::system_error& e) {
            EXPECT_NE(std::string(e.what()).find("resolve"), std::string::npos) << e.what();
        }
    }
}

TEST(Sender, NothingListeningLeavesAReceiverUndisturbed) {
    Running io;
    Inbox inbox;
    receiver r(io.context);
    r.set_data_callback(inbox.Callback());
    r.start(0);
    // A port that was just free: bind, note, close.
    uint16_t deadPort;
    {
        asio::io_context plain;
        udp::socket probe(plain, udp::endpoint(udp::v4(), 0));
        deadPort = probe.local_endpoint().port();
    }
    ua::sockudp::sender s(io.context);
    for (int i = 0; i < 5; ++i) s.send("nobody", Address(deadPort));
    s.send("still here", Address(r.local_port()));
    ASSERT_TRUE(inbox.WaitFor(1));
    EXPECT_EQ(inbox.Datagrams(), std::vector<std::string>{"still here"});
}

// A sender whose socket buffer fills: each case sends more than it holds.
// Linux hands loopback datagrams straight to the receiving socket and never
// reports a full buffer, unless the loopback is throttled (the
// test_net_udp_backlog run: scripts/netns-run --throttle-lo); under Wine
// concurrent sends through one socket find it full.
class SenderBacklog : public ::testing::Test {
  protected:
    SenderBacklog() {
        r.set_data_callback(inbox.Callback());
        r.start(0);
    }
    static bool Throttled() { return std::getenv("ZOR_LO_THROTTLED") != nullptr; }
    // Why a case that needs the throttled loopback is skipped.
    static std::string NotThrottled() {
        if (const char* failed = std::getenv("ZOR_LO_THROTTLE_FAILED")) {
            return std::string("the loopback could not be throttled: ") + failed;
        }
        return "needs the throttled loopback of test_net_udp_backlog";
    }
    std::string To() const { return Address(r.local_port()); }
    static std::string Numbered(int thread, int i, size_t size = 1000) {
        std::string text = std::to_string(thread) + ":" + std::to_string(i) + ":";
        text.resize(size, static_cast<char>('a' + i % 26));
        return text;
    }

    Running io;
    Inbox inbox;
    receiver r{io.context};
};

// None is lost or doubled, held back or not. On one processor (the
// test_net_udp_backlog run) each thread's datagrams also arrive in the
// order it sent them; elsewhere the loopback may let datagrams handed to it
// from different threads overtake each other.
TEST_F(SenderBacklog, EachThreadsDatagramsArriveInOrderAndNoneIsLost) {
    if (std::getenv("ZOR_LO_THROTTLE_FAILED") != nullptr) GTEST_SKIP() << NotThrottled();
    ua::sockudp::sender s(io.context);
    // 600 KB in all, well past the sender's buffer (208 KiB by default).
    constexpr int kThreads = 4, kEach = 150;
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) s.send(Numbered(t, i), To());
        });
    }
    for (auto& thread : threads) thread.join();

    const bool all = inbox.WaitFor(kThreads * kEach, 20000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::vector<std::string> got = inbox.Datagrams();
    ASSERT_TRUE(all) << got.size() << " of " << kThreads * kEach << " arrived";
    ASSERT_EQ(got.size(), size_t{kThreads * kEach}) << "more arrived than were sent";
    const bool inOrder = std::getenv("ZOR_ONE_CPU") != nullptr;
    std::vector<std::set<int>> seen(kThreads);
    std::vector<int> next(kThreads, 0);
    for (const std::string& datagram : got) {
        const size_t colon = datagram.find(':', 2);
        ASSERT_NE(colon, std::string::npos) << datagram.substr(0, 16);
        const int thread = std::stoi(datagram);
        const int i = std::stoi(datagram.substr(2));
        ASSERT_TRUE(thread >= 0 && thread < kThreads && i >= 0 && i < kEach)
            << datagram.substr(0, 16);
        ASSERT_EQ(datagram, Numbered(thread, i)) << "corrupted";
        ASSERT_TRUE(seen[thread].insert(i).second) << "doubled: " << datagram.substr(0, 16);
        if (inOrder) {
            ASSERT_EQ(i, next[thread]) << "thread " << thread << " out of order";
            ++next[thread];
        }
    }
}

// A sender closed while datagrams are held back sends what the socket
// takes and counts the rest dropped: what arrives is exactly the sequence
// up to the dropped ones, each once.
TEST_F(SenderBacklog, ClosingSendsWhatFitsAndCountsTheRestDropped) {
    if (!Throttled()) GTEST_SKIP() << NotThrottled();
    // 6 MB in datagrams of 60,000 bytes: the throttled loopback passes
    // 2.5 MB a second, so most are still held back at the close, however
    // slowly the sends are made (a send under Wine is a round trip to its
    // server).
    constexpr size_t kSize = 60000;
    constexpr int kCount = 100;
    testing::internal::CaptureStderr();
    {
        ua::sockudp::sender s(io.context);
        for (int i = 0; i < kCount; ++i) s.send(Numbered(0, i, kSize), To());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string closed = "UDP sender closed: ";
    const size_t at = err.find(closed);
    ASSERT_NE(at, std::string::npos) << "nothing was held back: " << err;
    const int dropped = std::stoi(err.substr(at + closed.size()));
    EXPECT_NE(err.find(" held-back datagrams dropped\n", at), std::string::npos) << err;
    ASSERT_GT(dropped, 0);
    ASSERT_LT(dropped, kCount);

    ASSERT_TRUE(inbox.WaitFor(kCount - dropped, 20000));
    const std::vector<std::string> got = inbox.Datagrams();
    ASSERT_EQ(got.size(), size_t(kCount - dropped));
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], Numbered(0, int(i), kSize)) << i;
}

// The number a line of stderr gives after `prefix`, or -1 without one.
long CountAfter(const std::string& err, const std::string& prefix) {
    const size_t at = err.find(prefix);
    return at == std::string::npos ? -1 : std::stol(err.substr(at + prefix.size()));
}

// What is held back is bounded: beyond kBacklogBytes datagrams are dropped,
// stderr says so once, and every datagram is accounted for: arrived,
// dropped at the bound, or dropped at the close.
TEST_F(SenderBacklog, ABacklogBeyondItsBoundDropsAndSaysSo) {
    if (!Throttled()) GTEST_SKIP() << NotThrottled();
    // 15 MB in datagrams of 60,000 bytes: far more than the bound and than
    // the throttled loopback passes meanwhile.
    constexpr size_t kSize = 60000;
    constexpr int kCount = 250;
    static_assert(kSize * kCount > ua::sockudp::sender::kBacklogBytes + (4 << 20));
    testing::internal::CaptureStderr();
    {
        ua::sockudp::sender s(io.context);
        for (int i = 0; i < kCount; ++i) s.send(Numbered(0, i, kSize), To());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string full = "UDP send backlog full (";
    const size_t at = err.find(full);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(full, at + 1), std::string::npos) << "said more than once: " << err;
    EXPECT_NE(err.find("bytes held back): datagrams are dropped until it drains\n"),
              std::string::npos)
        << err;
    const long atBound = CountAfter(err, "UDP send backlog: ");
    const long atClose = CountAfter(err, "UDP sender closed: ");
    ASSERT_GT(atBound, 0) << err;
    ASSERT_GT(atClose, 0) << err;
    ASSERT_LT(atBound + atClose, kCount) << err;

    const size_t sent = size_t(kCount - atBound - atClose);
    ASSERT_TRUE(inbox.WaitFor(sent, 20000)) << inbox.Datagrams().size() << " of " << sent;
    const std::vector<std::string> got = inbox.Datagrams();
    EXPECT_EQ(got.size(), sent) << err;
    // What went out is in order: the first ones, then those that found room
    // after the bound was reached.
    for (size_t i = 1; i < got.size(); ++i) {
        ASSERT_LT(std::stoi(got[i - 1].substr(2)), std::stoi(got[i].substr(2))) << i;
    }
}

// With no I/O thread running (the controller stops it before its jobs
// end), what is held back goes out with the sends that follow it, first.
TEST_F(SenderBacklog, LaterSendsCarryTheBacklogWithoutAnIoThread) {
    if (!Throttled()) GTEST_SKIP() << NotThrottled();
    auto idle = std::make_shared<asio::io_context>();  // never run
    ua::sockudp::sender s(idle);
    // 1.2 MB: most of it held back.
    constexpr size_t kSize = 60000;
    constexpr int kCount = 20;
    for (int i = 0; i < kCount; ++i) s.send(Numbered(0, i, kSize), To());
    // Small sends until the backlog has gone out; bounded.
    int pokes = 0;
    const auto deadline = SteadyNow() + std::chrono::seconds(20);
    while (!inbox.WaitFor(kCount, 50) && SteadyNow() < deadline)
        s.send(Numbered(1, pokes++, 10), To());
    const std::vector<std::string> got = inbox.Datagrams();
    ASSERT_GE(got.size(), size_t{kCount}) << "the backlog did not go out with later sends";
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], Numbered(0, i, kSize)) << i;
    EXPECT_GT(pokes, 0);
}

TEST(IoThread, RunsUntilStopThenCallsOnExit) {
    auto context = std::make_shared<asio::io_context>();
    std::atomic<bool> exited{false};
    {
        ua::sockudp::io_thread thread(context);
        thread.start([&] { exited = true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(exited);  // no work yet, but it keeps running
        thread.stop();
        EXPECT_TRUE(exited);
        thread.stop();  // idempotent
    }
}

}  // namespace
