// The source filter: whom it admits, how refusals are counted and reported
// (at most one line per source a minute, totals at the end), and a receiver
// under it: refused sources never reach the data callback, the bind address
// keeps the port off other addresses. Loopback sources are told apart by
// binding the sending socket to 127.0.0.2 (the whole 127.0.0.0/8 is local).
#include <Environment.h>
#include <IoThread.h>
#include <Receiver.h>
#include <SourceFilter.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using ua::sockudp::ipv4_range;
using ua::sockudp::source_filter;
using namespace std::chrono_literals;

// Packs four octets into a host-order address, first octet highest, as source_filter and
// ipv4_range expect.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// What the filter reported.
struct Reports {
    // The filter may report from the I/O thread while the test thread calls Take, so lines is
    // touched only under mutex.
    std::mutex mutex;
    std::vector<std::string> lines;
    // The function captures this, so the Reports must outlive every filter it is handed to.
    source_filter::report_function Function() {
        return [this](const std::string& text) {
            std::lock_guard<std::mutex> guard(mutex);
            lines.push_back(text);
        };
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(mutex);
        // exchange returns all lines so far and leaves lines empty, so each Take sees only reports
        // made since the previous one.
        return std::exchange(lines, {});
    }
};

TEST(SourceFilter, AdmitsExactlyTheListedAddressesAndNetworks) {
    const source_filter filter({ipv4_range::of(Ip(127, 0, 0, 1), 32),
                                ipv4_range::of(Ip(10, 1, 0, 0), 16),
                                ipv4_range::of(Ip(192, 168, 10, 20), 32)});
    struct Case {
        uint32_t address;
        bool admitted;
    };
    const Case cases[] = {
        {Ip(127, 0, 0, 1), true},     {Ip(127, 0, 0, 2), false},     {Ip(10, 1, 0, 0), true},
        {Ip(10, 1, 255, 255), true},  {Ip(10, 2, 0, 0), false},      {Ip(10, 0, 255, 255), false},
        {Ip(192, 168, 10, 20), true}, {Ip(192, 168, 10, 21), false}, {0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ua::sockudp::ipv4_text(c.address));
        EXPECT_EQ(filter.admits(c.address), c.admitted);
    }
    EXPECT_TRUE(source_filter({ipv4_range::of(Ip(1, 2, 3, 4), 0)}).admits(Ip(200, 1, 1, 1)));
    EXPECT_FALSE(source_filter({}).admits(Ip(127, 0, 0, 1)));
}

// Every refusal is counted, but a source is reported at most once per 60 s from its last report: a
// reports at 0 s, is quiet at 1 s and 59 s, reports its 4th at 60 s, is quiet at 119 s and reports
// its 6th at 180 s; b keeps its own time, reporting at 2 s, not at 61 s, and again at 62 s with 3.
TEST(SourceFilter, OneLinePerSourceAMinuteAndTotalsAtTheEnd) {
    source_filter filter({ipv4_range::of(Ip(127, 0, 0, 1), 32)});
    Reports reports;
    filter.set_report(reports.Function());
    // A fixed time point keeps the steps independent of the wall clock and of how fast the test
    // runs.
    const auto t0 = source_filter::clock::time_point{} + 1000h;
    const uint32_t a = Ip(127, 0, 0, 2), b = Ip(192, 168, 1, 7);

    // (source, seconds after t0, line expected?)
    struct Step {
        uint32_t source;
        int seconds;
        const char* line;
    };
    const Step steps[] = {
        {a, 0, "\n\tWarning: Datagrams refused from 127.0.0.2 (not in AllowedSources): 1 so far"},
        {a, 1, nullptr},
        {b, 2, "\n\tWarning: Datagrams refused from 192.168.1.7 (not in AllowedSources): 1 so far"},
        {a, 59, nullptr},
        {a, 60, "\n\tWarning: Datagrams refused from 127.0.0.2 (not in AllowedSources): 4 so far"},
        {b, 61, nullptr},
        {a, 119, nullptr},
        {b, 62,
         "\n\tWarning: Datagrams refused from 192.168.1.7 (not in AllowedSources): 3 so far"},
        {a, 180, "\n\tWarning: Datagrams refused from 127.0.0.2 (not in AllowedSources): 6 so far"},
    };
    // Steps run in call order, not time order: b at 62 s follows a at 119 s, so each source's own
    // timestamps decide its next line.
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.seconds) + " s");
        filter.refuse(s.source, t0 + std::chrono::seconds(s.seconds));
        const auto lines = reports.Take();
        if (s.line) {
            EXPECT_EQ(lines, std::vector<std::string>{s.line});
        } else {
            // lines.front() is streamed only on failure, when lines is not empty.
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
    }

    // report_totals gives one line per source with its count, then the sum, 6 + 3 = 9.
    filter.report_totals();
    EXPECT_EQ(reports.Take(),
              (std::vector<std::string>{"\n\tInfo: Datagrams refused from 127.0.0.2: 6",
                                        "\n\tInfo: Datagrams refused from 192.168.1.7: 3",
                                        "\n\tInfo: Datagrams refused in all: 9"}));
}

