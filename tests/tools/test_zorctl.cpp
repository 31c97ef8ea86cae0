// zorctl as the operator runs it: the real binary as a child process, real
// UDP on loopback standing in for ZOR's command port and the GUI's port, and
// the demo suite database behind the real data source for `status`. Runs in
// its own network namespace (fixed ports 4001 and 4002); under Wine too.
#include <SuiteDb.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TempFolder.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using testing::HasSubstr;

// The whole of a file as text (line ends as the platform writes text).
std::string ReadText(const fs::path& path) {
    // Reads in text mode, so on Windows CR LF reads as '\n'. A file that does not exist yet gives
    // an empty string, because nothing can be read through a stream that failed to open.
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// zorctl started with its output in files of a folder of its own; killed if
// the test leaves it running.
class Zorctl {
  public:
    // ZORCTL_BINARY runs in the private folder with its stdout in out.txt and its stderr in
    // err.txt. The initializer can use m_folder.Path() because m_folder is declared before
    // m_child.
    explicit Zorctl(const std::vector<std::string>& args)
        : m_child(ZORCTL_BINARY, args, m_folder.Path(),
                  {m_folder.Path() / "out.txt", m_folder.Path() / "err.txt"}) {}

    bool Started() const { return m_child.Started(); }
    const std::string& Error() const { return m_child.Error(); }
    int Id() const { return m_child.Id(); }
    bool WaitEnded(int ms) { return m_child.WaitEnded(ms); }
#ifndef _WIN32
    void Signal(int number) {
        // The check on Id() matters: kill with 0 or -1 would signal the process group or every
        // process the test may signal, so no signal is sent when the start failed.
        if (m_child.Id() > 0) ::kill(m_child.Id(), number);
    }
#endif

    // Reads output until `done` holds or `ms` pass; true when it held.
    bool ReadUntil(const std::function<bool()>& done, int ms) {
        // Checks `done` at least once even when `ms` is 0. Each round reloads both files, so
        // `done` sees the latest Out() and Err().
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Read();
            if (done()) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The exit status once it has ended (128 + the signal for a killed
    // process on Linux), with all its output read; -1 if it still runs
    // after `ms`.
    int Finish(int ms) {
        // The files are read after the wait, so the returned output is complete once the process
        // has ended.
        const int status = m_child.WaitExit(ms);
        Read();
        return status;
    }

    const std::string& Out() const {
        return m_out;
    }
    const std::string& Err() const {
        return m_err;
    }

  private:
    // The whole content is replaced, not appended, so repeated reads never duplicate output.
    void Read() {
        m_out = ReadText(m_folder.Path() / "out.txt");
        m_err = ReadText(m_folder.Path() / "err.txt");
    }

    test_support::TempFolder m_folder{"zor-zorctl"};  // first: outlives the child
    test_support::ChildProcess m_child;
    std::string m_out, m_err;
};

struct Result {
    int status;
    std::string out, err;
};

// Uses EXPECT rather than ASSERT, so a failed start still returns a Result. Its status is -1 when
// zorctl runs longer than `ms`.
Result RunZorctl(const std::vector<std::string>& args, int ms = 10000) {
    Zorctl z(args);
    EXPECT_TRUE(z.Started()) << z.Error();
    const int status = z.Finish(ms);
    return {status, z.Out(), z.Err()};
}

// A UDP socket on 127.0.0.1:port.
class Udp {
  public:
    // A failed bind is recorded, not thrown, so tests can ASSERT on Bound(). Port 0 binds a free
    // port; such sockets serve only as senders.
    explicit Udp(uint16_t port) : m_socket(m_context, udp::v4()) {
        boost::system::error_code error;
        m_socket.bind(udp::endpoint(asio::ip::address_v4::loopback(), port), error);
        m_bound = !error;
    }
    bool Bound() const { return m_bound; }

    // The next datagram, or nothing within `ms`.
    std::optional<std::string> Next(int ms = 5000) {
        std::optional<std::string> got;
        // 65536 bytes hold any UDP datagram.
        std::array<char, 65536> buffer;
        udp::endpoint from;
        // The handler captures `got`, `buffer` and `from`, which are locals, by reference. So it
        // must have run before Next returns.
        m_socket.async_receive_from(asio::buffer(buffer), from,
                                    [&](const boost::system::error_code& error, size_t n) {
                                        if (!error) got = std::string(buffer.data(), n);
                                    });
        // restart is needed because an earlier run or run_for leaves the context stopped, and a
        // stopped context runs nothing.
        m_context.restart();
        m_context.run_for(std::chrono::milliseconds(ms));
        // On a timeout the pending receive is cancelled, and run() lets its handler complete with
        // an error. Without this, a later datagram could be written into this call's dead locals.
        if (!got) {
            m_socket.cancel();
            m_context.restart();
            m_context.run();
        }
        return got;
    }

    void SendTo(const std::string& bytes, uint16_t port) {
        m_socket.send_to(asio::buffer(bytes),
                         udp::endpoint(asio::ip::address_v4::loopback(), port));
    }

  private:
    asio::io_context m_context;
    udp::socket m_socket;
    bool m_bound = false;
};

// ---- sentences ----------------------------------------------------------

TEST(Zorctl, EachCommandSendsItsSentenceToZorsCommandPort) {
    Udp zor(4001);
    ASSERT_TRUE(zor.Bound());
    struct Case {
        std::vector<std::string> args;
        std::string bytes;
    } cases[] = {
        {{"start-list", "1302_221", "1602_60"}, "$ZQPEL,13,1302_221:1602_60\n\r"},
        {{"start-list", "1302_221;EM 302"}, "$ZQPEL,13,1302_221;EM 302\n\r"},
        {{"start-list", "01302_0221"}, "$ZQPEL,13,1302_221\n\r"},
        {{"log-start", "1302_221", "12"}, "$ZQPEL,20,1302_221:12,0\n\r"},
        {{"log-start", "--label", "1302_221", "12"}, "$ZQPEL,20,1302_221:12,1\n\r"},
        {{"log-stop", "1602_60", "0007", "--label"}, "$ZQPEL,21,1602_60:0007,1\n\r"},
        {{"log-stop", "0_65535", "123456789"}, "$ZQPEL,21,0_65535:123456789,0\n\r"},
        {{"stop-ping", "1302_221"}, "$ZQPEL,22,1302_221:0\n\r"},
        {{"stop-ping", "1302_221", "--label"}, "$ZQPEL,22,1302_221:1\n\r"},
        {{"survey-change", "1602_60"}, "$ZQPEL,5,1602_60,\n\r"},
        {{"restart-tide"}, "$ZQPEL,71,\n\r"},
        {{"restart-keel"}, "$ZQPEL,72,\n\r"},
        {{"terminate-handlers"}, "$ZQPEL,702,\n\r"},
        {{"shutdown"}, "$ZQPEL,24,\n\r"},
        {{"send", "$ZQPEL,60,1302_221,a\\tb\\\\c\\x00\\xfF\\n\\r"},
         std::string("$ZQPEL,60,1302_221,a\tb\\c\0\xff\n\r", 28)},
        {{"send", "--", "-starts with a dash"}, "-starts with a dash"},
        {{"--to", "127.0.0.1:4001", "shutdown"}, "$ZQPEL,24,\n\r"},
        {{"shutdown", "--to", "localhost:4001"}, "$ZQPEL,24,\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = RunZorctl(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The comparison of the optional with a string fails on a timeout, because an empty
        // optional never equals a string.
        EXPECT_EQ(zor.Next(), c.bytes);
    }
}

TEST(Zorctl, ToSendsElsewhere) {
    Udp other(4011);
    ASSERT_TRUE(other.Bound());
    // --to sends to any port, here 4011, instead of ZOR's 4001.
    EXPECT_EQ(RunZorctl({"restart-tide", "--to", "127.0.0.1:4011"}).status, 0);
    EXPECT_EQ(other.Next(), "$ZQPEL,71,\n\r");
}

TEST(Zorctl, UsageErrorsExitWith2AndSendNothing) {
    Udp zor(4001);
    ASSERT_TRUE(zor.Bound());
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{}, "Usage"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"log-start", "1302-221", "1"}, "bad sounder key '1302-221'"},
        {{"log-start", "65536_1", "1"}, "bad sounder key"},
        {{"log-stop", "1_65536", "1"}, "bad sounder key"},
        {{"stop-ping", "1302_"}, "bad sounder key"},
        {{"stop-ping", "_221"}, "bad sounder key"},
        {{"survey-change", "1302_221x"}, "bad sounder key"},
        {{"survey-change", "+1302_221"}, "bad sounder key"},
        {{"survey-change", "99999999999999999999_1"}, "bad sounder key"},
        {{"start-list", "1302_221", "1602"}, "bad sounder key '1602'"},
        {{"start-list", "1302_221;a:b"}, "bad start-list item"},
        {{"start-list"}, "missing arguments"},
        {{"log-start", "1302_221", "12a"}, "bad file counter '12a'"},
        {{"log-start", "1302_221", "1234567890"}, "bad file counter"},
        {{"log-start", "1302_221"}, "missing arguments"},
        {{"survey-change", "1302_221", "1602_60"}, "too many arguments"},
        {{"shutdown", "now"}, "too many arguments"},
        {{"shutdown", "--label"}, "unknown option '--label'"},
        {{"send", "a\\q"}, "bad escape"},
        {{"send", "a\\x4"}, "bad escape"},
        {{"send", ""}, "nothing to send"},
        {{"--to", "127.0.0.1", "shutdown"}, "bad destination"},
        {{"--to", "127.0.0.1:0", "shutdown"}, "bad destination"},
        {{"shutdown", "--to"}, "--to needs HOST:PORT"},
        {{"watch", "--port", "70000"}, "bad value for --port"},
        {{"alive", "--timeout", "soon"}, "bad value for --timeout"},
        {{"watch", "--count"}, "--count needs a value"},
        {{"ports", "1302"}, "bad sounder key '1302'"},
        {{"ports"}, "missing arguments"},
        {{"running", "12x"}, "bad process id '12x'"},
        {{"running", "0"}, "bad process id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = RunZorctl(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr(c.says));
    }
    // Had any of them sent something, it would arrive before this.
    ASSERT_EQ(RunZorctl({"send", "marker"}).status, 0);
    EXPECT_EQ(zor.Next(), "marker");
}

TEST(Zorctl, EveryCommandHasHelp) {
    // The overview must list each command as "  name " on a line of its own output.
    const Result overview = RunZorctl({"--help"});
    EXPECT_EQ(overview.status, 0);
    const char* commands[] = {"start-list",   "log-start",     "log-stop",
                              "stop-ping",    "survey-change", "restart-tide",
                              "restart-keel", "alive",         "terminate-handlers",
                              "shutdown",     "send",          "watch",
                              "status",       "ports",         "running"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        EXPECT_THAT(overview.out, HasSubstr(std::string("  ") + command + " "));
        // Each command's usage can be reached three ways. The third shows that -h wins even over
        // an argument that would be a usage error.
        for (const auto& args : {std::vector<std::string>{command, "--help"},
                                 std::vector<std::string>{"help", command},
                                 std::vector<std::string>{command, "bad_key", "-h"}}) {
            const Result r = RunZorctl(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_THAT(r.out, HasSubstr(std::string("Usage: zorctl [--to HOST:PORT] ") + command));
        }
    }
}

// ---- what scripts ask ------------------------------------------------------

TEST(Zorctl, PortsOfASounderByThePortRule) {
    struct Case {
        const char* key;
        const char* out;
    };
    // Each key gives three consecutive ports in the order drz, xdrz, handler. The last case shows
    // the sum wrapping at 65536.
    const Case cases[] = {
        {"1302_221", "drz 23242\nxdrz 23243\nhandler 23244\n"},
        {"1602_60", "drz 12061\nxdrz 12062\nhandler 12063\n"},
        {"1605_7", "drz 14008\nxdrz 14009\nhandler 14010\n"},
        {"1604_0", "drz 15001\nxdrz 15002\nhandler 15003\n"},
        {"0_65535", "drz 10000\nxdrz 10001\nhandler 10002\n"},  // modulo 65536
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const Result r = RunZorctl({"ports", c.key});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

// An ended process whose id is still taken (a zombie on Linux, a process
// with a handle still open on Windows) no longer runs.
TEST(Zorctl, RunningIsFalseForAZombieAndAProcessThatIsGone) {
    // The test's own process id is running, so the status is 0.
    EXPECT_EQ(RunZorctl({"running", std::to_string(::getpid())}).status, 0);
    Zorctl ended({"ports", "1302_221"});
    ASSERT_TRUE(ended.Started()) << ended.Error();
    const int id = ended.Id();
    // Between WaitEnded and Finish the child has ended but has not yet been collected, which is
    // the zombie case. After Finish has collected it, the id is free, which is the gone case. Both
    // give status 1.
    ASSERT_TRUE(ended.WaitEnded(10000));
    EXPECT_EQ(RunZorctl({"running", std::to_string(id)}).status, 1);
    ASSERT_EQ(ended.Finish(5000), 0);
    EXPECT_EQ(RunZorctl({"running", std::to_string(id)}).status, 1);
}

// ---- alive ----------------------------------------------------------------

// Stands in for ZOR's command port: sends other traffic for the GUI to the
// GUI's port after the alive query, and then (if it answers) the answer, as
// ZOR does.
class AliveResponder {
  public:
    // Owns ZOR's command port 4001. The thread wakes every 200 ms when nothing arrives, and ends
    // only on the stop marker. m_received is written only by the thread and read only after join,
    // so it needs no lock.
    explicit AliveResponder(bool answers) : m_zor(4001) {
        m_thread = std::thread([this, answers] {
            for (;;) {
                const auto datagram = m_zor.Next(200);
                if (!datagram) continue;
                m_received.push_back(*datagram);
                if (*datagram == "$ZQPEL,stop") return;
                if (*datagram != "$ZQPEL,100,\n\r") continue;
                // What ZOR relays to the GUI meanwhile is no answer.
                m_zor.SendTo("$ZQPEL,32\n\r", 4002);
                m_zor.SendTo("$ZQPEL,1010,\n\r", 4002);
                if (answers) m_zor.SendTo("$ZQPEL,101,\n\r", 4002);
            }
        });
    }
    // Joins before the members go away, so the thread never uses a destroyed socket.
    ~AliveResponder() { Stop(); }
    // What it received (the stop marker included).
    std::vector<std::string> Stop() {
        if (m_thread.joinable()) {
            // Sent from a free port to 4001; the thread records the marker and returns.
            Udp(0).SendTo("$ZQPEL,stop", 4001);
            m_thread.join();
        }
        return m_received;
    }
    bool Bound() const { return m_zor.Bound(); }

  private:
    Udp m_zor;
    std::thread m_thread;
    std::vector<std::string> m_received;
};

TEST(Zorctl, AliveSucceedsWhenZorAnswers) {
    AliveResponder zor(true);
    ASSERT_TRUE(zor.Bound());
    const Result r = RunZorctl({"alive"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("ZOR is alive"));
    // zorctl sends its query exactly once; the marker is the only other datagram.
    EXPECT_EQ(zor.Stop(), (std::vector<std::string>{"$ZQPEL,100,\n\r", "$ZQPEL,stop"}));
}

TEST(Zorctl, AliveFailsWithinASecondWithoutAnAnswer) {
    AliveResponder zor(false);
    ASSERT_TRUE(zor.Bound());
    const auto start = Clock::now();
    const Result r = RunZorctl({"alive"});
    const auto took = Clock::now() - start;
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("no answer from ZOR at 127.0.0.1:4001 within 1000 ms"));
    // The 1000 ms wait is a lower bound. Three seconds leaves room for starting the process.
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_EQ(zor.Stop().front(), "$ZQPEL,100,\n\r");
}

TEST(Zorctl, AliveAndWatchFailClearlyWhenTheGuiPortIsTaken) {
    // Holding 4002 first makes the bind of both commands fail with status 1.
    Udp gui(4002);
    ASSERT_TRUE(gui.Bound());
    for (const char* command : {"alive", "watch"}) {
        SCOPED_TRACE(command);
        const Result r = RunZorctl({command});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("cannot bind 127.0.0.1:4002"));
        EXPECT_THAT(r.err, HasSubstr("is the GUI"));
    }
}

TEST(Zorctl, AnUnresolvableDestinationExitsWith1) {
    // The reserved .invalid name never resolves, so the failure comes from resolving and not from
    // sending.
    const Result r = RunZorctl({"--to", "no.such.host.invalid:4001", "shutdown"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("cannot resolve no.such.host.invalid"));
}

// ---- watch ------------------------------------------------------------------

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long DaysFromCivil(int year, int month, int day) {
    // Counting from March puts February, with its leap day, at the end of the year, so January and
    // February count toward the year before. Eras of 400 years hold 146097 days each. The final
    // 719468 shifts the count so that the epoch is day 0.
    year -= month <= 2;
    // Subtracting 399 first makes the division round down for negative years instead of toward
    // zero.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<long long>(era) * 146097 + dayOfEra - 719468;
}

// Seconds between a stamp "YYYY-MM-DDTHH:MM:SS.mmmZ", read as UTC, and now;
// a large value for anything else.
double StampAge(const std::string& stamp) {
    const char* shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    // 1e9 is returned for any stamp of the wrong shape, so the caller's "under 60 seconds" check
    // fails for it. std::stoi below only ever sees digits.
    if (stamp.size() != std::strlen(shape)) return 1e9;
    for (size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        if (shape[i] == 'd' ? !digit : stamp[i] != shape[i]) return 1e9;
    }
    const long long days =
        DaysFromCivil(std::stoi(stamp.substr(0, 4)), std::stoi(stamp.substr(5, 2)),
                      std::stoi(stamp.substr(8, 2)));
    // Hours are at offset 11, minutes at 14 and seconds at 17; the milliseconds are ignored.
    const long long seconds = days * 86400 + std::stoi(stamp.substr(11, 2)) * 3600 +
                              std::stoi(stamp.substr(14, 2)) * 60 + std::stoi(stamp.substr(17, 2));
    // Positive when the stamp lies in the past. std::time counts seconds since the epoch in UTC,
    // as the stamp's count does.
    return std::difftime(std::time(nullptr), static_cast<std::time_t>(seconds));
}

// Checks that each line of a watch's output is a fresh UTC stamp, one blank
// and the escaped datagram, in this order.
void ExpectWatched(const std::string& output, const std::vector<std::string>& texts) {
    std::istringstream out(output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    // A surplus or a missing line shows here. The loop below still checks the lines both have.
    EXPECT_EQ(lines.size(), texts.size()) << output;
    for (size_t i = 0; i < std::min(lines.size(), texts.size()); ++i) {
        const std::string& got = lines[i];
        // Within 60 seconds either way of now, which allows for a small clock difference without
        // letting a stamp in local time pass in a zone with an offset.
        EXPECT_LT(std::abs(StampAge(got.substr(0, 24))), 60) << got;
        // The min calls keep substr from throwing on a short line, so such a line fails the
        // comparison instead.
        EXPECT_EQ(got.substr(std::min<size_t>(got.size(), 24), 1), " ") << got;
        EXPECT_EQ(got.substr(std::min<size_t>(got.size(), 25)), texts[i]) << got;
    }
}

#ifdef _WIN32
BOOL WINAPI IgnoreCtrlC(DWORD event) {
    // TRUE marks Ctrl-C as handled, so the test survives the event it sends. Other events go on to
    // the next handler.
    return event == CTRL_C_EVENT ? TRUE : FALSE;
}

// Ctrl-C at the console of the child `id`, its own (it was started without
// a window): the test joins that console for the moment and ignores the
// event itself (by a handler: the plain ignore flag would pass to the
// children it starts later).
bool CtrlC(int id) {
    // The handler is installed once per process. The test leaves its own console, if it has one,
    // because a process can be attached to only one console.
    static const bool ignoring = ::SetConsoleCtrlHandler(IgnoreCtrlC, TRUE) != FALSE;
    ::FreeConsole();
    if (!ignoring || !::AttachConsole(static_cast<DWORD>(id))) return false;
    // Process group 0 sends the event to every process on the attached console: the child, and the
    // test, which ignores it.
    const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
    ::FreeConsole();
    return sent;
}
#endif

// Until stopped as the operator stops it: SIGTERM on Linux, Ctrl-C at its
// console on Windows, which has no SIGTERM.
TEST(Zorctl, WatchPrintsEachDatagramWithAUtcStampUntilStopped) {
    for (const auto& args :
         {std::vector<std::string>{"watch"}, std::vector<std::string>{"watch", "--port", "4012"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        // With no --port, watch listens on the GUI's port 4002.
        const uint16_t port = args.size() == 1 ? 4002 : 4012;
        Zorctl watch(args);
        ASSERT_TRUE(watch.Started()) << watch.Error();
        // Sends only after "listening on" has appeared, because datagrams sent before the bind
        // would be lost.
        ASSERT_TRUE(watch.ReadUntil(
            [&] { return watch.Err().find("listening on 127.0.0.1:") != std::string::npos; }, 5000))
            << watch.Err();
        Udp zor(0);
        zor.SendTo("$ZQPEL,101,\n\r", port);
        zor.SendTo(std::string("a\0\x7f\t\\", 5), port);
        // An empty datagram still gives a line: the stamp, the blank and an empty text.
        zor.SendTo("", port);
        auto lines = [&] { return std::count(watch.Out().begin(), watch.Out().end(), '\n'); };
        ASSERT_TRUE(watch.ReadUntil([&] { return lines() >= 3; }, 5000)) << watch.Out();
#ifdef _WIN32
        ASSERT_TRUE(CtrlC(watch.Id())) << ::GetLastError();
#else
        watch.Signal(SIGTERM);
#endif
        // Stopping by signal or by Ctrl-C counts as a normal end, with status 0.
        EXPECT_EQ(watch.Finish(5000), 0);
        ExpectWatched(watch.Out(), {"$ZQPEL,101,\\n\\r", "a\\x00\\x7f\\t\\\\", ""});
    }
}

TEST(Zorctl, WatchWithACountEndsByItself) {
    Zorctl watch({"watch", "--port", "4013", "--count", "2"});
    ASSERT_TRUE(
        watch.ReadUntil([&] { return watch.Err().find("listening") != std::string::npos; }, 5000));
    Udp zor(0);
    zor.SendTo("one", 4013);
    zor.SendTo("two", 4013);
    // With --count 2, watch ends by itself after the second datagram, with status 0.
    EXPECT_EQ(watch.Finish(5000), 0);
    ExpectWatched(watch.Out(), {"one", "two"});
}

// ---- status -----------------------------------------------------------------

// The id of a process that has ended and been collected.
int EndedProcessId() {
    Zorctl ended({"ports", "1302_221"});
    const int id = ended.Id();
    // Gives -1 when the child did not end with 0 in time, so the caller's ASSERT_GT stops the
    // test.
    return ended.Finish(10000) == 0 ? id : -1;
}

TEST(ZorctlStatus, ListsTheRegisteredProcessesAliveOrGone) {
    // The fixture points ODBCINI and ODBCSYSINI at its own files, so the zorctl started below
    // finds "ZPELDB" in the data source's default place.
    zortest::SuiteDb db({/*demo=*/true});
    const int gone = EndedProcessId();
    ASSERT_GT(gone, 0);
    db.Exec("DELETE FROM pid_list");
    // The doubled quote is the SQL escape for a single quote, so the name stored is it's, a tab,
    // and not. The id -1 is one no process has.
    db.Exec("INSERT INTO pid_list(pid, proc_name) VALUES (" + std::to_string(getpid()) +
            ", 'ZOR'), (" + std::to_string(gone) + ", 'DRZ_1302_221'), (-1, 'it''s\tnot')");
    const Result r = RunZorctl({"status"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream out(r.out);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(out, line);) {
        // The columns are split on whitespace. zorctl writes the tab as "\t", so the name stays
        // one word.
        std::istringstream words(line);
        rows.emplace_back(std::istream_iterator<std::string>(words),
                          std::istream_iterator<std::string>());
    }
    // Rows are sorted by name in byte order, which puts upper case before lower case; ZOR,
    // inserted first, comes second. Each row's state comes from whether its id is running.
    const std::vector<std::vector<std::string>> expected = {
        {"NAME", "PID", "STATE"},
        {"DRZ_1302_221", std::to_string(gone), "gone"},
        {"ZOR", std::to_string(getpid()), "alive"},
        {"it's\\tnot", "-1", "gone"},
    };
    EXPECT_EQ(rows, expected);
}

TEST(ZorctlStatus, AnEmptyListIsNoFailure) {
    zortest::SuiteDb db({/*demo=*/true});
    db.Exec("DELETE FROM pid_list");
    const Result r = RunZorctl({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    // An empty table gives this line and status 0.
    EXPECT_THAT(r.out, HasSubstr("(no process registered)"));
}

TEST(ZorctlStatus, AnUnreachableOrUnreadableDatabaseExitsWith1) {
    zortest::SuiteDb db({/*demo=*/true});
    // A data source that odbc.ini does not hold fails at login.
    const Result unknown = RunZorctl({"status", "--dsn", "NOSUCHDSN"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_THAT(unknown.err, HasSubstr("cannot log in to the data source \"NOSUCHDSN\""));
    db.Exec("DROP TABLE pid_list");
    const Result noTable = RunZorctl({"status"});
    EXPECT_EQ(noTable.status, 1);
    EXPECT_THAT(noTable.err, HasSubstr("cannot read the process-id list"));
    // The data source keeps NoCreat=1, so the driver does not create a new empty file. The login
    // fails, and the message names the default data source.
    db.RemoveDatabaseFile();
    const Result missing = RunZorctl({"status"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("\"ZPELDB\""));
}

}  // namespace
