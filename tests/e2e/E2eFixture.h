#pragma once
// What the end-to-end tests share: the real zor on the demo suite (see
// ZorOnDemoSuite) driven through zorctl, the simulated DRZ and XDRZ
// programs of the two demo sounders and their journals.

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "ZorOnDemoSuite.h"

namespace e2e {

using controltest::CInbox;
using controltest::Clock;
using controltest::SendUdp;
using Lines = std::vector<std::string>;

// Journal lines are escaped: "\n" is written as the two characters \ n.
inline const std::string kGreeting = R"($ZQPEL,6,\n\r)";
inline const std::string kQuit = R"($ZQPEL,24,\n\r)";

// A simulated distribution program, known by its image and its port.
struct Peer {
    const char* image;
    uint16_t port;
};
inline constexpr Peer kDrz1{"drzdist.exe", 23242}, kXdrz1{"XDRZ.exe", 23243},
    kDrz2{"drzdist.exe", 12061}, kXdrz2{"XDRZ.exe", 12062};
inline constexpr Peer kAllPeers[] = {kDrz1, kXdrz1, kDrz2, kXdrz2};

// A journal line against its pattern: '#' stands for one decimal digit, all
// else is itself (journals never hold '#' where a pattern has one).
inline bool Matches(const std::string& line, const std::string& pattern) {
    if (line.size() != pattern.size()) return false;
    for (size_t i = 0; i < line.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (pattern[i] == '#' ? !digit : line[i] != pattern[i]) return false;
    }
    return true;
}

inline int Milliseconds(Clock::duration d) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

class ZorE2e : public zortest::ZorOnDemoSuite {
  protected:
    // zor is up once the auxiliary processes are: the controller supervises.
    void Start(const QStringList& more = {}) {
        ZorOnDemoSuite::Start(more);
        ASSERT_TRUE(TraceHas("Startet SVP Logger RS2UDP process", 30000)) << run.Stderr();
    }

    // How often `needle` occurs in the trace.
    size_t Count(const std::string& needle) {
        const std::string trace = Trace();
        size_t n = 0;
        for (size_t at = trace.find(needle); at != std::string::npos;
             at = trace.find(needle, at + 1))
            ++n;
        return n;
    }

    // The operator's tool; its exit status.
    int Zorctl(const QStringList& words) {
        QProcess ctl;
        ctl.setProcessEnvironment(run.Env());
        ctl.start(ZORCTL_BINARY, words);
        if (!ctl.waitForFinished(10000)) return -1;
        return ctl.exitCode();
    }

    // Sends a start list and waits until every listed demo sounder's DRZ and
    // XDRZ were greeted: the handlers are active.
    void StartHandlers(const std::vector<const Peer*>& peers, const QStringList& keys) {
        std::map<const Peer*, size_t> before;
        for (const Peer* p : peers) before[p] = Journal(*p).size();
        ASSERT_EQ(Zorctl(QStringList{"start-list"} + keys), 0);
        for (const Peer* p : peers)
            ASSERT_TRUE(Eventually([&] { return Journal(*p).size() > before[p]; }, 20000))
                << p->image << " " << p->port << "\n"
                << Trace();
    }

    // A peer's journal lines without their time stamps.
    Lines Journal(const Peer& peer) {
        Lines lines;
        std::stringstream in(
            zortest::ReadFile(run.WorkDir() / (std::string(peer.image) + "." +
                                               std::to_string(peer.port) + ".journal")));
        for (std::string line; std::getline(in, line);) {
            const size_t blank = line.find(' ');
            lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
        }
        return lines;
    }
    using ZorOnDemoSuite::Journal;
    bool JournalHas(const Peer& peer, const std::string& line, int ms = 10000) {
        return Eventually(
            [&] {
                const Lines j = Journal(peer);
                return std::find(j.begin(), j.end(), line) != j.end();
            },
            ms);
    }
    // Waits until the journal holds `patterns.size()` lines after `from`, then
    // checks each against its pattern (see Matches) and that nothing more
    // arrives.
    void ExpectJournal(const Peer& peer, size_t from, const Lines& patterns) {
        SCOPED_TRACE(std::string(peer.image) + " " + std::to_string(peer.port));
        EXPECT_TRUE(Eventually([&] { return Journal(peer).size() >= from + patterns.size(); }));
        EXPECT_FALSE(
            Eventually([&] { return Journal(peer).size() > from + patterns.size(); }, 300));
        const Lines j = Journal(peer);
        for (size_t i = 0; i < patterns.size() && from + i < j.size(); ++i)
            EXPECT_TRUE(Matches(j[from + i], patterns[i]))
                << j[from + i] << "\n  does not match  " << patterns[i];
    }
    bool Running(const Peer& peer) {
        for (const auto& [pid, line] : zortest::Processes(peer.image))
            if (line.find("--port " + std::to_string(peer.port)) != std::string::npos) return true;
        return false;
    }
    pid_t PidOf(const Peer& peer) {
        for (const auto& [pid, line] : zortest::Processes(peer.image))
            if (line.find("--port " + std::to_string(peer.port)) != std::string::npos) return pid;
        return 0;
    }

    // The pid_list rows: process name and id.
    std::map<std::string, int> PidRows() {
        std::map<std::string, int> rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(run.DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "SELECT proc_name, pid FROM pid_list", -1, &st, nullptr);
            while (st && sqlite3_step(st) == SQLITE_ROW)
                rows[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] =
                    sqlite3_column_int(st, 1);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return rows;
    }

    // How long a statement waits for a locked database (the data source's
    // Timeout), for the runs that lock it.
    void SetDatabaseTimeout(int ms) {
        const auto ini = run.WorkDir() / "odbc.ini";
        std::string text = zortest::ReadFile(ini);
        const size_t at = text.find("Timeout=");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, text.find('\n', at) - at, "Timeout=" + std::to_string(ms));
        std::ofstream(ini) << text;
    }

    // The end by sentence 24, with what termPEL.cmd would stop done by the
    // test; the exit status and how long it took.
    std::pair<int, Clock::duration> Shutdown(int ms = 30000) {
        StopLeftovers();
        const auto sent = Clock::now();
        if (Zorctl({"shutdown"}) != 0) return {-2000, {}};
        const int status = ExitCode(ms);
        return {status, Clock::now() - sent};
    }

    void DumpAll() {
        for (const Peer& p : kAllPeers) {
            std::cout << "== " << p.image << " " << p.port << "\n";
            for (const auto& l : Journal(p)) std::cout << l << "\n";
        }
        // The end of the trace: what led to the failure.
        const std::string trace = Trace();
        const size_t keep = 30000;
        std::cout << "== trace (end)\n"
                  << (trace.size() > keep ? trace.substr(trace.size() - keep) : trace)
                  << "== stderr\n"
                  << run.Stderr();
    }
    void TearDown() override {
        if (HasFailure()) DumpAll();
        ZorOnDemoSuite::TearDown();
    }
};

}  // namespace e2e
