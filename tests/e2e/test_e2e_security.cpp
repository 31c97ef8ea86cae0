// Who may command the real zor: zor.ini's AllowedSources and BindAddress on
// the command port and a handler's port. The loopback range gives distinct
// sources without a network: senders bind 127.0.0.2 or 127.0.0.1.
//
// "Not answered" is shown without waiting: a datagram refused (or never
// delivered) is followed by allowed ones on the same path, and the answers
// to those come after whatever the first would have caused.
#include <algorithm>
#include <boost/asio/ip/udp.hpp>
#include <fstream>

#include "E2eFixture.h"
#include "PortTable.h"

namespace {

using namespace e2e;
namespace asio = boost::asio;
using asio::ip::udp;

constexpr uint16_t kCommandPort = 4001;
constexpr uint16_t kHandlerPort = 23244;  // the handler of 1302_221
const std::string kAlive = "$ZQPEL,100,\n\r";
const std::string kAnswer = "$ZQPEL,101,\n\r";

void SendFrom(const char* source, const char* to, uint16_t port, const std::string& bytes) {
    asio::io_context context;
    udp::socket socket(context, udp::endpoint(asio::ip::make_address_v4(source), 0));
    socket.send_to(asio::buffer(bytes), udp::endpoint(asio::ip::make_address_v4(to), port));
}

std::string LogStart(int counter) {
    return "$ZQPEL,20,1302_221:" + std::to_string(counter) + ",0\n\r";
}

class Security : public ZorE2e {
  protected:
    void WriteSettings(const std::string& text) {
        std::ofstream(run.DataFolder() / "zor.ini", std::ios::binary) << text;
    }
    // DRZ lines that start logging with `counter`.
    size_t LogLines(int counter) {
        const std::string prefix = "$ZQPEL,1," + std::to_string(counter) + ",";
        const Lines j = Journal(kDrz1);
        return std::count_if(j.begin(), j.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
};

struct Door {
    const char* name;
    const char* settings;  // null: no zor.ini
    bool heardFromTwo;     // a datagram from 127.0.0.2 to 127.0.0.1
    bool heardOnTwo;       // a datagram from 127.0.0.1 to 127.0.0.2
};

void PrintTo(const Door& door, std::ostream* out) {
    *out << door.name;
}

class WhoIsHeard : public Security, public testing::WithParamInterface<Door> {};

TEST_P(WhoIsHeard, AtTheCommandPortAndAtAHandlersPort) {
    const Door& door = GetParam();
    if (door.settings) WriteSettings(door.settings);
    CInbox gui(kGuiPort);
    Start();
    StartHandlers({&kDrz1, &kXdrz1}, {"1302_221"});

    // The alive query: from 127.0.0.2, to 127.0.0.2, then twice from and to
    // 127.0.0.1; once the second of those is answered, every answer the
    // first two caused is in.
    SendFrom("127.0.0.2", "127.0.0.1", kCommandPort, kAlive);
    SendFrom("127.0.0.1", "127.0.0.2", kCommandPort, kAlive);
    for (int i = 0; i < 2; ++i) SendFrom("127.0.0.1", "127.0.0.1", kCommandPort, kAlive);
    const size_t expected = 2 + door.heardFromTwo + door.heardOnTwo;
    std::vector<std::string> answers;
    for (size_t i = 0; i < expected; ++i)
        if (auto next = gui.Next(10000)) answers.push_back(*next);
    EXPECT_EQ(answers, std::vector<std::string>(expected, kAnswer));
    EXPECT_EQ(gui.Next(0), std::nullopt);

    // A logging sentence straight to the handler's port, the same way; DRZ
    // is told of each one the handler hears.
    SendFrom("127.0.0.2", "127.0.0.1", kHandlerPort, LogStart(21));
    SendFrom("127.0.0.1", "127.0.0.2", kHandlerPort, LogStart(22));
    SendFrom("127.0.0.1", "127.0.0.1", kHandlerPort, LogStart(23));
    ASSERT_TRUE(Eventually([&] { return LogLines(23) == 1; }));
    EXPECT_EQ(LogLines(21), door.heardFromTwo ? 1u : 0u);
    EXPECT_EQ(LogLines(22), door.heardOnTwo ? 1u : 0u);

    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
    const std::string trace = Trace();
    if (door.heardFromTwo) {
        EXPECT_EQ(Count("Datagrams refused"), 0u);
    } else {
        // One line while running, the totals at the end: the command port
        // and the handler's port count together.
        EXPECT_EQ(Count("Warning: Datagrams refused from 127.0.0.2 (not in AllowedSources): 1 "
                        "so far"),
                  1u);
        EXPECT_EQ(Count("Warning: Datagrams refused"), 1u);
        EXPECT_EQ(Count("Info: Datagrams refused from 127.0.0.2: 2"), 1u);
        EXPECT_EQ(Count("Info: Datagrams refused in all: 2"), 1u);
    }
    // Nothing of it reaches the operator's messages.
    for (const std::string& m : Messages()) EXPECT_EQ(m.find("127.0.0.2"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Doors, WhoIsHeard,
    testing::Values(
        Door{"NoFile", nullptr, true, true},
        Door{"NoNetworkKeys", "[Network]\n; closed later\n", true, true},
        Door{"AllowedSources", "[Network]\nAllowedSources=127.0.0.1\n", false, true},
        Door{"AllowedNetworks",
             "[Network]\nAllowedSources=10.0.0.0/8, 127.0.0.1/32, 192.168.10.20\n", false, true},
        Door{"BindAddress", "[Network]\nBindAddress=127.0.0.1\n", true, false},
        Door{"Both", "[Network]\nBindAddress=127.0.0.1\nAllowedSources=127.0.0.1\n", false, false}),
    [](const testing::TestParamInfo<Door>& info) { return std::string(info.param.name); });

TEST_F(Security, AMalformedFileEndsTheStartUpNamingItsLine) {
    struct Case {
        const char* settings;
        const char* line;
    };
    const Case cases[] = {
        {"[Network]\nAllowedSources=127.0.0.1, 192.168.300.1\n",
         ", line 2: \"192.168.300.1\" in AllowedSources is not an IPv4 address"},
        {"; closed\n[Network]\nBindAddress=127.0.0.1\nAllowedSources=10.1.0.0/33\n",
         ", line 4: the prefix length \"33\" of \"10.1.0.0/33\" in AllowedSources is not a number "
         "from 0 to 32"},
        {"[Network]\nAllowedSource=127.0.0.1\n",
         ", line 2: unknown key \"AllowedSource\" in group [Network] (the keys are "
         "AllowedSources and BindAddress)"},
    };
    const std::string file = (run.DataFolder() / "zor.ini").string();
    const auto rowsBefore = PidRows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        WriteSettings(c.settings);
        zortest::ZorOnDemoSuite::Start();
        const int status = ExitCode();
        EXPECT_NE(status, 0);
        EXPECT_NE(status, -1000) << "still running";
        const std::string line = "ZOR: " + file + c.line + "\n";
        EXPECT_NE(run.Stderr().find(line), std::string::npos) << run.Stderr();
        // It ended before anything was registered or launched.
        EXPECT_EQ(PidRows(), rowsBefore);
        EXPECT_TRUE(zortest::Processes("RStoUDP.exe").empty());
    }
}

TEST_F(Security, AListThatShutsOutTheSuiteIsSaidAtStartUp) {
    // Valid, so ZOR runs, but deaf to its own suite: it says so, and
    // SIGTERM (which needs no datagram) still ends it in order.
    WriteSettings("[Network]\nAllowedSources=192.168.10.0/24\n");
    CInbox gui(kGuiPort);
    Start();
    EXPECT_NE(run.Stderr().find("ZOR: Warning: AllowedSources leaves out 127.0.0.1, from which "
                                "every program of the suite sends: ZOR would refuse the suite\n"),
              std::string::npos)
        << run.Stderr();
    SendFrom("127.0.0.1", "127.0.0.1", kCommandPort, kAlive);
    ASSERT_TRUE(TraceHas("Datagrams refused from 127.0.0.1 (not in AllowedSources): 1 so far"));
    EXPECT_EQ(gui.Next(0), std::nullopt);
    StopLeftovers();
    ::kill(static_cast<pid_t>(run.Process().processId()), SIGTERM);
    EXPECT_EQ(ExitCode(), 0);
    EXPECT_TRUE(TraceHas("Info: Datagrams refused from 127.0.0.1: 1"));
}

TEST_F(Security, AFloodFromARefusedSourceIsOneLineAndCountedWhole) {
    WriteSettings("[Network]\nAllowedSources=127.0.0.0/31\n");
    CInbox gui(kGuiPort);
    Start();
    asio::io_context context;
    udp::socket flood(context, udp::endpoint(asio::ip::make_address_v4("127.0.0.2"), 0));
    const udp::endpoint command(asio::ip::make_address_v4("127.0.0.1"), kCommandPort);
    // In rounds, each closed by an alive query from 127.0.0.1 and its
    // answer: the receive buffer never holds more than a round, so none of
    // the 100,000 is lost before it is counted.
    constexpr int kRounds = 100, kPerRound = 1000;
    const std::string datagram = "$ZQPEL,24,\n\r";  // would end ZOR if heard
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i) flood.send_to(asio::buffer(datagram), command);
        SendFrom("127.0.0.1", "127.0.0.1", kCommandPort, kAlive);
        ASSERT_EQ(gui.Next(10000), std::optional<std::string>(kAnswer)) << "round " << round;
    }
    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Count("Warning: Datagrams refused"), 1u);
    EXPECT_EQ(Count("Warning: Datagrams refused from 127.0.0.2 (not in AllowedSources): 1 so far"),
              1u);
    EXPECT_EQ(Count("Info: Datagrams refused from 127.0.0.2: 100000"), 1u);
    EXPECT_EQ(Count("Info: Datagrams refused in all: 100000"), 1u);
}

}  // namespace
