// The simulated suite peers, as ZOR's end-to-end tests will use them: each
// is started like the real program, and its journal and exit are checked.
// Runs in its own network namespace (fixed ports).
#include <PeerSupport.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ChildProcess.h"
#include "TempFolder.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

// A started peer, killed if the test leaves it running.
class Peer : public test_support::ChildProcess {
  public:
    // The image is taken from ZOR_SUITE_DIR, so each case names only the program's file; the
    // working folder is the test's own folder, which is where every test here expects the peer's
    // journal to appear.
    Peer(const std::string& image, std::vector<std::string> args, const fs::path& cwd)
        : ChildProcess(std::string(ZOR_SUITE_DIR) + "/" + image, std::move(args), cwd) {}
};

// Polls every 5 ms until the file exists or `ms` have passed. The tests wait for the journal
// before sending anything, so that datagrams reach a peer that has already got as far as writing
// it.
bool WaitForFile(const fs::path& path, int ms = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The journal's lines split into stamps and texts.
struct JournalLines {
    std::vector<double> stamps;
    std::vector<std::string> texts;
};
// Each line is "stamp text". The stamp is read with std::stod from the part before the first
// blank, so a line that does not start with a number throws std::invalid_argument. For example,
// "12.5 hi" gives stamp 12.5 and text "hi".
JournalLines ReadJournal(const fs::path& path) {
    JournalLines j;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t blank = line.find(' ');
        j.stamps.push_back(std::stod(line.substr(0, blank)));
        // A line with no blank yields an empty text, and the whole line is read as the stamp.
        j.texts.push_back(blank == std::string::npos ? "" : line.substr(blank + 1));
    }
    return j;
}

// Uses a fresh, unbound socket for each datagram, so it goes out from an ephemeral port. UDP gives
// no error back when nothing listens on `port`, so only the journal shows whether the datagram
// arrived.
void Send(const std::string& bytes, uint16_t port) {
    asio::io_context context;
    udp::socket socket(context, udp::v4());
    socket.send_to(asio::buffer(bytes), udp::endpoint(asio::ip::address_v4::loopback(), port));
}

