// `zorctl check` on the demo suite spoilt one way at a time, and `zorctl
// messages` against a real zor: the real binaries, the real data source, in
// a PID and network namespace of their own (a port held, a process image
// running, are the test's own).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "E2eFixture.h"

namespace fs = std::filesystem;
using zortest::ReadFile;

namespace {

// A UDP port held by the test process for as long as the object lives.
class HeldPort {
  public:
    explicit HeldPort(uint16_t port) : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bound =
            m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Only a valid descriptor is closed, and closing it frees the port. A fault that returns a
    // HeldPort through its shared_ptr therefore keeps the port taken until the test body ends.
    ~HeldPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // Copying is deleted so that two objects can never close the same descriptor twice.
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool Bound() const { return m_bound; }

  private:
    int m_fd;
    // Stays false unless the socket was opened and the bind succeeded.
    bool m_bound = false;
};

// Status -1 stands for zorctl timing out or ending abnormally. On a timeout, out and err are also
// left empty.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

class ZorctlOnDemoSuite : public e2e::ZorE2e {
  protected:
    // The base SetUp must run first, because it prepares `run`, whose work directory receives the
    // copy.
    void SetUp() override {
        ZorE2e::SetUp();
        // The grid server ZOR starts from its working directory.
        fs::copy_file(fs::path(ZOR_SUITE_DIR) / "Tessera.exe", run.WorkDir() / "Tessera.exe",
                      fs::copy_options::overwrite_existing);
    }

    // Starts zorctl with the run's environment and working directory, so it reads the same data
    // source, settings and odbc.ini as ZOR would. If zorctl has not finished within `ms`, it is
    // killed and given up to 5 s to go, and a default Result (status -1) is returned.
    Result Ctl(const QStringList& words, int ms = 30000) {
        QProcess ctl;
        ctl.setProcessEnvironment(run.Env());
        ctl.setWorkingDirectory(QString::fromStdString(run.WorkDir().string()));
        ctl.start(ZORCTL_BINARY, words);
        Result result;
        if (!ctl.waitForFinished(ms)) {
            ctl.kill();
            ctl.waitForFinished(5000);
            return result;
        }
        // exitCode() means something only after a normal exit. A crash therefore maps to -1, and
        // its output is still read.
        result.status = ctl.exitStatus() == QProcess::NormalExit ? ctl.exitCode() : -1;
        result.out = ctl.readAllStandardOutput().toStdString();
        result.err = ctl.readAllStandardError().toStdString();
        return result;
    }

    // The FAIL lines of a check's output.
    static std::vector<std::string> FailLines(const std::string& out) {
        std::vector<std::string> lines;
        std::stringstream in(out);
        // getline splits at '\n'. A line counts only if it starts with "FAIL", because rfind at
        // position 0 is a prefix test. "warn" lines and lines that merely mention FAIL are
        // skipped.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("FAIL", 0) == 0) lines.push_back(line);
        return lines;
    }

