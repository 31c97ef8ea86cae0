/*
 * Checks the platform layer's process handling on Linux: how a command line is split into words
 * without a shell, how a process name the kernel cut short is completed, and how ProcessManager
 * starts, waits for, kills and reaps children. Each ProcessManagerTest case starts copies of the
 * probe program through Start, which records every started id so TearDown can kill and reap
 * whatever a failing case leaves behind. Children's words and environment are read back through
 * ArgsOf and EnvOf, and their state through files under /proc. Several cases change process-wide
 * state (PATH, working directory, signal mask, disposition) and restore it afterwards.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Environment.h"
#include "Paths.h"
#include "Process.h"
#include "ProcessTestSupport.h"

using namespace std::chrono_literals;
using platform::LaunchOptions;
using platform::ProcessManager;
using platform::SplitCommandLine;
using process_test::ProbeFolder;
using process_test::StateOf;
using process_test::WaitUntil;
using Words = std::vector<std::string>;

namespace {

using Clock = std::chrono::steady_clock;

// A bound for "returns when its limit runs out, not later" that holds on a
// loaded machine.
constexpr auto kLateness = 400ms;

// One line and the exact words the split must give for it; the ProcessManagerTest cases reuse it
// with the line appended after the quoted probe.
struct SplitCase {
    const char* line;
    Words words;
};

TEST(SplitCommandLine, FollowsTheDocumentedRule) {
    // The cases pin the rule: blanks and tabs separate words, a double quote toggles quoting and
    // is itself dropped, so prog a"b c"d gives the single word ab cd; four quotes in a row give
    // one empty word, backslashes are plain bytes, an unbalanced quote runs to the end of the
    // line, and shell characters stay ordinary words.
    const SplitCase cases[] = {
        {"prog", {"prog"}},
        {"prog a b  c", {"prog", "a", "b", "c"}},
        {"  prog\ta\t\tb   ", {"prog", "a", "b"}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog \"\" x \"\"", {"prog", "", "x", ""}},
        {"prog \"\"\"\"", {"prog", ""}},
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog \"a\"\"b\"", {"prog", "ab"}},
        {"prog \"tab\tinside\"", {"prog", "tab\tinside"}},
        {"prog \"unbalanced  rest\tof line ", {"prog", "unbalanced  rest\tof line "}},
        {"prog a\"", {"prog", "a"}},
        {"C:\\Program\\ \"\\\\server\\share\\\" \\",
         {"C:\\Program\\", "\\\\server\\share\\", "\\"}},
        {"\"/opt/Velmor Dezidizu/drz\" -name DRZ_1302",
         {"/opt/Velmor Dezidizu/drz", "-name", "DRZ_1302"}},
        {"prog ; $(id) | > && `x` *", {"prog", ";", "$(id)", "|", ">", "&&", "`x`", "*"}},
        {"prog \xc3\xa4\xff\x01 \r\n", {"prog", "\xc3\xa4\xff\x01", "\r\n"}},
    };
    for (const auto& c : cases) {
        std::string error;
        // The error text is streamed on failure so a refused line shows its reason.
        const auto words = SplitCommandLine(c.line, &error);
        ASSERT_TRUE(words.has_value()) << c.line << ": " << error;
        EXPECT_EQ(*words, c.words) << c.line;
    }
}

TEST(SplitCommandLine, RefusesUnusableLinesWithAReason) {
    // "prog " is five bytes, so padding with kMaxCommandLine - 5 bytes makes the line exactly the
    // limit; the same line plus one byte must be refused.
    std::string longest = "prog " + std::string(platform::kMaxCommandLine - 5, 'x');
    ASSERT_EQ(longest.size(), platform::kMaxCommandLine);
    EXPECT_TRUE(SplitCommandLine(longest).has_value()) << "the longest line is accepted whole";

    std::string manyWords = "prog";
    // The loop adds kMaxArguments - 1 words after the program, so the line holds exactly the
    // maximum word count.
    for (std::size_t i = 1; i < platform::kMaxArguments; ++i) manyWords += " w";
    EXPECT_TRUE(SplitCommandLine(manyWords).has_value());

    // Refused: an empty or blank line, an empty program name, one byte or one word past each
    // limit, and a line holding a NUL byte, built with an explicit length because a plain C string
    // would end at the NUL.
    const std::string refused[] = {
        "",
        " \t  ",
        "\"\" arg",
        "\"\"",
        longest + "x",
        manyWords + " w",
        std::string("prog a\0b", 8),
    };
    for (const auto& line : refused) {
        std::string error;
        EXPECT_FALSE(SplitCommandLine(line, &error).has_value()) << line.size();
        EXPECT_FALSE(error.empty()) << line.size();
    }
    std::string error;
    SplitCommandLine(longest + "x", &error);
    EXPECT_NE(error.find("1025"), std::string::npos) << error;
}

// Lines as the database could hold them: any bytes, quotes unbalanced.
TEST(SplitCommandLine, AnyBytesGiveWordsOrARefusal) {
    // A fixed seed draws the same lines on every run, so a failing line can be reproduced.
    std::mt19937 random(20261211);
    const char alphabet[] = {'"', ' ', '\t', 'a', '\\', '\0', '\xff', '\x80', '\n', ';', '$'};
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 1099 bytes, some past the length limit; one byte in three is fully
        // random, the others come from the alphabet above.
        std::string line(random() % 1100, ' ');
        for (auto& c : line) {
            c = (random() % 3 == 0) ? static_cast<char>(random() & 0xff)
                                    : alphabet[random() % sizeof alphabet];
        }
        // Refusals are allowed; an accepted line must keep the invariants below: no word keeps a
        // quote, the words together never exceed the line's bytes since separators and quotes are
        // dropped, the count stays within kMaxArguments, and the program name is never empty.
        const auto words = SplitCommandLine(line);
        if (!words) continue;
        std::size_t total = 0;
        for (const auto& w : *words) {
            EXPECT_EQ(w.find('"'), std::string::npos);
            total += w.size();
        }
        EXPECT_LE(total, line.size());
        EXPECT_LE(words->size(), platform::kMaxArguments);
        EXPECT_FALSE(words->front().empty());
    }
}

// The sources of a name the kernel cut to 15 bytes, in their order.
TEST(ImageName, CutNamesAreCompletedFromWordsThenExecutable) {
    using platform::proc::ResolveImageName;
    // comm is the kernel's cut name, words the command line, exe the executable's path, name the
    // expected result.
    struct Case {
        const char* comm;
        Words words;
        const char* exe;
        const char* name;
    };
    // The cases require this order: a name shorter than 15 bytes is taken whole; a cut name is
    // completed from the base name of a word that starts with it, such as a script after an
    // interpreter or after env -S; failing that, from the executable's base name; if neither
    // starts with it, the cut name stays as it is.
    const Case cases[] = {
        {"XDRZ.exe", {"/x/other"}, "/x/other", "XDRZ.exe"},  // short: whole
        {"drzdistLongName", {"/opt/drzdistLongName.exe", "-a"}, "/opt/b", "drzdistLongName.exe"},
        {"ScriptWithALong",
         {"/bin/sh", "/s/ScriptWithALongName.sh", "x"},
         "/bin/dash",
         "ScriptWithALongName.sh"},
        {"ScriptWithALong",
         {"/usr/bin/env", "-S", "/s/ScriptWithALongName"},
         "",
         "ScriptWithALongName"},
        {"RewroteItsWords", {"worker: idle"}, "/usr/bin/RewroteItsWordsD", "RewroteItsWordsD"},
        {"RewroteItsWords", {}, "/usr/bin/gone", "RewroteItsWords"},
        {"fifteen_bytes_x", {"/p/fifteen_bytes_x"}, "", "fifteen_bytes_x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveImageName(c.comm, c.words, c.exe), c.name) << c.comm;
    }
}

class ProcessManagerTest : public ProbeFolder {
  protected:
    // The kill comes first so WaitAll's ten seconds are not spent on a sleeping probe and every
    // child is reaped before the base class tears down.
    void TearDown() override {
        // Whatever a failed test left running ends with it.
        for (int pid : m_started) ::kill(pid, SIGKILL);
        m_manager.WaitAll(10s);
        ProbeFolder::TearDown();
    }

    // Only positive ids are recorded, so TearDown never signals 0 or -1, which kill takes as the
    // whole process group or every process it may signal.
    int Start(const std::string& line, const LaunchOptions& options = {}) {
        const int pid = m_manager.Spawn(line, options);
        if (pid > 0) m_started.push_back(pid);
        return pid;
    }

    // Runs the probe with the command line and returns the words it got.
    Words RunProbe(const std::string& line, const LaunchOptions& options = {}) {
        const int pid = Start(line, options);
        EXPECT_GT(pid, 0) << line << ": " << m_manager.LastError();
        // The failed start is already reported by the expectation above; the empty list then also
        // fails the caller's comparison.
        if (pid <= 0) return {};
        // Waiting first means the probe has finished before its words are read back.
        EXPECT_EQ(m_manager.Wait(pid, 10s), pid);
        return ArgsOf(pid);
    }

    // Every Start goes through this manager, and TearDown waits on it.
    ProcessManager m_manager;
    // Every id Start got, including ones already reaped.
    std::vector<int> m_started;
};

TEST_F(ProcessManagerTest, ChildGetsExactlyTheWordsOfTheLine) {
    const std::string probe = m_probe.string();
    // Each line is appended after the quoted probe path; the probe's path comes back unquoted as
    // the first word, and the empty suffix checks a line holding the program alone.
    const SplitCase cases[] = {
        {"", {}},
        {" a b\tc", {"a", "b", "c"}},
        {" \"Velmor Dezidizu\\zpel\" \"\" x", {"Velmor Dezidizu\\zpel", "", "x"}},
        {" \t \"a\tb\"   c\"d e\"f  ", {"a\tb", "cd ef"}},
        {" -name DRZ \"unbalanced to the  end", {"-name", "DRZ", "unbalanced to the  end"}},
        {" C:\\Temp\\ \\\\srv\\x", {"C:\\Temp\\", "\\\\srv\\x"}},
        {" \xc3\xa4\xff", {"\xc3\xa4\xff"}},
        {" ; touch pwned && $(touch pwned2) > pwned3",
         {";", "touch", "pwned", "&&", "$(touch", "pwned2)", ">", "pwned3"}},
    };
    for (const auto& c : cases) {
        Words expected{probe};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(RunProbe(QuotedProbe() + c.line), expected) << c.line;
    }
    // The shell characters in the last case would create these files if the line went through a
    // shell.
    for (const char* file : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(process_test::fs::exists(m_dir / file)) << "a shell ran the line";
    }

    // The longest line runs whole.
    const std::string head = QuotedProbe() + " ";
    // The filler makes head plus filler exactly kMaxCommandLine bytes, the longest accepted line,
    // and it must arrive as one word.
    const std::string filler(platform::kMaxCommandLine - head.size(), 'y');
    EXPECT_EQ(RunProbe(head + filler), (Words{probe, filler}));
}

TEST_F(ProcessManagerTest, ProgramWithoutFolderIsLookedUpOnPath) {
    CopyProbe("zor-probe-on-path");
    // A missing folder comes first in PATH, so the lookup must skip it and find the copy in m_dir;
    // the child still gets the name as written as its first word, while ProgramOf reports the full
    // path found.
    platform::ScopedEnv path("PATH", "/nonexistent:" + m_dir.string() + ":/usr/bin:/bin");
    EXPECT_EQ(RunProbe("zor-probe-on-path one"), (Words{"zor-probe-on-path", "one"}));
    EXPECT_EQ(platform::ProgramOf("zor-probe-on-path one"), (m_dir / "zor-probe-on-path").string());

    // A relative path with a folder is taken from the working directory.
    const auto previous = process_test::fs::current_path();
    // The working directory belongs to the whole process; RunProbe uses only expectations, so the
    // restoring line after it always runs before anything is checked.
    process_test::fs::current_path(m_root);
    const Words got = RunProbe("\"./Velmor Dezidizu/zor-probe-on-path\" two");
    process_test::fs::current_path(previous);
    EXPECT_EQ(got, (Words{"./Velmor Dezidizu/zor-probe-on-path", "two"}));
}

TEST_F(ProcessManagerTest, StartThatCannotHappenFailsAtOnce) {
    WriteFile("not-executable", "#!/bin/sh\nexit 0\n", false);
    WriteFile("no-interpreter-line", "exit 0\n", true);
    WriteFile("missing-interpreter", "#!/nonexistent/interpreter\n", true);
    const std::string dir = "\"" + m_dir.string() + "/";
    // Each line fails for a different reason: no such file, a bare name not on PATH, files that
    // cannot be executed or whose interpreter is missing, a folder, an unbalanced quote that makes
    // the rest the name, a line over the limit, an empty line and an empty program name.
    const std::string lines[] = {
        "/nonexistent/program -a",
        "zor-no-such-program-anywhere -a",
        dir + "not-executable\"",
        dir + "no-interpreter-line\"",
        dir + "missing-interpreter\"",
        dir + "\"",        // a folder
        dir + "probe -a",  // unbalanced: the whole rest is the program's name
        QuotedProbe() + " " + std::string(platform::kMaxCommandLine, 'x'),
        "",
        "\"\" x",
    };
    for (const auto& line : lines) {
        // The look without a start refuses what the start refuses.
        std::string why;
        EXPECT_FALSE(platform::ProgramOf(line, &why).has_value()) << line;
        EXPECT_FALSE(why.empty()) << line;
        const auto start = Clock::now();
        EXPECT_EQ(Start(line), -1) << line;
        // The two-second bound shows the failure is found at the start itself, not after waiting
        // for a child.
        EXPECT_LT(Clock::now() - start, 2s) << line;
        EXPECT_FALSE(m_manager.LastError().empty()) << line;
    }
    // WaitAll returns how many children still run; zero means no refused start left an entry
    // behind.
    EXPECT_EQ(m_manager.WaitAll(0ms), 0) << "a failed start leaves no process to wait for";
}

TEST_F(ProcessManagerTest, EnvironmentIsInheritedOrOnlyPath) {
    platform::ScopedEnv marker("ZOR_PROCESS_TEST_MARK", "Velmor Dezidizu");
    const std::string path = platform::GetEnv("PATH");

    // Default options inherit the environment, so the marker set above must reach the child.
    LaunchOptions inherit;
    const int a = Start(QuotedProbe(), inherit);
    ASSERT_GT(a, 0);
    ASSERT_EQ(m_manager.Wait(a, 10s), a);
    const Words inherited = EnvOf(a);
    EXPECT_NE(
        std::find(inherited.begin(), inherited.end(), "ZOR_PROCESS_TEST_MARK=Velmor Dezidizu"),
        inherited.end());
    // More than the marker alone: the child gets the whole environment, not a one-entry list.
    EXPECT_GE(inherited.size(), 2u);

    LaunchOptions own;
    // Without inheritance the child gets exactly one variable, PATH copied from this process.
    own.inheritEnvironment = false;
    const int b = Start(QuotedProbe(), own);
    ASSERT_GT(b, 0);
    ASSERT_EQ(m_manager.Wait(b, 10s), b);
    EXPECT_EQ(EnvOf(b), (Words{"PATH=" + path}));
}

// Reads "Name:\t<hex>" from /proc/<pid>/status.
std::uint64_t StatusMask(int pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 is a prefix test; stoull skips the tab after the colon and parses
        // the rest as hex.
        if (line.rfind(name + ":", 0) == 0)
            return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    }
    return ~0ull;
}

// Names sort as strings, so "10" would come before "2"; the only comparison, with "0", "1", "2",
// is unaffected.
std::vector<std::string> OpenDescriptors(int pid) {
    std::vector<std::string> fds;
    for (const auto& entry :
         process_test::fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        fds.push_back(entry.path().filename().string());
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

TEST_F(ProcessManagerTest, LaunchSettingsReachTheChild) {
    // What ZOR's own threads do: block some signals, ignore others, hold
    // descriptors that are not close-on-exec.
    sigset_t block;
    // The blocked signal, the ignored one and the inheritable descriptor are in place during both
    // starts, so the children show whether the start resets them.
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &before), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &previous), 0);
    const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
    ASSERT_GE(leaked, 3);

    // This process's own session, group and nice value are the baseline for the child that shares
    // its session.
    platform::proc::Stat self;
    ASSERT_TRUE(platform::proc::ReadStat(::getpid(), &self));

    // a gets its own session and high priority; b keeps this process's session and group.
    LaunchOptions own;  // no console window: a session of its own
    own.highPriority = true;
    LaunchOptions shared;
    shared.ownSession = false;
    const int a = Start(QuotedProbe() + " --sleep", own);
    const int b = Start(QuotedProbe() + " --sleep", shared);

    ::close(leaked);
    sigaction(SIGUSR2, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_GT(a, 0) << m_manager.LastError();
    ASSERT_GT(b, 0) << m_manager.LastError();

    platform::proc::Stat sa;
    platform::proc::Stat sb;
    ASSERT_TRUE(platform::proc::ReadStat(a, &sa));
    ASSERT_TRUE(platform::proc::ReadStat(b, &sb));
    // A session leader's session and group ids equal its own pid.
    EXPECT_EQ(sa.session, a);
    EXPECT_EQ(sa.group, a);
    EXPECT_EQ(sb.session, self.session);
    EXPECT_EQ(sb.group, self.group);
    // High priority where permitted, never a failed start where not.
    EXPECT_TRUE(sa.nice == platform::kHighPriorityNice || sa.nice == self.nice) << sa.nice;
    EXPECT_EQ(sb.nice, self.nice);

    for (const int pid : {a, b}) {
        // Standard input is /dev/null, not the test's own.
        EXPECT_EQ(process_test::fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"),
                  "/dev/null");
        // Only the three standard ones, once the loader has closed what it
        // opens while it starts the program.
        EXPECT_TRUE(WaitUntil([pid] {
            return OpenDescriptors(pid) == Words{"0", "1", "2"};
        })) << pid;
        // Signals 1 to 31; the C library keeps two of its own above them.
        EXPECT_EQ(StatusMask(pid, "SigBlk") & 0x7fffffffu, 0u);
        EXPECT_EQ(StatusMask(pid, "SigIgn") & 0x7fffffffu, 0u);
        ::kill(pid, SIGKILL);
        EXPECT_EQ(m_manager.Wait(pid, 10s), pid);
    }
}

TEST_F(ProcessManagerTest, WaitReturnsTheIdZeroOrMinusOne) {
    const int pid = Start(QuotedProbe() + " --sleep");
    ASSERT_GT(pid, 0);

    EXPECT_EQ(m_manager.Wait(pid, 0ms), 0) << "a zero limit only looks";
    // A negative limit behaves like zero: one look, no wait.
    EXPECT_EQ(m_manager.Wait(pid, -5ms), 0);
    const auto start = Clock::now();
    EXPECT_EQ(m_manager.Wait(pid, 200ms), 0);
    const auto took = Clock::now() - start;
    // A limit that runs out returns 0 no earlier than the limit and within kLateness after it, so
    // this wait must end between 200 and 600 ms.
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 200ms + kLateness);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(m_manager.Wait(pid, 10s), pid);
    // StateOf gives NUL once /proc has no entry, so the child is not even a zombie.
    EXPECT_EQ(StateOf(pid), '\0') << "reaped";

    // A reaped child is forgotten, so a second wait is an error with a reason.
    EXPECT_EQ(m_manager.Wait(pid, 10ms), -1) << "already waited for";
    EXPECT_FALSE(m_manager.LastError().empty());
    // None is a child of this manager: 0 and -1 would mean any child to waitpid, and the test's
    // own pid, init and INT_MAX are not its children.
    for (const int other : {0, -1, static_cast<int>(::getpid()), 1, INT_MAX}) {
        EXPECT_EQ(m_manager.Wait(other, 10ms), -1) << other;
    }
}

TEST_F(ProcessManagerTest, WaitAllKeepsItsLimitAndReapsWhatEnded) {
    EXPECT_EQ(m_manager.WaitAll(1s), 0) << "nothing started";
    const int sleeper = Start(QuotedProbe() + " --sleep");
    const int quick = Start(QuotedProbe() + " quick");
    ASSERT_GT(sleeper, 0);
    ASSERT_GT(quick, 0);

    const auto start = Clock::now();
    // Only the sleeper still runs when the shared 300 ms run out, so WaitAll waits the whole limit
    // and returns 1.
    EXPECT_EQ(m_manager.WaitAll(300ms), 1);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 300ms + kLateness);
    EXPECT_EQ(StateOf(quick), '\0') << "the ended child was reaped";
    EXPECT_EQ(m_manager.Wait(quick, 0ms), -1) << "and forgotten";

    ::kill(sleeper, SIGKILL);
    EXPECT_EQ(m_manager.WaitAll(10s), 0);
    EXPECT_EQ(StateOf(sleeper), '\0');
}

TEST_F(ProcessManagerTest, KillAllEndsAndReapsWhatStillRunsAndOnlyThat) {
    EXPECT_EQ(m_manager.KillAll(1s), 0) << "nothing started";
    const int sleeper = Start(QuotedProbe() + " --sleep");
    const int stopped = Start(QuotedProbe() + " --sleep");
    const int quick = Start(QuotedProbe() + " quick");
    ASSERT_GT(sleeper, 0);
    ASSERT_GT(stopped, 0);
    ASSERT_GT(quick, 0);
    ::kill(stopped, SIGSTOP);  // a stopped program is killed all the same
    // quick is waited for first, so KillAll must leave alone an id the manager has already
    // forgotten.
    EXPECT_EQ(m_manager.Wait(quick, 10s), quick);

    // KillAll returns how many are left running: zero once both sleepers are killed and reaped
    // within five seconds.
    EXPECT_EQ(m_manager.KillAll(5s), 0);
    EXPECT_EQ(StateOf(sleeper), '\0') << "killed and reaped";
    EXPECT_EQ(StateOf(stopped), '\0');
    EXPECT_EQ(m_manager.WaitAll(0ms), 0) << "and forgotten";
}

TEST_F(ProcessManagerTest, EndedChildrenLeaveNoZombieAndFreeTheirPlace) {
    // The constructor argument caps the manager at two children at a time.
    std::optional<ProcessManager> small(std::in_place, 2);
    const int a = small->Spawn(QuotedProbe() + " --sleep");
    const int b = small->Spawn(QuotedProbe() + " --sleep");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // These children come from small, not Start, so they are listed here for TearDown to kill if
    // the case fails.
    m_started = {a, b};
    EXPECT_EQ(small->Spawn(QuotedProbe() + " --sleep"), -1);
    EXPECT_NE(small->LastError().find("2 processes"), std::string::npos) << small->LastError();

    ::kill(a, SIGKILL);
    // The killed child stays a zombie until someone waits for it.
    ASSERT_TRUE(WaitUntil([&] { return StateOf(a) == 'Z'; }));
    // Spawn reaps ended children first, so a's place frees and this start succeeds.
    const int c = small->Spawn(QuotedProbe() + " quick");
    EXPECT_GT(c, 0) << "the ended child's place is free again: " << small->LastError();
    EXPECT_EQ(StateOf(a), '\0') << "and it was reaped";

    ::kill(b, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(b) == 'Z' && StateOf(c) == 'Z'; }));
    // Destroying the manager reaps children that have ended; b and c are both zombies by now.
    small.reset();
    EXPECT_EQ(StateOf(b), '\0') << "the destructor reaps what has ended";
    EXPECT_EQ(StateOf(c), '\0');
}

TEST_F(ProcessManagerTest, OnlyLiveProcessesAreRunning) {
    EXPECT_TRUE(platform::IsProcessRunning(::getpid()));
    // 0, -1 and INT_MAX are never a running process.
    for (const int pid : {0, -1, INT_MAX}) EXPECT_FALSE(platform::IsProcessRunning(pid)) << pid;

    std::thread worker([&] {
        // The id of a thread other than the main one is no process id and must not count as one.
        const int tid = static_cast<int>(::syscall(SYS_gettid));
        EXPECT_FALSE(platform::IsProcessRunning(tid)) << "a thread is no process";
    });
    worker.join();

    const int pid = Start(QuotedProbe() + " --sleep");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(platform::IsProcessRunning(pid));
    ::kill(pid, SIGKILL);
    // After SIGKILL the child lingers as a zombie until waited for, which IsProcessRunning must
    // treat as ended.
    ASSERT_TRUE(WaitUntil([&] { return StateOf(pid) == 'Z'; }));
    EXPECT_FALSE(platform::IsProcessRunning(pid)) << "a zombie has ended";
    EXPECT_EQ(m_manager.Wait(pid, 10s), pid);
    EXPECT_FALSE(platform::IsProcessRunning(pid));
}

// The controller and every handler own a manager, on threads of their own:
// one manager's waits never take another's children.
TEST_F(ProcessManagerTest, ManagersOnSeveralThreadsKeepTheirOwnChildren) {
    constexpr int kThreads = 3;
    constexpr int kChildren = 4;
    // Each thread writes only its own slot of pids and remaining, and the joins below make the
    // results visible here.
    std::vector<std::vector<int>> pids(kThreads);
    // -2 is neither a count nor the error value, so a thread that never stored its result shows
    // up.
    std::vector<int> remaining(kThreads, -2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ProcessManager own;
            for (int i = 0; i < kChildren; ++i) pids[t].push_back(own.Spawn(QuotedProbe() + " t"));
            remaining[t] = own.WaitAll(20s);
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(remaining[t], 0);
        for (const int pid : pids[t]) {
            ASSERT_GT(pid, 0);
            EXPECT_EQ(ArgsOf(pid), (Words{m_probe.string(), "t"}));
            // The children belong to the threads' managers, so the fixture's manager refuses them.
            EXPECT_EQ(m_manager.Wait(pid, 0ms), -1) << "not this manager's child";
        }
    }
}

}  // namespace
