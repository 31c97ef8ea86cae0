// Faults the whole suite survives, each with a zor of its own in namespaces
// of its own: the database locked by another process or removed while ZOR
// runs, a DRZ killed while logging, programs missing from disk, a grid
// server that accepts and never answers, the command port taken, a flood of
// garbage datagrams during a logging session, a corrupt and a locked token
// file. Checked through the peers' journals, the database, ZOR's database
// debug files, its answers and its exit status.
#include <sqlite3.h>

#include <fstream>
#include <random>
#include <set>

#include "E2eFixture.h"

namespace {

using namespace e2e;
using zortest::CommandLines;
namespace fs = std::filesystem;
const std::string kSuite = ZOR_SUITE_DIR;

class Faults : public ZorE2e {
  protected:
    // The alive query through zorctl: answered within `limitMs`; how long
    // it took, or -1.
    int AliveWithin(int limitMs) {
        const auto asked = Clock::now();
        if (!Eventually([&] { return Zorctl({"alive", "--timeout", "500"}) == 0; }, limitMs))
            return -1;
        return Milliseconds(Clock::now() - asked);
    }
    // Every database debug file ZOR and its handlers wrote (they go to the
    // temporary folder, the run's root).
    std::string DebugFiles() {
        std::string all;
        for (const auto& entry : fs::directory_iterator(run.Root()))
            if (entry.path().filename().string().rfind("db_", 0) == 0)
                all += zortest::ReadFile(entry.path());
        return all;
    }
    // A line of the debug files that records message `number` as not logged
    // and holds `text`.
    bool UnloggedRecorded(int number, const std::string& text) {
        std::stringstream lines(DebugFiles());
        const std::string head = "Message " + std::to_string(number) + " not logged: ";
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(head, 0) == 0 && line.find(text) != std::string::npos) return true;
        return false;
    }
    // zor with both demo sounders' handlers, each logging to file 1.
    void BothSoundersLogging() {
        Start();
        StartHandlers({&kDrz1, &kXdrz1, &kDrz2, &kXdrz2}, {"1302_221", "1602_60"});
        ASSERT_EQ(Zorctl({"log-start", "1302_221", "1"}), 0);
        ASSERT_EQ(Zorctl({"log-start", "1602_60", "1"}), 0);
        ASSERT_TRUE(
            Eventually([&] { return Journal(kDrz1).size() == 2 && Journal(kDrz2).size() == 2; }));
    }
    bool MessageLogged(const std::string& row) {
        const Lines m = Messages();
        return std::find(m.begin(), m.end(), row) != m.end();
    }
    // No half-written message: every text row belongs to a number row, and
    // every number row of a message reported with a text has its text row.
    void ExpectWholeMessages(const std::set<int>& numbersWithText) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(run.DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        auto count = [&](const char* sql) {
            sqlite3_stmt* st = nullptr;
            int n = -1;
            if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
            return n;
        };
        EXPECT_EQ(count("SELECT count(*) FROM arrivedMessagesString s WHERE NOT EXISTS (SELECT 1 "
                        "FROM arrivedMessages a WHERE a.dateYYYYMMDD = s.dateYYYYMMDD AND "
                        "a.millisecSinceMidnight = s.millisecSinceMidnight)"),
                  0);
        std::string numbers;
        for (int n : numbersWithText) numbers += (numbers.empty() ? "" : ",") + std::to_string(n);
        const std::string missingText =
            "SELECT count(*) FROM arrivedMessages a WHERE number IN (" + numbers +
            ") AND NOT EXISTS (SELECT 1 FROM arrivedMessagesString s WHERE a.dateYYYYMMDD = "
            "s.dateYYYYMMDD AND a.millisecSinceMidnight = s.millisecSinceMidnight)";
        EXPECT_EQ(count(missingText.c_str()), 0);
        sqlite3_close(db);
    }
};

