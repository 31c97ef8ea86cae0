// One operator session on the demo suite, one scenario per test, each with
// a zor of its own in namespaces of its own: the start list, logging start
// and stop, the survey change, the relays both ways, a tide bridge restart,
// the handlers' end by 19 and 702, and the end of ZOR by sentence 24. The
// real zor and the simulated peers, driven through zorctl; the checks read
// the peers' journals, the database and the exit status.
#include <sqlite3.h>

#include <cstring>
#include <fstream>

#include "E2eFixture.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
const std::string kSuite = ZOR_SUITE_DIR;

class Session : public ZorE2e {
  protected:
    // The raw-data root of the demo data.
    std::string Root() { return (run.WorkDir() / "rawdata").string() + "/"; }
    // 1302 names its files with date, time, survey and vessel; the known
    // model 1602 with placeholders its DRZ fills in.
    const std::string kStamp = "_########_######_Demo_Surveyor";
    const std::string kPlaceholders =
        "__TOKYEAR__TOKMONTH__TOKDAY___TOKHOUR__TOKMIN__TOKSEC__Demo_Surveyor";
    const std::string kEnd = R"(.vmall\n\r)";
};

TEST_F(Session, StartListStartsEachListedSoundersProgramsOnce) {
    Start();
    // A duplicate, an unknown type and a ";name" suffix.
    const auto listed = Clock::now();
    StartHandlers({&kDrz1, &kXdrz1, &kDrz2, &kXdrz2},
                  {"1302_221;Deep", "1602_60", "1302_221", "9999_1"});
    // The greetings come after the handlers' start delay.
    EXPECT_GE(Clock::now() - listed, std::chrono::milliseconds(3900));
    for (const Peer& p : kAllPeers) EXPECT_EQ(Journal(p), Lines{kGreeting}) << p.port;
    EXPECT_EQ(zortest::CommandLines("drzdist.exe"),
              (Lines{kSuite + "/drzdist.exe -name DRZ_1302_221 --port 23242 --answer-to 23244 "
                              "-soundertype 4",
                     kSuite + "/drzdist.exe -name DRZ_1602_60 --port 12061 --answer-to 12063 "
                              "-soundertype 4"}));
    EXPECT_EQ(zortest::CommandLines("XDRZ.exe"),
              (Lines{kSuite + "/XDRZ.exe -name XDRZ_1302_221 --port 23243 --answer-to 23244",
                     kSuite + "/XDRZ.exe -name XDRZ_1602_60 --port 12062 --answer-to 12063"}));
    // Registered under their names with the ids that run.
    const auto rows = PidRows();
    EXPECT_EQ(rows.count("ZOR"), 1u);
    for (const auto& [name, peer] : std::map<std::string, Peer>{{"DRZ_1302_221", kDrz1},
                                                                {"XDRZ_1302_221", kXdrz1},
                                                                {"DRZ_1602_60", kDrz2},
                                                                {"XDRZ_1602_60", kXdrz2}}) {
        ASSERT_EQ(rows.count(name), 1u) << name;
        EXPECT_EQ(rows.at(name), PidOf(peer)) << name;
    }
    // Both handler ports are held.
    EXPECT_TRUE(TraceHas("XDRZ Receive port is 127.0.0.1:23243"));
    EXPECT_TRUE(TraceHas("XDRZ Receive port is 127.0.0.1:12062"));
    // The same list again starts nothing more.
    ASSERT_EQ(Zorctl({"start-list", "1302_221", "1602_60"}), 0);
    EXPECT_FALSE(Eventually([&] { return Journal(kDrz1).size() > 1; }, 5000));
    EXPECT_EQ(zortest::CommandLines("drzdist.exe").size(), 2u);
    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
}

TEST_F(Session, LoggingStartAndStopReachTheDistributionPrograms) {
    Start();
    StartHandlers({&kDrz1, &kXdrz1, &kDrz2, &kXdrz2}, {"1302_221", "1602_60"});
    for (const QStringList& words :
         {QStringList{"log-start", "1302_221", "12"},
          QStringList{"log-start", "1602_60", "7", "--label"},
          QStringList{"log-stop", "1302_221", "12345"},
          QStringList{"log-stop", "1602_60", "7", "--label"},
          QStringList{"stop-ping", "1602_60", "--label"}, QStringList{"stop-ping", "1302_221"}})
        ASSERT_EQ(Zorctl(words), 0) << words.join(' ').toStdString();
    // The counter as sent, the path with it padded to four digits; the
    // label report (empty: no labelled disk here) to XDRZ before the DRZ
    // sentence; stop pinging to DRZ, then XDRZ.
    ExpectJournal(kDrz1, 1,
                  {"$ZQPEL,1,12," + Root() + "NorthBank/0012" + kStamp + kEnd,
                   "$ZQPEL,25,12345," + Root() + "NorthBank/12345" + kEnd, R"($ZQPEL,7,\n\r)"});
    ExpectJournal(kXdrz1, 1, {R"($ZQPEL,7,\n\r)"});
    ExpectJournal(kDrz2, 1,
                  {"$ZQPEL,1,7," + Root() + "HarbourApproach/0007" + kPlaceholders + kEnd,
                   "$ZQPEL,25,7," + Root() + "HarbourApproach/0007" + kEnd, R"($ZQPEL,7,\n\r)"});
    ExpectJournal(
        kXdrz2, 1,
        {R"($ZQPEL,756,\n\r)", R"($ZQPEL,756,\n\r)", R"($ZQPEL,7,\n\r)", R"($ZQPEL,756,\n\r)"});
    // Logging sentences sent while the handler still starts wait for it.
    ASSERT_EQ(Zorctl({"terminate-handlers"}), 0);
    ASSERT_TRUE(Eventually([&] { return !Running(kDrz1) && !Running(kDrz2); }, 25000));
    const size_t before = Journal(kDrz1).size();
    ASSERT_EQ(Zorctl({"start-list", "1302_221"}), 0);
    ASSERT_EQ(Zorctl({"log-start", "1302_221", "3"}), 0);
    EXPECT_TRUE(Eventually([&] { return Journal(kDrz1).size() >= before + 2; }, 20000));
    ExpectJournal(kDrz1, before,
                  {kGreeting, "$ZQPEL,1,3," + Root() + "NorthBank/0003" + kStamp + kEnd});
    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
}