// pass refuses the unlisted source and counts it each time; 100,000 refusals within a minute give
// a single report line and one entry counting all of them.
TEST(SourceFilter, AFloodOfAHundredThousandGivesOneLine) {
    source_filter filter({ipv4_range::of(Ip(127, 0, 0, 1), 32)});
    Reports reports;
    filter.set_report(reports.Function());
    for (int i = 0; i < 100000; ++i) EXPECT_FALSE(filter.pass(Ip(127, 0, 0, 2)));
    EXPECT_TRUE(filter.pass(Ip(127, 0, 0, 1)));
    EXPECT_EQ(reports.Take().size(), 1u);
    const auto refused = filter.refused();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].count, 100000u);
}

// The filter keeps at most kTrackedSources entries by address; further sources share one entry
// marked others, so memory stays fixed however many sources arrive. With 100 sources beyond the
// table and two rounds, that entry holds 200, and all entries together still hold twice the
// sources.
TEST(SourceFilter, SourcesBeyondTheTableAreCountedTogetherInFixedMemory) {
    source_filter filter({});
    Reports reports;
    filter.set_report(reports.Function());
    const auto now = source_filter::clock::now();
    const uint32_t sources = source_filter::kTrackedSources + 100;
    // Every refusal shares one time point, so no source reports twice: the second round adds
    // counts but no lines.
    for (int round = 0; round < 2; ++round)
        for (uint32_t i = 0; i < sources; ++i) filter.refuse(Ip(10, 0, 0, 0) + i, now);

    // One line per tracked source, one for all the further ones together.
    const auto lines = reports.Take();
    EXPECT_EQ(lines.size(), source_filter::kTrackedSources + 1);
    // The shared entry reports once, at its first refusal with a count of 1; the further sources
    // after it fall within the same minute.
    EXPECT_EQ(lines.back(),
              "\n\tWarning: Datagrams refused from more than 256 sources (not in AllowedSources): "
              "1 so far from the further ones");
    const auto refused = filter.refused();
    ASSERT_EQ(refused.size(), source_filter::kTrackedSources + 1);
    uint64_t sum = 0;
    for (const auto& r : refused) sum += r.count;
    EXPECT_EQ(sum, 2u * sources);
    EXPECT_TRUE(refused.back().others);
    EXPECT_EQ(refused.back().count, 200u);

    filter.report_totals();
    const auto totals = reports.Take();
    // Totals give one line per tracked source, one for the further sources together and one for
    // all, hence kTrackedSources + 2.
    ASSERT_EQ(totals.size(), source_filter::kTrackedSources + 2);
    EXPECT_EQ(totals[totals.size() - 2], "\n\tInfo: Datagrams refused from further sources: 200");
    EXPECT_EQ(totals.back(), "\n\tInfo: Datagrams refused in all: " + std::to_string(2 * sources));
}

// A report function that throws must not escape pass nor undo the count: both datagrams are
// refused and both are counted.
TEST(SourceFilter, AFailingReportLeavesTheCountingIntact) {
    source_filter filter({});
    filter.set_report([](const std::string&) { throw std::runtime_error("trace gone"); });
    EXPECT_FALSE(filter.pass(Ip(127, 0, 0, 2)));
    EXPECT_FALSE(filter.pass(Ip(127, 0, 0, 2)));
    EXPECT_EQ(filter.refused().at(0).count, 2u);
}