// Another process holds the database's write lock for a while: each report
// waits for it at most the data source's time-out per statement, then gives
// up whole, and its text is kept in the debug file. Meanwhile ZOR answers,
// relays and logging go on; afterwards reports are logged again.
TEST_F(Faults, DatabaseLockedWhileMessagesAreReported) {
    SetDatabaseTimeout(1000);
    Start();
    StartHandlers({&kDrz1, &kXdrz1}, {"1302_221"});

    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(run.DatabaseFile().c_str(), &locker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto locked = Clock::now();
    // Message 433 from the controller; a start list whose handler must read
    // its rows (and then report 455).
    SendUdp("$ZQPEL,20,12:4\n\r", 4001);
    ASSERT_EQ(Zorctl({"start-list", "1602_60"}), 0);
    const int aliveMs = AliveWithin(30000);
    // Logging is not held up by the database.
    ASSERT_EQ(Zorctl({"log-start", "1302_221", "2"}), 0);
    EXPECT_TRUE(Eventually([&] { return Journal(kDrz1).size() == 2; }, 30000));
    EXPECT_TRUE(Eventually([&] { return Count("ZORHandl terminates.") == 1; }, 30000));
    const int lockedMs = Milliseconds(Clock::now() - locked);
    RecordProperty("alive_answered_ms", aliveMs);
    std::cout << "database locked: alive answered after " << aliveMs
              << " ms, the failed handler start ended after " << lockedMs << " ms\n";
    EXPECT_GE(aliveMs, 0);
    // A report is at most three statements, each given up after its wait.
    EXPECT_LT(aliveMs, 10000);
    EXPECT_EQ(CommandLines("drzdist.exe").size(), 1u);
    ASSERT_EQ(sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(locker);
    // The reports made meanwhile gave up whole.
    EXPECT_TRUE(Messages().empty()) << testing::PrintToString(Messages());

    // Nothing of the reports made meanwhile is lost: their texts are in the
    // debug files.
    EXPECT_TRUE(UnloggedRecorded(433, "$ZQPEL,20,1...")) << DebugFiles();
    // The same report again is logged now: a report that did not get in does
    // not count as a repeat.
    SendUdp("$ZQPEL,20,12:4\n\r", 4001);
    EXPECT_TRUE(Eventually(
        [&] { return MessageLogged("433 Garbled command sentence received: $ZQPEL,20,1..."); }));
    StartHandlers({&kDrz2, &kXdrz2}, {"1602_60"});
    ExpectWholeMessages({433, 455});
    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
}

// The database file disappears while ZOR runs: what needs it fails at once
// (its texts kept in the debug files, no empty database made in its place),
// everything else goes on; once the file is back, ZOR uses it again.
TEST_F(Faults, DatabaseRemovedWhileRunning) {
    Start();
    StartHandlers({&kDrz1, &kXdrz1}, {"1302_221"});
    const fs::path saved = run.Root() / "saved.db";
    fs::copy_file(run.DatabaseFile(), saved);
    fs::remove(run.DatabaseFile());

    SendUdp("$ZQPEL,20,12:4\n\r", 4001);
    const int aliveMs = AliveWithin(10000);
    EXPECT_GE(aliveMs, 0);
    EXPECT_LT(aliveMs, 3000);
    ASSERT_EQ(Zorctl({"log-start", "1302_221", "4"}), 0);
    EXPECT_TRUE(Eventually([&] { return Journal(kDrz1).size() == 2; }));
    // A handler cannot log in: it ends without starting anything.
    ASSERT_EQ(Zorctl({"start-list", "1602_60"}), 0);
    EXPECT_TRUE(Eventually([&] { return Count("ZORHandl terminates.") == 1; }, 20000));
    EXPECT_TRUE(CommandLines("XDRZ.exe").size() == 1u);
    EXPECT_FALSE(fs::exists(run.DatabaseFile()));
    EXPECT_TRUE(UnloggedRecorded(433, "$ZQPEL,20,1...")) << DebugFiles();

    // The file is back.
    fs::copy_file(saved, run.DatabaseFile());
    SendUdp("$ZQPEL,20,99:4\n\r", 4001);
    EXPECT_TRUE(Eventually([&] {
        return MessageLogged("433 Garbled command sentence received: $ZQPEL,20,9...");
    })) << testing::PrintToString(Messages());
    StartHandlers({&kDrz2, &kXdrz2}, {"1602_60"});
    ExpectWholeMessages({433});
    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
}

// A DRZ killed while it logs: the relays to the other programs go on, and
// the end is not held up by the dead one.
TEST_F(Faults, DrzKilledWhileLogging) {
    ASSERT_NO_FATAL_FAILURE(BothSoundersLogging());
    ASSERT_EQ(::kill(PidOf(kDrz1), SIGKILL), 0);
    ASSERT_TRUE(Eventually([&] { return !Running(kDrz1); }));

    for (const QStringList& words :
         {QStringList{"log-stop", "1302_221", "1"}, QStringList{"send", "$PTIDE,9.87,M\\r\\n"},
          QStringList{"log-stop", "1602_60", "1"}, QStringList{"log-start", "1302_221", "2"}})
        ASSERT_EQ(Zorctl(words), 0) << words.join(' ').toStdString();
    EXPECT_TRUE(JournalHas(kXdrz1, R"($PTIDE,9.87,M\r\n)"));
    EXPECT_TRUE(JournalHas(kXdrz2, R"($PTIDE,9.87,M\r\n)"));
    ExpectJournal(kDrz2, 2,
                  {"$ZQPEL,25,1," + (run.WorkDir() / "rawdata").string() +
                   "/HarbourApproach/0001.vmall\\n\\r"});
    EXPECT_GE(AliveWithin(5000), 0);

    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
    RecordProperty("shutdown_ms", Milliseconds(took));
    EXPECT_LT(took, std::chrono::seconds(10));
    for (const Peer* p : {&kXdrz1, &kDrz2, &kXdrz2}) {
        EXPECT_EQ(Journal(*p).back(), kQuit) << p->port;
        EXPECT_FALSE(Running(*p)) << p->port;
    }
}

// At the end, one sounder's XDRZ never quits. Its handler waits the full
// 20 s for it; the other handlers are deleted meanwhile, so their programs
// are told to quit and end by themselves before anything is killed.
TEST_F(Faults, AProgramThatNeverQuitsCostsTheOthersNothingAtTheEnd) {
    Sql("UPDATE distribution_process SET argument_str = argument_str || ' --stay' WHERE id = 2");
    ASSERT_NO_FATAL_FAILURE(BothSoundersLogging());
    StopLeftovers();
    const auto sent = Clock::now();
    ASSERT_EQ(Zorctl({"shutdown"}), 0);
    // 1602_60's programs end by themselves long before the stuck one is
    // given up.
    EXPECT_TRUE(
        Eventually([&] { return !Running(kDrz2) && !Running(kXdrz2) && !Running(kDrz1); }, 15000));
    const int othersMs = Milliseconds(Clock::now() - sent);
    EXPECT_EQ(ExitCode(60000), 0);
    const int endMs = Milliseconds(Clock::now() - sent);
    RecordProperty("others_ended_ms", othersMs);
    RecordProperty("zor_ended_ms", endMs);
    std::cout << "sentence 24 with a never-quitting XDRZ: the other programs ended after "
              << othersMs << " ms, zor after " << endMs << " ms\n";
    EXPECT_GE(endMs, 19900);
    EXPECT_LT(endMs, 30000);
    for (const Peer& p : kAllPeers) EXPECT_EQ(Journal(p).back(), kQuit) << p.port;
    EXPECT_EQ(Count("Processes started by ZORHandl terminated OK."), 1u);
    EXPECT_EQ(Count("Error: Processes started by ZORHandl not terminated correctly."), 1u);
    EXPECT_FALSE(Running(kXdrz1));  // killed at the very end
}

// Programs the database names are missing from disk: each is reported and
// ZOR carries on with the rest.
TEST_F(Faults, ProgramsMissingFromDisk) {
    Sql("UPDATE rs2udp_parameters SET rs_path = '/nonexistent/RStoUDP.exe';"
        "UPDATE terratec_proc_param SET terratec_path = '/nonexistent/Kestlog.exe';"
        "UPDATE distribution_process SET path = '/nonexistent/XDRZ.exe' WHERE id = 2");
    // Nothing on the PATH either (the IMU logger is started by image name);
    // and no grid server in the working directory.
    run.Env().insert("PATH", "/usr/bin:/bin");
    ASSERT_FALSE(fs::exists(run.WorkDir() / "Tessera.exe"));
    ZorOnDemoSuite::Start();
    ASSERT_TRUE(TraceHas("ERROR: Not able to create SVP Logger RS2UDP process, RESTART.", 30000));
    for (const char* line : {"ERROR: Not able to create Realtime Tide RS2UDP process, RESTART.",
                             "ERROR: Not able to create Depth Below Keel RS2UDP process, RESTART.",
                             "ERROR: Not able to create RTCMLOGGER process. Try to restart.",
                             "ERROR: Not able to create IMULOGGER process. Try to restart.",
                             "The Tessera process failed to start"})
        EXPECT_TRUE(TraceHas(line)) << line;

    // 1302_221's XDRZ is missing: its handler reports it, tells the DRZ it
    // had started to quit and ends. 1602_60 works.
    ASSERT_EQ(Zorctl({"start-list", "1302_221", "1602_60"}), 0);
    EXPECT_TRUE(Eventually([&] { return Count("ZORHandl terminates.") == 1; }, 30000));
    EXPECT_TRUE(Eventually([&] { return !Running(kDrz1); }, 25000));
    EXPECT_EQ(Journal(kDrz1).back(), kQuit);
    ASSERT_TRUE(JournalHas(kXdrz2, kGreeting, 20000));
    ASSERT_EQ(Zorctl({"log-start", "1602_60", "3"}), 0);
    EXPECT_TRUE(Eventually([&] { return Journal(kDrz2).size() == 2; }));
    EXPECT_GE(AliveWithin(5000), 0);
    EXPECT_TRUE(Eventually([&] {
        const Lines m = Messages();
        return std::count(m.begin(), m.end(), "447 ") == 1 &&
               std::count(m.begin(), m.end(), "574 ") == 1 &&
               std::count(m.begin(), m.end(), "467 ") == 1;
    })) << testing::PrintToString(Messages());
    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
}

// A grid server that accepts connections and never answers, both the one
// found running at the start and the one ZOR starts: each request gives up
// in time, and the end is held up by at most the final request's wait.
TEST_F(Faults, GridServerThatNeverAnswers) {
    QProcess old;
    old.setWorkingDirectory(QString::fromStdString(run.WorkDir().string()));
    old.start(QString::fromStdString(kSuite + "/Tessera.exe"),
              {"--silent", "--journal", "old-grid.journal"});
    ASSERT_TRUE(Eventually([&] { return fs::exists(run.WorkDir() / "old-grid.journal"); }));
    // The grid server ZOR starts from its working directory hangs as well.
    const fs::path script = run.WorkDir() / "Tessera.exe";
    std::ofstream(script) << "#!/bin/sh\nexec " << kSuite
                          << "/Tessera.exe --silent --journal new-grid.journal\n";
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::add);

    Start();
    // Asked to shut down, given up after its time, then killed; the new one
    // starts a second later.
    EXPECT_TRUE(Eventually([&] {
        return Journal("old-grid.journal").find("GET /v1/pelgridengine/api/service/shutdown") !=
               std::string::npos;
    }));
    EXPECT_TRUE(Eventually([&] { return fs::exists(run.WorkDir() / "new-grid.journal"); }, 15000));
    EXPECT_TRUE(Eventually([&] { return old.state() == QProcess::NotRunning; }));
    EXPECT_EQ(zortest::CommandLines("Tessera.exe").size(), 1u);
    EXPECT_GE(AliveWithin(5000), 0);

    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
    RecordProperty("shutdown_ms", Milliseconds(took));
    std::cout << "sentence 24 with a grid server that never answers: zor ended after "
              << Milliseconds(took) << " ms\n";
    EXPECT_NE(Journal("new-grid.journal").find("GET /v1/pelgridengine/api/service/shutdown"),
              std::string::npos);
    // The final request's own limit (2 s) on top of the ordinary end.
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(Faults, CommandPortTakenEndsWithAFailure) {
    CInbox taken(4001);
    ZorOnDemoSuite::Start();
    EXPECT_NE(ExitCode(), 0);
    EXPECT_NE(run.Stderr().find("cannot bind the command port 4001: "), std::string::npos)
        << run.Stderr();
    // Nothing was started.
    EXPECT_EQ(Trace().find("RStoUDP argument"), std::string::npos);
    EXPECT_EQ(Trace().find("process started"), std::string::npos);
    EXPECT_TRUE(zortest::CommandLines("RStoUDP.exe").empty());
}

// The garbage of the flood: every way a datagram can fail the intake, and
// sentences that pass it and fail later.
std::vector<std::string> Garbage(size_t count) {
    std::mt19937 random(20261213);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto junk = [&](int length, const std::string& alphabet) {
        std::string s;
        for (int i = 0; i < length; ++i)
            s += alphabet[static_cast<size_t>(pick(static_cast<int>(alphabet.size())))];
        return s;
    };
    const std::string bytes = [] {
        std::string all;
        for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
        return all;
    }();
    const int sounderSentences[] = {5, 19, 20, 21, 22, 60, 471, 473};
    const char* const nearMisses[] = {"$",
                                      "$R99",
                                      "$PXR77",
                                      "$XYZ",
                                      "$ZQPEL,",
                                      "$ZQPEL,,",
                                      "$ZQPEL,-50001,",
                                      "$ZQPEL,99999999999999999999,",
                                      "$ZQPEL,20,9999_1:1,0\n\r",
                                      "$ZQPEL,4242,\n\r"};
    std::vector<std::string> all;
    all.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        switch (pick(5)) {
            case 0:  // random bytes
                all.push_back(junk(pick(200), bytes));
                break;
            case 1:  // the address, then no usable number
                all.push_back("$ZQPEL," + junk(pick(14), "0123456789-+, x"));
                break;
            case 2:  // a sounder sentence with a garbled key
                all.push_back("$ZQPEL," + std::to_string(sounderSentences[pick(8)]) + "," +
                              junk(pick(20), "0123456789_:,;ab"));
                break;
            case 3:
                all.push_back(nearMisses[pick(10)]);
                break;
            default:  // the largest datagram there is, now and then
                all.push_back(pick(100) == 0 ? std::string(65507, 'Z')
                                             : junk(pick(60), "$PTIDER0123,"));
                break;
        }
    }
    return all;
}

// 100,000 garbage datagrams as fast as they can be sent while a logging
// session runs, a well-formed logging sentence after every thousandth: ZOR
// stays up, answers, and logging goes on. How many of the well-formed ones
// made it through is reported (UDP drops what does not fit the socket's
// buffer while ZOR is busy with garbage).
TEST_F(Faults, GarbageFloodDuringALoggingSession) {
    Start();
    StartHandlers({&kDrz1, &kXdrz1}, {"1302_221"});
    ASSERT_EQ(Zorctl({"log-start", "1302_221", "1"}), 0);
    ASSERT_TRUE(Eventually([&] { return Journal(kDrz1).size() == 2; }));

    const std::vector<std::string> garbage = Garbage(4096);
    constexpr int kFlood = 100000, kEvery = 1000;
    boost::asio::io_context context;
    boost::asio::ip::udp::socket out(context, boost::asio::ip::udp::v4());
    const boost::asio::ip::udp::endpoint zor(boost::asio::ip::address_v4::loopback(), 4001);
    int wellFormed = 0;
    const auto began = Clock::now();
    for (int i = 0; i < kFlood; ++i) {
        boost::system::error_code ignored;
        out.send_to(boost::asio::buffer(garbage[static_cast<size_t>(i) % garbage.size()]), zor, 0,
                    ignored);
        if (i % kEvery == kEvery / 2) {
            const std::string sentence =
                "$ZQPEL,20,1302_221:" + std::to_string(1000 + wellFormed++) + ",0\n\r";
            out.send_to(boost::asio::buffer(sentence), zor, 0, ignored);
        }
    }
    const int floodMs = Milliseconds(Clock::now() - began);
    const int aliveMs = AliveWithin(120000);
    ASSERT_GE(aliveMs, 0) << "no alive answer after the flood";
    // Everything queued is worked off: a sentence sent now is the last one.
    ASSERT_EQ(Zorctl({"log-start", "1302_221", "9999"}), 0);
    ASSERT_TRUE(Eventually(
        [&] {
            const Lines j = Journal(kDrz1);
            return !j.empty() && j.back().rfind("$ZQPEL,1,9999,", 0) == 0;
        },
        120000));
    // The counters of the well-formed ones are 1000 and on.
    int arrived = 0;
    for (const std::string& line : Journal(kDrz1)) {
        if (line.rfind("$ZQPEL,1,", 0) != 0) continue;
        const int counter = std::atoi(line.c_str() + 9);
        if (counter >= 1000 && counter < 1000 + wellFormed) ++arrived;
    }
    const std::string status =
        zortest::ReadFile("/proc/" + std::to_string(run.Process().processId()) + "/status");
    const size_t rss = status.find("VmRSS:");
    RecordProperty("flood_ms", floodMs);
    RecordProperty("alive_after_flood_ms", aliveMs);
    RecordProperty("well_formed_sent", wellFormed);
    RecordProperty("well_formed_arrived", arrived);
    RecordProperty("messages_logged", static_cast<int>(Messages().size()));
    std::cout << "flood of " << kFlood << " garbage datagrams in " << floodMs << " ms: " << arrived
              << " of " << wellFormed
              << " well-formed logging sentences sent during it reached the DRZ; alive answered "
              << aliveMs << " ms after the flood; " << Messages().size()
              << " operator messages logged; "
              << (rss != std::string::npos ? status.substr(rss, status.find('\n', rss) - rss) : "")
              << "\n";
    EXPECT_GT(arrived, 0);
    ExpectWholeMessages({433});
    auto [code, took] = Shutdown(60000);
    EXPECT_EQ(code, 0);
}

// A token file that cannot be parsed is put aside and made anew from the
// token database; ZOR starts as usual.
TEST_F(Faults, CorruptTokenFile) {
    const fs::path tokens = run.DataFolder() / "PELTokens.json";
    std::ofstream(tokens, std::ios::trunc)
        << "{\"version\": \"1\", \"tokens\": [ {\"Name\": \"RUNT_PA";
    Start();
    EXPECT_TRUE(Eventually([&] { return !zortest::CommandLines("Kestlog.exe").empty(); }));
    bool asideKept = false;
    for (const auto& entry : fs::directory_iterator(run.DataFolder()))
        if (entry.path().filename().string().rfind("PELTokens.json.corrupt-", 0) == 0)
            asideKept = zortest::ReadFile(entry.path()).find("RUNT_PA") != std::string::npos;
    EXPECT_TRUE(asideKept);
    EXPECT_NE(zortest::ReadFile(tokens).find("\"RUNT_PARAM_RTCM_INIT_START_DISABLE\""),
              std::string::npos);
    EXPECT_GE(AliveWithin(5000), 0);
    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
}

// Another program of the suite holds the token lock while ZOR starts: the
// token reads wait for it (about 10 s per try) and ZOR then starts with
// what the file says.
TEST_F(Faults, LockedTokenFile) {
    // The token says: start no logger.
    const fs::path tokens = run.DataFolder() / "PELTokens.json";
    std::string text = zortest::ReadFile(tokens);
    const size_t at = text.find("\"RUNT_PARAM_RTCM_INIT_START_DISABLE\"");
    ASSERT_NE(at, std::string::npos);
    const size_t value = text.find("\"Value\": \"", at) + 10;
    text.replace(value, text.find('"', value) - value, "1");
    std::ofstream(tokens, std::ios::trunc) << text;

    QProcess holder;
    holder.start(ZOR_LOCK_HOLDER,
                 {QString::fromStdString((run.DataFolder() / "token.lck").string()), "12000"});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    ASSERT_EQ(holder.readAllStandardOutput().trimmed().toStdString(), "locked");
    const auto locked = Clock::now();
    ZorOnDemoSuite::Start();
    ASSERT_TRUE(TraceHas("Startet SVP Logger RS2UDP process", 60000)) << run.Stdout();
    const int upMs = Milliseconds(Clock::now() - locked);
    RecordProperty("up_after_ms", upMs);
    std::cout << "token lock held for 12 s: zor up after " << upMs << " ms\n";
    EXPECT_GE(upMs, 10000);
    EXPECT_TRUE(Eventually([&] { return holder.state() == QProcess::NotRunning; }));
    EXPECT_NE(run.Stdout().find("File lock failed. Giving up after 100 tries"), std::string::npos);
    // Read once the lock was free: the loggers stay away.
    EXPECT_TRUE(zortest::CommandLines("Kestlog.exe").empty());
    EXPECT_TRUE(zortest::CommandLines("Morvlog.exe").empty());
    EXPECT_GE(AliveWithin(5000), 0);
    auto [status, took] = Shutdown();
    EXPECT_EQ(status, 0);
}

}  // namespace