TEST_F(Session, SurveyChangeGivesTheNextFilesTheNewSurvey) {
    Start();
    StartHandlers({&kDrz1, &kXdrz1}, {"1302_221"});
    ASSERT_EQ(Zorctl({"log-start", "1302_221", "1"}), 0);
    ASSERT_TRUE(Eventually([&] { return Journal(kDrz1).size() == 2; }));
    // The operator picks another survey of the sounder: the GUI writes the
    // settings, then sends sentence 5.
    const fs::path settings = run.DataFolder() / "SurveyInfo.ini";
    std::string text = zortest::ReadFile(settings);
    const size_t at = text.find("CurrentSurvey=NorthBank");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen("CurrentSurvey=NorthBank"), "CurrentSurvey=SouthBank");
    std::ofstream(settings) << text;
    ASSERT_EQ(Zorctl({"survey-change", "1302_221"}), 0);
    ASSERT_EQ(Zorctl({"log-start", "1302_221", "2"}), 0);
    ASSERT_EQ(Zorctl({"log-stop", "1302_221", "2"}), 0);
    ExpectJournal(kDrz1, 1,
                  {"$ZQPEL,1,1," + Root() + "NorthBank/0001" + kStamp + kEnd, kGreeting,
                   "$ZQPEL,1,2," + Root() + "SouthBank/0002" + kStamp + kEnd,
                   "$ZQPEL,25,2," + Root() + "SouthBank/0002" + kEnd});
    // XDRZ is not told.
    ExpectJournal(kXdrz1, 1, {});
    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
}

TEST_F(Session, RelaysReachTheProgramsAndComeBackToTheGui) {
    // The DRZ of 1602_60 answers sentence 60 with 39 to its handler's port.
    Sql("UPDATE distribution_process SET argument_str = argument_str || "
        "' --answer $ZQPEL,60,1602_60* $ZQPEL,39,1602_60,ready\\n\\r' WHERE id = 3");
    CInbox gui(4002);
    Start();
    StartHandlers({&kDrz1, &kXdrz1, &kDrz2, &kXdrz2}, {"1302_221", "1602_60"});
    for (const QStringList& words : {QStringList{"send", "$PTIDE,1.23,M\\r\\n"},
                                     QStringList{"send", "$ZQPEL,471,a,1302,221\\n\\r"},
                                     QStringList{"send", "$ZQPEL,473,1602,60\\n\\r"},
                                     QStringList{"send", "$PXR20,x=1602\\r\\n"},
                                     QStringList{"send", "$ZQPEL,60,1602_60,x\\n\\r"}})
        ASSERT_EQ(Zorctl(words), 0) << words.join(' ').toStdString();
    ExpectJournal(kDrz1, 1, {R"($ZQPEL,471,a,1302,221\n\r)"});
    ExpectJournal(kXdrz1, 1, {R"($PTIDE,1.23,M\r\n)", R"($ZQPEL,471,a,1302,221\n\r)"});
    ExpectJournal(
        kDrz2, 1,
        {R"($ZQPEL,473,1602,60\n\r)", R"($PXR20,x=1602\r\n)", R"($ZQPEL,60,1602_60,x\n\r)"});
    ExpectJournal(kXdrz2, 1, {R"($PTIDE,1.23,M\r\n)"});
    // 39 comes back through the handler and the controller to the GUI.
    std::optional<std::string> back;
    EXPECT_TRUE(Eventually([&] { return (back = gui.Next(0)).has_value(); }));
    EXPECT_EQ(back, std::optional<std::string>("$ZQPEL,39,1602_60,ready\n\r"));
    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
}