    // Paths into the run's data folder, where gui.ini, SurveyInfo.ini, PELTokens.json and zor.ini
    // live.
    std::string DataFile(const std::string& name) { return (run.DataFolder() / name).string(); }
    fs::path RawRoot() { return run.WorkDir() / "rawdata"; }
};

// ---- the demo suite passes ----------------------------------------------------

TEST_F(ZorctlOnDemoSuite, CheckPassesTheDemoSuiteAndChangesNothing) {
    // gui.ini without the key: ZOR's start would write it; a check must not.
    {
        // The trunc leaves gui.ini holding only the group header.
        std::ofstream gui(DataFile("gui.ini"), std::ios::trunc);
        gui << "[RUNTIME]\n";
    }
    // Snapshots of the three files, compared byte for byte after the check.
    const std::string files[] = {DataFile("gui.ini"), DataFile("SurveyInfo.ini"),
                                 DataFile("PELTokens.json")};
    std::vector<std::string> before;
    for (const auto& f : files) before.push_back(ReadFile(f));
    // Reads the port allocation before the check. The value is -1 if the statement did not prepare
    // or inst_sounders has no row, and only the first row is read.
    const long long port = [&] {
        sqlite3* db = nullptr;
        sqlite3_open(run.DatabaseFile().c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT curr_conf_port FROM inst_sounders", -1, &st, nullptr);
        // A null statement short-circuits, so sqlite3_step is never called on it.
        long long value = st && sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        sqlite3_close(db);
        return value;
    }();

    const Result r = Ctl({"check"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(FailLines(r.out).empty()) << r.out;
    // The one warning of the demo suite: it has no zor.ini, so its ports
    // hear every host.
    for (size_t at = r.out.find("\nwarn"); at != std::string::npos;
         at = r.out.find("\nwarn", at + 1))
        EXPECT_EQ(r.out.compare(at, 16, "\nwarn  network: "), 0) << r.out;
    // A single warning line names both the command port 4001 and the handler port 23244.
    EXPECT_NE(r.out.find("\nwarn  network: ports 4001, 23244, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" open to the network: any host that reaches this workstation may "
                         "command ZOR"),
              std::string::npos)
        << r.out;
    // The launches as ZOR makes them: its ports, the first raw-data file.
    EXPECT_NE(r.out.find("-udpout 4001 -confsock " + std::to_string(port + 10)), std::string::npos)
        << r.out;
    // The check's launch lines must carry the allocated port itself, and the tide bridge must get
    // that port plus 10. For example, curr_conf_port 5000 expects "-confsock 5000" and "-udpout
    // 4001 -confsock 5010".
    EXPECT_NE(r.out.find("-confsock " + std::to_string(port)), std::string::npos) << r.out;
    // DRZ, XDRZ and the handler of 1302_221 get three consecutive ports.
    EXPECT_NE(r.out.find("ports: DRZ 23242, XDRZ 23243, handler 23244"), std::string::npos);
    // The first raw-data file lies under the run's rawdata folder, in the current survey
    // NorthBank, with counter 0001.
    EXPECT_NE(r.out.find("first raw-data file: " + RawRoot().string() + "/NorthBank/0001_"),
              std::string::npos)
        << r.out;

    // Nothing written: settings, token file, port allocation, process list.
    for (size_t i = 0; i < std::size(files); ++i)
        EXPECT_EQ(ReadFile(files[i]), before[i]) << files[i];
    // The database is read again. The conf port must be unchanged and pid_list and arrivedMessages
    // must be empty: the check registers no process and logs no message.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(run.DatabaseFile().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT (SELECT curr_conf_port FROM inst_sounders), (SELECT count(*) FROM "
                       "pid_list), (SELECT count(*) FROM arrivedMessages)",
                       -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(st, 0), port);
    EXPECT_EQ(sqlite3_column_int(st, 1), 0);
    EXPECT_EQ(sqlite3_column_int(st, 2), 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Removing the XDRZ row of the 1602 sounder gives both runs the same single fault, so their
// findings can be compared.
TEST_F(ZorctlOnDemoSuite, CheckJsonIsOneDocumentWithTheSameFindings) {
    Sql("DELETE FROM distribution_process WHERE kind = 'XDRZ' AND sounder_id = (SELECT id FROM "
        "sounders WHERE soundertype = 1602)");
    const Result text = Ctl({"check"});
    const Result json = Ctl({"check", "--json"});
    // Status 1 is what a check with at least one FAIL returns.
    EXPECT_EQ(json.status, 1);
    QJsonParseError error{};
    // On a parse failure, `error` holds the reason and the document is not an object, so the
    // ASSERT shows both.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error);
    ASSERT_TRUE(doc.isObject()) << error.errorString().toStdString() << json.out;
    const QJsonObject root = doc.object();
    EXPECT_FALSE(root["ok"].toBool());
    // The JSON failure count must equal the number of FAIL lines the text form printed for the
    // same database.
    EXPECT_EQ(root["failed"].toInt(), static_cast<int>(FailLines(text.out).size()));
    const QJsonArray checks = root["checks"].toArray();
    bool found = false;
    for (const auto& c : checks) {
        const QJsonObject o = c.toObject();
        // Each FAIL entry for this item overwrites `found`, so the last such entry decides, and it
        // must carry message 456.
        if (o["verdict"].toString() == "FAIL" && o["item"].toString() == "sounder 1602_60")
            found = o["message"].toInt() == 456;
    }
    EXPECT_TRUE(found) << json.out;
}

// Status 2 is expected both for a positional word after "check" and for an unknown option.
TEST_F(ZorctlOnDemoSuite, CheckRefusesAWrongCommandLine) {
    EXPECT_EQ(Ctl({"check", "1302"}).status, 2);
    EXPECT_EQ(Ctl({"check", "--frobnicate"}).status, 2);
}

// Who holds the command port decides: ZOR itself is a warning (a second
// one would end at once); any other program a failure, since address reuse
// lets it take datagrams meant for ZOR.
TEST_F(ZorctlOnDemoSuite, WhoHoldsTheCommandPortDecides) {
    {
        // Another program is copied in under the name "zor" and made to hold 4001 with --port. The
        // check is expected to call this holder running ZOR, as a warning.
        const fs::path zor = run.WorkDir() / "zor";
        fs::copy_file(fs::path(ZOR_SUITE_DIR) / "Watchdog.exe", zor);
        QProcess holder;
        holder.start(QString::fromStdString(zor.string()), {"--port", "4001"});
        ASSERT_TRUE(holder.waitForStarted());
        const std::string line = "warn  running ZOR: the command port 4001 is held by pid " +
                                 std::to_string(holder.processId());
        Result r;
        // Repeats the check up to 50 times because waitForStarted returns before the holder has
        // necessarily bound the port. The loop stops at the first output that names it.
        for (int i = 0; i < 50; ++i) {
            r = Ctl({"check"});
            if (r.out.find(line) != std::string::npos) break;
        }
        // A warning alone leaves the status at 0.
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        // The holder is killed and waited for inside the block, so the check below sees only the
        // test's own socket on 4001.
        holder.kill();
        holder.waitForFinished(5000);
    }
    // The test process itself now holds 4001, which is why the expected pid below is getpid().
    HeldPort command(4001);
    ASSERT_TRUE(command.Bound());
    const Result r = Ctl({"check"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("FAIL  running ZOR: the command port 4001 is held by pid " +
                         std::to_string(::getpid())),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("which is not ZOR: with address reuse it takes datagrams meant for ZOR"),
              std::string::npos)
        << r.out;
}

// ---- one fault at a time ------------------------------------------------------

struct Fault {
    const char* name;
    // Spoils the suite; may hold something (a port) until the check ran.
    std::function<std::shared_ptr<void>(ZorctlOnDemoSuite&)> spoil;
    // Extra words after "check", such as sounder keys. The two port faults come only from the keys
    // they pass.
    QStringList keys;
    const char* item;  // the finding's item
    const char* text;  // part of its text
    // A nonzero value must appear as a trailing " [message N]"; 0 means the line must carry no
    // message tag at all.
    int message;       // the message number shown; 0 for none
};

// Makes gtest print a fault by its name.
void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

// Re-exposes protected members as public, so that the fault lambdas, which take a
// ZorctlOnDemoSuite&, can reach them after a static_cast. The cast holds because spoil is only
// called with a CheckFaults.
class CheckFaults : public ZorctlOnDemoSuite, public testing::WithParamInterface<Fault> {
  public:
    using ZorctlOnDemoSuite::DataFile;
    using ZorctlOnDemoSuite::RawRoot;
    using ZorctlOnDemoSuite::run;
    using ZorctlOnDemoSuite::Sql;
};

// Each entry spoils the freshly set up suite in one way and names the finding the check must
// report for it.
const Fault kFaults[] = {
    {"DrzRowMissing",
     [](ZorctlOnDemoSuite& t) {
         static_cast<CheckFaults&>(t).Sql(
             "DELETE FROM distribution_process WHERE kind = 'DRZ' AND sounder_id = (SELECT id "
             "FROM sounders WHERE soundertype = 1302)");
         return nullptr;
     },
     {},
     "sounder 1302_221",
     "no DRZ row",
     455},
    {"XdrzRowMissing",
     [](ZorctlOnDemoSuite& t) {
         static_cast<CheckFaults&>(t).Sql(
             "DELETE FROM distribution_process WHERE kind = 'XDRZ' AND sounder_id = (SELECT id "
             "FROM sounders WHERE soundertype = 1602)");
         return nullptr;
     },
     {},
     "sounder 1602_60",
     "no XDRZ row",
     456},
    {"BridgeRowMissing",
     [](ZorctlOnDemoSuite& t) {
         // Empties the table outright, which leaves no bridge parameters for any process.
         static_cast<CheckFaults&>(t).Sql("DELETE FROM terratec_proc_param");
         return nullptr;
     },
     {},
     "RTCM logger",
     "Not able to read RTCMLOGGER process parameters",
     575},
    {"DrzProgramMissing",
     [](ZorctlOnDemoSuite& t) {
         static_cast<CheckFaults&>(t).Sql(
             "UPDATE distribution_process SET path = '/nowhere/drzdist.exe' WHERE kind = 'DRZ'");
         return nullptr;
     },
     {"1302_221"},
     "sounder 1302_221",
     "DRZ: cannot start \"/nowhere/drzdist.exe\"",
     466},
    {"XdrzProgramNotExecutable",
     [](ZorctlOnDemoSuite& t) {
         auto& f = static_cast<CheckFaults&>(t);
         const fs::path program = f.run.WorkDir() / "XDRZ.exe";
         std::ofstream(program) << "#!/bin/sh\n";
         // Leaves owner read and write but no execute bit, so the path exists yet cannot be run.
         fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
         f.Sql("UPDATE distribution_process SET path = '" + program.string() +
               "' WHERE kind = 'XDRZ'");
         return nullptr;
     },
     {"1602_60"},
     "sounder 1602_60",
     "not executable",
     467},
    {"BridgeProgramMissing",
     [](ZorctlOnDemoSuite& t) {
         static_cast<CheckFaults&>(t).Sql(
             "UPDATE rs2udp_parameters SET rs_path = '/nowhere/RStoUDP.exe'");
         return nullptr;
     },
     {},
     "tide bridge",
     "cannot start \"/nowhere/RStoUDP.exe\"",
     447},
    // 1302_222's DRZ port is 1302_221's XDRZ port, by the port rule.
    {"TwoSoundersOnOnePort",
     [](ZorctlOnDemoSuite&) { return nullptr; },
     {"1302_221", "1302_222"},
     "ports",
     "port 23243 is given to XDRZ of 1302_221, DRZ of 1302_222",
     0},
    // (5953 * 10 + 10000 + 6 + 1) modulo 65536 is the command port.
    {"SounderOnAFixedPort",
     [](ZorctlOnDemoSuite&) { return nullptr; },
     {"5953_6"},
     "ports",
     "port 4001 is given to DRZ of 5953_6, ZOR_CMD",
     0},
    {"PortTakenByAnotherProcess",
     [](ZorctlOnDemoSuite&) -> std::shared_ptr<void> {
         // Takes the port that the expected finding names for XDRZ of 1602_60. The shared_ptr
         // keeps it bound while the check runs.
         auto held = std::make_shared<HeldPort>(12062);
         // EXPECT rather than ASSERT, because ASSERT cannot be used in a lambda that returns a
         // value.
         EXPECT_TRUE(held->Bound());
         return held;
     },
     {},
     "ports",
     "port 12062 of XDRZ of 1602_60 is already bound on this machine by pid",
     0},
    {"TokenFileUnreadable",
     [](ZorctlOnDemoSuite& t) {
         // An unterminated JSON array, which cannot parse into an object.
         std::ofstream(static_cast<CheckFaults&>(t).DataFile("PELTokens.json"), std::ios::trunc)
             << "{\"tokens\": [";
         return nullptr;
     },
     {},
     "token file",
     "is not a JSON object",
     0},
    {"RawDataRootMissing",
     [](ZorctlOnDemoSuite& t) {
         fs::remove_all(static_cast<CheckFaults&>(t).RawRoot());
         return nullptr;
     },
     {},
     "raw data",
     "does not exist",
     0},
    {"RawDataRootReadOnly",
     [](ZorctlOnDemoSuite& t) -> std::shared_ptr<void> {
         const std::string root = static_cast<CheckFaults&>(t).RawRoot().string();
         // Root writes through permission bits: a read-only file system it
         // cannot (the test's mount namespace is its own).
         if (::geteuid() != 0) {
             // For a non-root user, dropping the write bit is enough.
             fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
             return nullptr;
         }
         // The deleter runs even though the stored pointer is null. The read-only tmpfs is
         // therefore unmounted when `held` goes out of scope after the check.
         EXPECT_EQ(::mount("tmpfs", root.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
         return std::shared_ptr<void>(nullptr, [root](void*) { ::umount(root.c_str()); });
     },
     {},
     "raw data",
     "is not writable",
     0},
    {"NoDataSource",
     [](ZorctlOnDemoSuite& t) {
         // An odbc.ini that has the group header but no ZPELDB entry.
         std::ofstream(static_cast<CheckFaults&>(t).run.WorkDir() / "odbc.ini", std::ios::trunc)
             << "[ODBC Data Sources]\n";
         return nullptr;
     },
     {},
     "database",
     "cannot log in to the data source \"ZPELDB\"",
     0},
};

TEST_P(CheckFaults, NamesTheFaultAndItsMessage) {
    const Fault& fault = GetParam();
    // `held` lives to the end of this body, past the check.
    const std::shared_ptr<void> held = fault.spoil(*this);
    // Snapshot of the token file, taken after spoiling, so a fault that rewrote the file is
    // compared against its own spoilt version.
    const std::string tokens = ReadFile(DataFile("PELTokens.json"));
    const Result r = Ctl(QStringList{"check"} + fault.keys);
    // A look changes nothing, an unreadable token file included.
    EXPECT_EQ(ReadFile(DataFile("PELTokens.json")), tokens);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // For example, item "ports" gives the prefix "FAIL  ports: ".
    const std::string head = std::string("FAIL  ") + fault.item + ": ";
    bool found = false;
    for (const std::string& line : FailLines(r.out)) {
        // Lines without the item prefix or the expected text are skipped.
        if (line.rfind(head, 0) != 0 || line.find(fault.text) == std::string::npos) continue;
        // For message 455 the tag is " [message 455]", and it must end the line exactly.
        const std::string tag = " [message " + std::to_string(fault.message) + "]";
        found = fault.message == 0
                    ? line.find("[message") == std::string::npos
                    : line.size() >= tag.size() &&
                          line.compare(line.size() - tag.size(), tag.size(), tag) == 0;
        // Stops at the first line that passes. A matching line with the wrong tag does not end the
        // search.
        if (found) break;
    }
    EXPECT_TRUE(found) << "expected " << head << "..." << fault.text << " with message "
                       << fault.message << "\n"
                       << r.out << r.err;
}

// Each instance is named after its fault, for example NamesTheFaultAndItsMessage/DrzRowMissing.
INSTANTIATE_TEST_SUITE_P(OneEach, CheckFaults, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& info) { return info.param.name; });

// ---- the operator messages of a real ZOR ----------------------------------------

TEST_F(ZorctlOnDemoSuite, MessagesListsWhatZorLoggedAndFollowsNewOnes) {
    // Without the DRZ row of 1602, the start list below makes ZOR log 455.
    Sql("DELETE FROM distribution_process WHERE kind = 'DRZ' AND sounder_id = (SELECT id FROM "
        "sounders WHERE soundertype = 1602)");
    Start();
    QProcess follow;
    follow.setProcessEnvironment(run.Env());
    // The follower's output goes to a file that is read again on each poll.
    follow.setStandardOutputFile(QString::fromStdString((run.Root() / "follow.txt").string()));
    follow.start(ZORCTL_BINARY, {"messages", "--follow"});
    ASSERT_TRUE(follow.waitForStarted(5000));
    // Reads the whole file on each call, so each poll sees everything written so far.
    const auto followed = [&] { return ReadFile(run.Root() / "follow.txt"); };

    // A garbled sentence (433), then a start list for a sounder without its
    // DRZ row (455), both after the follow began.
    e2e::SendUdp("$ZQPEL,20,12:4\n\r", 4001);
    // The expected text ends in "...", which shows the sentence only in part.
    const std::string garbled = "  433  Garbled command sentence received: $ZQPEL,20,1...";
    EXPECT_TRUE(Eventually([&] { return followed().find(garbled) != std::string::npos; }))
        << followed();
    ASSERT_EQ(Zorctl({"start-list", "1602_60"}), 0);
    const std::string missing =
        "  455  DRZ process parameters could not be read for echo sounder type 1602, serial "
        "number 60.";
    EXPECT_TRUE(Eventually([&] { return followed().find(missing) != std::string::npos; }))
        << followed();

    // The plain list: the same two, oldest first, each once.
    const Result list = Ctl({"messages"});
    EXPECT_EQ(list.status, 0) << list.err;
    // Positions in the plain list, used to check the order.
    const size_t first = list.out.find(garbled), second = list.out.find(missing);
    ASSERT_NE(first, std::string::npos) << list.out;
    ASSERT_NE(second, std::string::npos) << list.out;
    EXPECT_LT(first, second);
    // find equal to rfind means the garbled message appears once in the follow output and was not
    // repeated.
    EXPECT_EQ(followed().find(garbled), followed().rfind(garbled)) << followed();

    // Since a time after both: nothing.
    const Result later = Ctl({"messages", "--since", "2999-01-01 00:00"});
    // An empty listing is printed as this exact line and nothing else.
    EXPECT_EQ(later.out, "(no message logged)\n");

    // terminate() sends SIGTERM, and the follower is expected to end on it with status 0.
    follow.terminate();
    EXPECT_TRUE(follow.waitForFinished(5000));
    EXPECT_EQ(follow.exitCode(), 0);
    StopLeftovers();
    ASSERT_EQ(Zorctl({"shutdown"}), 0);
    EXPECT_EQ(ExitCode(), 0);
}

TEST_F(ZorctlOnDemoSuite, MessagesSaysWhenTheDataSourceCannotBeReached) {
    std::ofstream(run.WorkDir() / "odbc.ini", std::ios::trunc) << "[ODBC Data Sources]\n";
    const Result r = Ctl({"messages"});
    // An unreachable data source gives status 1, with the reason on stderr.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zorctl messages: cannot log in to the data source \"ZPELDB\""),
              std::string::npos)
        << r.err;
    // A --since value that is not a date and time is refused with status 2 instead.
    EXPECT_EQ(Ctl({"messages", "--since", "yesterday"}).status, 2);
}

}  // namespace
