// The real zor binary with its sounder handlers on the demo suite, the
// simulated DRZ and XDRZ programs and the operator's zorctl: the handler's
// own faults (missing rows and programs, a crashed DRZ, a peer that never
// quits) and the suspend modes. Runs in PID and network namespaces.
#include "E2eFixture.h"

namespace fs = std::filesystem;
using namespace e2e;
using zortest::CommandLines;
using zortest::Processes;

namespace {

class ZorWithHandlers : public ZorE2e {};

// Missing rows and a missing DRZ program, one after the other in one ZOR:
// each ends its handler (the next start list of the same sounder makes a
// new one), starts nothing and leaves its message. Then a DRZ that crashes
// after the start, and a peer that never quits on 24.
TEST_F(ZorWithHandlers, FaultsEndTheHandlerOrAreSurvived) {
    Sql("CREATE TABLE saved_dp AS SELECT * FROM distribution_process;"
        "CREATE TABLE saved_p AS SELECT * FROM process;");
    CInbox gui(4002);
    Start();
    const struct {
        const char* what;
        const char* fault;
        const char* message;
    } cases[] = {
        {"DRZ row", "DELETE FROM distribution_process WHERE id = 1",
         "455 DRZ process parameters could not be read for echo sounder type 1302, serial number "
         "221."},
        {"XDRZ row", "DELETE FROM distribution_process WHERE id = 2",
         "456 XDRZ process parameters could not be read for echo sounder type 1302, serial "
         "number 221."},
        {"DRZ parameter row", "UPDATE process SET processname = 'drz_1302_221' WHERE pid = 101",
         "461 DRZ raw-data parameters could not be read for echo sounder type 1302, serial "
         "number 221."},
        {"DRZ program",
         "UPDATE distribution_process SET path = '/nonexistent/drzdist.exe' "
         "WHERE id = 1",
         "466 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sql(c.fault);
        ASSERT_EQ(Zorctl({"start-list", "1302_221"}), 0);
        EXPECT_TRUE(Eventually([&] {
            const Lines m = Messages();
            return std::any_of(m.begin(), m.end(), [&](const std::string& row) {
                return row.rfind(c.message, 0) == 0;
            });
        })) << testing::PrintToString(Messages());
        EXPECT_TRUE(Eventually(
            [&] { return Count("ZORHandl terminates.") == static_cast<size_t>(&c - cases) + 1; }));
        EXPECT_TRUE(CommandLines("drzdist.exe").empty());
        EXPECT_TRUE(CommandLines("XDRZ.exe").empty());
        Sql("DELETE FROM distribution_process; INSERT INTO distribution_process SELECT * FROM "
            "saved_dp; DELETE FROM process; INSERT INTO process SELECT * FROM saved_p;");
    }

    // Started again; its DRZ crashes. The relays to the XDRZ go on.
    ASSERT_EQ(Zorctl({"start-list", "1302_221"}), 0);
    ASSERT_TRUE(JournalHas(kXdrz1, kGreeting, 15000));
    for (const auto& [pid, line] : Processes("drzdist.exe")) ::kill(pid, SIGKILL);
    ASSERT_TRUE(Eventually([&] { return !Running(kDrz1); }));
    EXPECT_TRUE(Running(kXdrz1));
    for (const QStringList& words :
         {QStringList{"log-start", "1302_221", "3"}, QStringList{"stop-ping", "1302_221"},
          QStringList{"send", "$ZQPEL,471,a,1302,221\\n\\r"},
          QStringList{"send", "$PTIDE,after\\r\\n"}})
        ASSERT_EQ(Zorctl(words), 0);
    EXPECT_TRUE(JournalHas(kXdrz1, R"($PTIDE,after\r\n)"));
    EXPECT_EQ(Trace().find("ZPEL_ACTIVE     --> CLOSEDOWN"), std::string::npos);
    // ZOR still answers (after the notes "$ZQPEL,32" of the messages above).
    SendUdp("$ZQPEL,100,\n\r", 4001);
    EXPECT_TRUE(Eventually([&] { return gui.Next(0) == "$ZQPEL,101,\n\r"; }));
    // Its end: the XDRZ is told to quit, the dead DRZ does not hold it up.
    ASSERT_EQ(Zorctl({"send", "$ZQPEL,19,1302_221,\\n\\r"}), 0);
    EXPECT_TRUE(Eventually([&] { return !Running(kXdrz1); }));
    EXPECT_EQ(Journal(kXdrz1).back(), kQuit);
    EXPECT_TRUE(TraceHas("Processes started by ZORHandl terminated OK."));

    // The XDRZ of 1602_60 stays when told to quit: its handler gives up
    // after 20 s and kills it, and ZOR ends with 0.
    Sql("UPDATE distribution_process SET argument_str = argument_str || ' --stay' WHERE id = 4");
    ASSERT_EQ(Zorctl({"start-list", "1602_60"}), 0);
    ASSERT_TRUE(JournalHas(kXdrz2, kGreeting, 15000));
    StopLeftovers();
    const auto shutdown = Clock::now();
    ASSERT_EQ(Zorctl({"shutdown"}), 0);
    EXPECT_EQ(ExitCode(60000), 0) << run.Stderr();
    const auto took = Clock::now() - shutdown;
    RecordProperty(
        "stay_shutdown_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    std::cout << "sentence 24 with a peer that never quits: zor ended after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_GE(took, std::chrono::milliseconds(19900));
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(Journal(kXdrz2).back(), kQuit);
    EXPECT_EQ(Journal(kDrz2).back(), kQuit);
    EXPECT_TRUE(Eventually([&] { return !Running(kXdrz2); }));
    EXPECT_NE(Trace().find("Error: Processes started by ZORHandl not terminated correctly."),
              std::string::npos);
}

// A program that never quits does not outlive its handler: once the handler
// has waited its 20 s it kills what is left, so the next start of the
// sounder runs programs of its own (one XDRZ, the one in pid_list) rather
// than a second XDRZ beside an orphan that holds the port.
TEST_F(ZorWithHandlers, ProgramThatNeverQuitsIsKilledWhenItsHandlerGivesUp) {
    Sql("UPDATE distribution_process SET argument_str = argument_str || ' --stay' WHERE id = 4");
    Start();
    ASSERT_EQ(Zorctl({"start-list", "1602_60"}), 0);
    ASSERT_TRUE(JournalHas(kXdrz2, kGreeting, 15000));
    const pid_t orphan = PidOf(kXdrz2);
    ASSERT_EQ(Zorctl({"send", "$ZQPEL,19,1602_60,\\n\\r"}), 0);
    EXPECT_TRUE(Eventually([&] { return !Running(kXdrz2); }, 30000));
    EXPECT_EQ(Journal(kXdrz2).back(), kQuit);
    EXPECT_TRUE(TraceHas("Error: Processes started by ZORHandl not terminated correctly."));

    Sql("UPDATE distribution_process SET argument_str = replace(argument_str, ' --stay', '')");
    ASSERT_EQ(Zorctl({"start-list", "1602_60"}), 0);
    ASSERT_TRUE(Eventually([&] { return Running(kXdrz2) && PidOf(kXdrz2) != orphan; }, 15000));
    EXPECT_EQ(zortest::Processes("XDRZ.exe").size(), 1u);
    EXPECT_TRUE(Eventually([&] { return PidRows()["XDRZ_1602_60"] == PidOf(kXdrz2); }));
}

// "-suspendproc": which of DRZ and XDRZ start; the handler greets both
// ports all the same (a socket of the test stands in where none runs).
class SuspendedZor : public ZorWithHandlers, public testing::WithParamInterface<int> {};

TEST_P(SuspendedZor, StartsWhatTheModeAllows) {
    const int mode = GetParam();
    const bool drz = mode == 2, xdrz = mode == 3;
    std::unique_ptr<CInbox> drzInbox, xdrzInbox;
    if (!drz) drzInbox = std::make_unique<CInbox>(23242);
    if (!xdrz) xdrzInbox = std::make_unique<CInbox>(23243);
    Start({"-suspendproc", QString::number(mode)});
    ASSERT_EQ(Zorctl({"start-list", "1302_221"}), 0);
    const std::optional<std::string> greeting("$ZQPEL,6,\n\r");
    if (drzInbox) {
        EXPECT_EQ(drzInbox->Next(15000), greeting);
    } else {
        EXPECT_TRUE(JournalHas(kDrz1, kGreeting, 15000));
    }
    if (xdrzInbox) {
        EXPECT_EQ(xdrzInbox->Next(15000), greeting);
    } else {
        EXPECT_TRUE(JournalHas(kXdrz1, kGreeting, 15000));
    }
    EXPECT_EQ(CommandLines("drzdist.exe").size(), drz ? 1u : 0u);
    EXPECT_EQ(CommandLines("XDRZ.exe").size(), xdrz ? 1u : 0u);
    StopLeftovers();
    ASSERT_EQ(Zorctl({"shutdown"}), 0);
    EXPECT_EQ(ExitCode(), 0) << run.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Modes, SuspendedZor, testing::Values(1, 2, 3));

}  // namespace