TEST_F(Session, TideRestartReplacesTheBridgeAndTideGoesOn) {
    Start();
    StartHandlers({&kDrz1, &kXdrz1}, {"1302_221"});
    auto tideBridges = [] {
        std::vector<pid_t> pids;
        for (const auto& [pid, line] : zortest::Processes("RStoUDP.exe"))
            if (line.find("-udpout 4001 -confsock 5010") != std::string::npos) pids.push_back(pid);
        return pids;
    };
    const std::vector<pid_t> old = tideBridges();
    ASSERT_EQ(old.size(), 1u);
    ASSERT_EQ(Zorctl({"restart-tide"}), 0);
    // The old bridge is told to quit on its configuration port and ends; a
    // new one with the same command line takes its place.
    EXPECT_TRUE(Eventually(
        [&] { return Journal("RStoUDP.exe.5010.journal").find(kQuit) != std::string::npos; }));
    EXPECT_TRUE(Eventually(
        [&] {
            const auto now = tideBridges();
            return now.size() == 1 && now[0] != old[0];
        },
        20000));
    EXPECT_TRUE(TraceHas("TIDE_START_COMPL"));
    // Tide from the new bridge's output port still reaches the XDRZ.
    ASSERT_EQ(Zorctl({"send", "$PTIDE,after,M\\r\\n"}), 0);
    EXPECT_TRUE(JournalHas(kXdrz1, R"($PTIDE,after,M\r\n)"));
    const Lines messages = Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "429 "), 0);
    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
}

TEST_F(Session, HandlersEndBy19And702AndStartAgain) {
    Start();
    StartHandlers({&kDrz1, &kXdrz1, &kDrz2, &kXdrz2}, {"1302_221", "1602_60"});
    // 19 ends one handler and its programs, which are told to quit.
    ASSERT_EQ(Zorctl({"send", "$ZQPEL,19,1302_221,\\n\\r"}), 0);
    EXPECT_TRUE(Eventually([&] { return !Running(kDrz1) && !Running(kXdrz1); }, 25000));
    EXPECT_EQ(Journal(kXdrz1).back(), kQuit);
    EXPECT_EQ(Journal(kDrz1).back(), kQuit);
    EXPECT_TRUE(Running(kDrz2) && Running(kXdrz2));
    // 702 ends every handler.
    ASSERT_EQ(Zorctl({"terminate-handlers"}), 0);
    EXPECT_TRUE(Eventually([&] { return !Running(kDrz2) && !Running(kXdrz2); }, 25000));
    EXPECT_EQ(Journal(kDrz2).back(), kQuit);
    EXPECT_EQ(Journal(kXdrz2).back(), kQuit);
    // Each handler saw its programs end by themselves.
    EXPECT_TRUE(
        Eventually([&] { return Count("Processes started by ZORHandl terminated OK.") == 2u; }));
    // A sounder whose handler ended can be started again.
    StartHandlers({&kDrz1, &kXdrz1}, {"1302_221"});
    EXPECT_TRUE(Running(kDrz1) && Running(kXdrz1));
    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
}

TEST_F(Session, Sentence24EndsHandlersProgramsAndZor) {
    CInbox watchdog(33455);
    Start();
    StartHandlers({&kDrz1, &kXdrz1, &kDrz2, &kXdrz2}, {"1302_221", "1602_60"});
    ASSERT_EQ(Zorctl({"log-start", "1302_221", "5"}), 0);
    ASSERT_TRUE(Eventually([&] { return Journal(kDrz1).size() == 2; }));
    const size_t endedBefore = Count("ZORHandl terminates.");
    StopLeftovers();
    const auto shutdown = Clock::now();
    ASSERT_EQ(Zorctl({"shutdown"}), 0);
    // The handlers' deletion blocks the controller's worker: measured from
    // the sentence to the second handler's last trace line.
    EXPECT_TRUE(Eventually([&] { return Count("ZORHandl terminates.") == endedBefore + 2; }));
    const int deletedMs = Milliseconds(Clock::now() - shutdown);
    EXPECT_EQ(ExitCode(), 0) << run.Stderr();
    const int endedMs = Milliseconds(Clock::now() - shutdown);
    RecordProperty("handlers_deleted_ms", deletedMs);
    RecordProperty("zor_ended_ms", endedMs);
    std::cout << "sentence 24 with two handlers: handlers deleted after " << deletedMs
              << " ms, zor ended after " << endedMs << " ms\n";
    // Every distribution program was told to quit and ended by itself: each
    // handler saw its processes end.
    for (const Peer& p : kAllPeers) {
        EXPECT_EQ(Journal(p).back(), kQuit) << p.port;
        EXPECT_FALSE(Running(p)) << p.port;
    }
    EXPECT_EQ(Count("Processes started by ZORHandl terminated OK."), 2u);
    EXPECT_TRUE(TraceHas("ZOR terminates."));
    // The watchdog saw ZOR join and leave.
    std::vector<std::string> beats;
    Eventually([&] {
        while (auto next = watchdog.Next(0)) beats.push_back(*next);
        return !beats.empty() && beats.back().rfind("$VMWDG,2,", 0) == 0;
    });
    ASSERT_GE(beats.size(), 2u);
    EXPECT_EQ(beats.front().rfind("$VMWDG,1,", 0), 0u) << beats.front();
    EXPECT_EQ(beats.back().rfind("$VMWDG,2,", 0), 0u) << beats.back();
}

}  // namespace