class Peers : public testing::Test {
  protected:
    void SetUp() override {
        // The name carries the process id and the test's name, so concurrent runs and the tests of
        // one run never share a folder. A folder left behind by an earlier run with the same id is
        // cleared first, and a folder that cannot be cleared stops the test.
        m_dir = fs::temp_directory_path() /
                ("zor-peers-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(test_support::RemoveTree(m_dir)) << m_dir;
        fs::create_directories(m_dir);
    }
    // Under Wine a peer's working folder and journal stay held for a moment
    // after its end has been seen: the removal is tried again, bounded.
    void TearDown() override { EXPECT_TRUE(test_support::RemoveTree(m_dir)) << m_dir; }
    fs::path m_dir;
};

TEST_F(Peers, EachUdpImageFindsItsPortJournalsAndEndsOnSentence24) {
    struct Case {
        std::string image;
        std::vector<std::string> args;  // as the real program is started
        uint16_t port;
    } cases[] = {
        {"PELMainApp.exe", {}, 4002},
        {"drzdist.exe", {"-sounder", "3_17", "--port", "7001", "--journal", "drz.log"}, 7001},
        {"XDRZ.exe", {"--port", "7002", "unknown", "words"}, 7002},
        {"Kestlog.exe", {"-name", "RTCMLOGGER", "-x", "1"}, 5081},
        {"Morvlog.exe", {"-name", "IMULOGGER"}, 5083},
        {"VMBLogger.exe", {"-name", "VMBLOGGER", "-debug", "31"}, 5093},
        {"Tandlog.exe", {"-name", "SPOLOGGER"}, 5094},
        {"RStoUDP.exe", {"-com", "COM3,9600", "-udpout", "5900", "-confsock", "6001"}, 6001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        // drzdist is the only case started with --journal, so its journal is "drz.log". Every
        // other journal is named image, port and ".journal", for example
        // "Kestlog.exe.5081.journal".
        const fs::path journal =
            m_dir / (c.image == "drzdist.exe"
                         ? std::string("drz.log")
                         : c.image + "." + std::to_string(c.port) + ".journal");
        Peer peer(c.image, c.args, m_dir);
        ASSERT_TRUE(peer.Started()) << peer.Error();
        ASSERT_TRUE(WaitForFile(journal)) << journal;

        // The length 6 is given explicitly because the datagram holds a NUL, which a plain C
        // string would cut off. It tests that the journal escapes control bytes, backslashes and
        // tabs.
        Send(std::string("hi\0\x01\\\t", 6), c.port);
        // This is the quit sentence without its line end, so the peer only journals it. Only the
        // third datagram ends the peer, which must then exit with 0.
        Send("$ZQPEL,24,", c.port);  // not the quit sentence: no terminator
        Send("$ZQPEL,24,\n\r", c.port);
        EXPECT_EQ(peer.WaitExit(5000), 0);

        const JournalLines j = ReadJournal(journal);
        // The journal writes every byte that is not printable as an escape: the NUL becomes \x00
        // and the terminator becomes \n\r. These are the C++ literals of those escaped texts.
        const std::vector<std::string> expected = {"hi\\x00\\x01\\\\\\t", "$ZQPEL,24,",
                                                   "$ZQPEL,24,\\n\\r"};
        EXPECT_EQ(j.texts, expected);
        EXPECT_TRUE(std::is_sorted(j.stamps.begin(), j.stamps.end()));
    }
}

TEST_F(Peers, AnswersAConfiguredDatagram) {
    asio::io_context context;
    // Binding to port 0 gives the inbox a free port, which is passed to the peer through
    // --answer-to.
    udp::socket inbox(context, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    // The trailing '*' makes "$ZQPEL,100*" match the sentence sent below. "ping" is matched whole,
    // so "pin" draws no answer. Answers are given escaped and are sent unescaped.
    Peer peer(
        "drzdist.exe",
        {"--port", "7003", "--journal", "j", "--answer", "$ZQPEL,100*", "$ZQPEL,101,\\n\\r",
         "--answer", "ping", "pong", "--answer-to", std::to_string(inbox.local_endpoint().port())},
        m_dir);
    ASSERT_TRUE(WaitForFile(m_dir / "j"));
    Send("pin", 7003);  // no match: no answer
    Send("$ZQPEL,100,\n\r", 7003);
    Send("ping", 7003);
    char buffer[64];
    // The first datagram received must be the 101 sentence, which shows that "pin", sent before
    // it, drew no answer.
    size_t n = inbox.receive(asio::buffer(buffer));
    EXPECT_EQ(std::string(buffer, n), "$ZQPEL,101,\n\r");
    n = inbox.receive(asio::buffer(buffer));
    EXPECT_EQ(std::string(buffer, n), "pong");
    Send("$ZQPEL,24,\n\r", 7003);
    EXPECT_EQ(peer.WaitExit(5000), 0);
}

TEST_F(Peers, WatchdogJournalsHeartbeatsAndStays) {
    Peer watchdog("Watchdog.exe", {}, m_dir);
    // The Watchdog is started without arguments, yet journals on port 33455.
    const fs::path journal = m_dir / "Watchdog.exe.33455.journal";
    ASSERT_TRUE(WaitForFile(journal));
    Send("$VMWDG,1,12345,20,ZOR,zor~-debug~31,1,Running*aa\n", 33455);
    Send("$ZQPEL,24,\n\r", 33455);
    // Unlike the UDP peers, the Watchdog does not end on the quit sentence. WaitExit returns -1
    // when the peer is still running after 300 ms.
    EXPECT_EQ(watchdog.WaitExit(300), -1);  // still running
    const std::vector<std::string> expected = {
        "$VMWDG,1,12345,20,ZOR,zor~-debug~31,1,Running*aa\\n", "$ZQPEL,24,\\n\\r"};
    EXPECT_EQ(ReadJournal(journal).texts, expected);
}

TEST_F(Peers, UdpPeerWithoutPortOrWithABusyPortFails) {
    Peer noPort("drzdist.exe", {"-whatever"}, m_dir);
    // A missing port and a port that is already bound both end the peer with status 2.
    EXPECT_EQ(noPort.WaitExit(5000), 2);
    asio::io_context context;
    // The port is taken on every address before XDRZ starts, so its bind must fail.
    udp::socket busy(context, udp::endpoint(udp::v4(), 7004));
    Peer clash("XDRZ.exe", {"--port", "7004"}, m_dir);
    EXPECT_EQ(clash.WaitExit(5000), 2);
}

// One HTTP GET; returns the status code (0 when no answer).
int Get(const std::string& target) {
    namespace http = boost::beast::http;
    // Connects to port 9091, the port in Tessera's journal name. A failed connect, write or read
    // gives 0. The request is HTTP/1.1, the version number 11, which requires the Host field.
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect({asio::ip::address_v4::loopback(), 9091}, error);
    if (error) return 0;
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(socket, request, error);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response, error);
    return error ? 0 : static_cast<int>(response.result_int());
}

TEST_F(Peers, GridServerAnswersShutdownWith200AndEnds) {
    Peer grid("Tessera.exe", {}, m_dir);
    const fs::path journal = m_dir / "Tessera.exe.9091.journal";
    ASSERT_TRUE(WaitForFile(journal));
    // An unknown target gets 404, and the server keeps running, as the -1 from WaitExit shows.
    EXPECT_EQ(Get("/v1/pelgridengine/api/service/status"), 404);
    EXPECT_EQ(grid.WaitExit(100), -1);
    EXPECT_EQ(Get("/v1/pelgridengine/api/service/shutdown"), 200);
    EXPECT_EQ(grid.WaitExit(5000), 0);
    // Only the method and the target of each request are journalled.
    const std::vector<std::string> expected = {"GET /v1/pelgridengine/api/service/status",
                                               "GET /v1/pelgridengine/api/service/shutdown"};
    EXPECT_EQ(ReadJournal(journal).texts, expected);
}

TEST(PeerSupport, EscapeAndUnescapeAreInverse) {
    // The length 17 is given because the string holds a NUL. Escape turns bytes 0x7f and 0xff into
    // \x escapes, as well as the control bytes.
    const std::string bytes("$ZQPEL,24,\n\r\t\\\0\x7f\xff", 17);
    EXPECT_EQ(peer::Escape(bytes), "$ZQPEL,24,\\n\\r\\t\\\\\\x00\\x7f\\xff");
    EXPECT_EQ(peer::Unescape(peer::Escape(bytes)), bytes);
    // A \x escape with only one hex digit is passed through unchanged rather than rejected.
    EXPECT_EQ(peer::Unescape("a\\x4"), "a\\x4");  // cut escape stays as is
    // ParsePort accepts only digits up to 65535 and gives 0 for anything else.
    EXPECT_EQ(peer::ParsePort("65535"), 65535);
    EXPECT_EQ(peer::ParsePort("65536"), 0);
    EXPECT_EQ(peer::ParsePort("12a"), 0);
}

}  // namespace