// A receiver under listen rules, and what its data callback saw.
class Listening {
  public:
    // ioFirst: the I/O thread already runs when the receiver starts (as for
    // a handler's port); otherwise it starts after (the command port).
    explicit Listening(const ua::sockudp::listen_rules& rules, bool ioFirst = false) {
        // The callback runs on the I/O thread; it stores each datagram under m_mutex and wakes
        // SeenUpTo.
        m_receiver.set_data_callback([this](const char* bytes, size_t count) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_seen.emplace_back(bytes, count);
            m_cv.notify_all();
        });
        // ioFirst decides whether the receiver starts on a context already running or before it
        // runs; the rules must hold from the first datagram in both orders.
        if (ioFirst) m_io.start();
        m_receiver.start(0, rules);
        if (!ioFirst) m_io.start();
    }
    ~Listening() {
        m_receiver.stop();
        m_io.stop();
    }
    uint16_t Port() const { return m_receiver.local_port(); }
    // Waits for the datagram `text`; everything seen before it in order.
    std::vector<std::string> SeenUpTo(const std::string& text) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // After 5 s the wait gives up and returns what arrived, so a missing datagram fails the
        // comparison instead of hanging the test.
        m_cv.wait_for(lock, 5s, [&] {
            return std::find(m_seen.begin(), m_seen.end(), text) != m_seen.end();
        });
        return m_seen;
    }

  private:
    // m_context is declared before m_receiver and m_io, which take it when constructed, so it
    // exists before them.
    std::shared_ptr<asio::io_context> m_context = std::make_shared<asio::io_context>();
    ua::sockudp::receiver m_receiver{m_context};
    ua::sockudp::io_thread m_io{m_context};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_seen;
};

// Each call uses its own context and socket with a system-chosen source port; send_to blocks until
// the datagram is handed over, and the socket closes on return.
void SendFrom(const char* source, const char* to, uint16_t port, const std::string& bytes) {
    asio::io_context context;
    udp::socket socket(context, udp::endpoint(asio::ip::make_address_v4(source), 0));
    socket.send_to(asio::buffer(bytes), udp::endpoint(asio::ip::make_address_v4(to), port));
}

TEST(ReceiverUnderRules, RefusedSourcesNeverReachTheCallback) {
    if (platform::RunningUnderWine()) {
        GTEST_SKIP() << "Wine 8.0 hands the receiver the datagram sent from a socket bound to "
                        "127.0.0.2 with the source 127.0.0.1";
    }
    for (const bool ioFirst : {false, true}) {
        SCOPED_TRACE(ioFirst ? "I/O thread first" : "receiver first");
        ua::sockudp::listen_rules rules;
        rules.filter = std::make_shared<source_filter>(
            std::vector<ipv4_range>{ipv4_range::of(Ip(127, 0, 0, 1), 32)});
        Reports reports;
        rules.filter->set_report(reports.Function());
        Listening listening(rules, ioFirst);

        SendFrom("127.0.0.2", "127.0.0.1", listening.Port(), "from two");
        SendFrom("127.0.0.1", "127.0.0.1", listening.Port(), "from one");
        // Datagrams to one socket arrive in order: the refused one came
        // first and was counted before "from one" was handed over.
        EXPECT_EQ(listening.SeenUpTo("from one"), std::vector<std::string>{"from one"});
        // The refused source is kept as one entry with its address.
        ASSERT_EQ(rules.filter->refused().size(), 1u);
        EXPECT_EQ(rules.filter->refused()[0].address, Ip(127, 0, 0, 2));
        EXPECT_EQ(reports.Take(),
                  std::vector<std::string>{"\n\tWarning: Datagrams refused from 127.0.0.2 (not in "
                                           "AllowedSources): 1 so far"});
    }
}

// Default listen_rules have no filter, so both datagrams reach the callback, in the order they
// were sent.
TEST(ReceiverUnderRules, WithoutAFilterEverySourceIsHeard) {
    Listening listening({});
    SendFrom("127.0.0.2", "127.0.0.1", listening.Port(), "from two");
    SendFrom("127.0.0.1", "127.0.0.1", listening.Port(), "from one");
    EXPECT_EQ(listening.SeenUpTo("from one"), (std::vector<std::string>{"from two", "from one"}));
}

TEST(ReceiverUnderRules, TheBindAddressKeepsThePortOffOtherAddresses) {
    if (platform::RunningUnderWine()) {
        GTEST_SKIP() << "Wine 8.0 refuses a bind to 127.0.0.2 on a port bound on 127.0.0.1 "
                        "(WSAEADDRINUSE)";
    }
    ua::sockudp::listen_rules rules;
    rules.bind_address = Ip(127, 0, 0, 1);
    Listening listening(rules);
    // The same port on 127.0.0.2 is free for anyone else: nothing of ours
    // is bound there.
    asio::io_context context;
    udp::socket other(context,
                      udp::endpoint(asio::ip::make_address_v4("127.0.0.2"), listening.Port()));
    other.non_blocking(true);
    SendFrom("127.0.0.1", "127.0.0.2", listening.Port(), "to two");
    SendFrom("127.0.0.1", "127.0.0.1", listening.Port(), "to one");
    // "to two" went to the other socket, so the receiver sees only "to one".
    EXPECT_EQ(listening.SeenUpTo("to one"), std::vector<std::string>{"to one"});
}

}  // namespace
