// The Windows backend of the platform layer, run under Wine by the cross
// build. Where Wine is known to differ from Windows, the case says so.
#include <gtest/gtest.h>
#include <winsock2.h>
// after winsock2.h
#include <shellapi.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Environment.h"
#include "FileLock.h"
#include "FileSystem.h"
#include "Paths.h"
#include "PortUse.h"
#include "Process.h"
#include "SocketBuffer.h"
#include "StopSignals.h"
#include "VolumeLabel.h"

#ifndef ZOR_WIN_PROBE
#error "ZOR_WIN_PROBE must name the win_probe executable"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<std::string> ReadLines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// True when the last component of `path` is `name`, letter case ignored as
// Windows ignores it.
bool HasFileName(const std::string& path, const std::string& name) {
    const std::string last = platform::FileNameOf(path);
    return last.size() == name.size() &&
           std::equal(last.begin(), last.end(), name.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The exit status of a process, through a handle taken while it runs.
class ExitWatch {
  public:
    explicit ExitWatch(int pid)
        : m_h(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                            static_cast<DWORD>(pid))) {}
    ~ExitWatch() {
        if (m_h != nullptr) ::CloseHandle(m_h);
    }
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
    bool Valid() const { return m_h != nullptr; }
    // The status once ended within the limit; -1 otherwise.
    long Status(DWORD limitMs = 20000) const {
        if (m_h == nullptr || ::WaitForSingleObject(m_h, limitMs) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        return ::GetExitCodeProcess(m_h, &code) ? static_cast<long>(code) : -1;
    }

  private:
    HANDLE m_h;
};

// A private folder with copies of the probe under names of our choosing.
class WindowsPlatform : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() /
                ("zor-win-" + std::to_string(::GetCurrentProcessId()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        for (const auto& name : m_images) platform::KillImage(name);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    // A copy of the probe named `image` (".exe" included); its full path.
    std::string Probe(const std::string& image) {
        const fs::path to = m_dir / image;
        fs::copy_file(ZOR_WIN_PROBE, to, fs::copy_options::overwrite_existing);
        m_images.push_back(image);
        return to.string();
    }
    static std::string Quote(const std::string& s) { return "\"" + s + "\""; }

    fs::path m_dir;
    std::vector<std::string> m_images;
};

// --- Starting and waiting --------------------------------------------------

TEST_F(WindowsPlatform, StartsWaitsAndForgetsAChild) {
    platform::ProcessManager manager;
    const std::string probe = Probe("zorprobe_exit.exe");
    const int pid = manager.Spawn(Quote(probe) + " exit 3");
    ASSERT_GT(pid, 0) << manager.LastError();
    ExitWatch watch(pid);
    EXPECT_EQ(manager.Wait(pid, 20s), pid);
    EXPECT_EQ(watch.Status(), 3);
    // Waited for: no longer ours.
    EXPECT_EQ(manager.Wait(pid, 0ms), -1);
    EXPECT_EQ(manager.Wait(12345, 0ms), -1);
}

TEST_F(WindowsPlatform, KillAllEndsWhatStillRunsWithExitCodeNine) {
    const std::string probe = Probe("zorprobe_killall.exe");
    platform::ProcessManager manager;
    const int ended = manager.Spawn(Quote(probe) + " exit 4", {});
    const int runs = manager.Spawn(Quote(probe) + " sleep", {});
    ASSERT_GT(ended, 0) << manager.LastError();
    ASSERT_GT(runs, 0) << manager.LastError();
    ExitWatch runsWatch(runs);
    ASSERT_TRUE(runsWatch.Valid());
    // One child has ended by itself (or soon will); only the other is ended.
    EXPECT_EQ(manager.KillAll(std::chrono::seconds(10)), 0);
    EXPECT_EQ(runsWatch.Status(0), 9);
}

TEST_F(WindowsPlatform, WaitsEndAtTheirLimit) {
    platform::ProcessManager manager;
    const std::string probe = Probe("zorprobe_wait.exe");
    const int sleeper = manager.Spawn(Quote(probe) + " sleep");
    const int quick = manager.Spawn(Quote(probe) + " exit 0");
    ASSERT_GT(sleeper, 0) << manager.LastError();
    ASSERT_GT(quick, 0) << manager.LastError();
    EXPECT_EQ(manager.Wait(sleeper, 0ms), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(manager.Wait(sleeper, 300ms), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 10s);
    // One still runs after the shared limit; the ended one is forgotten.
    EXPECT_EQ(manager.WaitAll(500ms), 1);
    EXPECT_TRUE(platform::IsProcessRunning(sleeper));
    EXPECT_EQ(platform::KillImage("zorprobe_wait.exe"), 1);
    EXPECT_EQ(manager.WaitAll(20s), 0);
    EXPECT_FALSE(platform::IsProcessRunning(sleeper));
}

TEST_F(WindowsPlatform, RefusesWhatCannotStart) {
    platform::ProcessManager manager(1);
    EXPECT_EQ(manager.Spawn(Quote((m_dir / "missing.exe").string())), -1);
    EXPECT_NE(manager.LastError().find("cannot start"), std::string::npos) << manager.LastError();
    EXPECT_EQ(manager.Spawn("   "), -1);
    EXPECT_EQ(manager.Spawn(std::string(platform::kMaxCommandLine + 1, 'a')), -1);
    const std::string probe = Probe("zorprobe_full.exe");
    const int pid = manager.Spawn(Quote(probe) + " sleep");
    ASSERT_GT(pid, 0) << manager.LastError();
    EXPECT_EQ(manager.Spawn(Quote(probe) + " sleep"), -1);  // the manager is full
    EXPECT_NE(manager.LastError().find("already has 1"), std::string::npos);
    platform::KillImage("zorprobe_full.exe");
    EXPECT_EQ(manager.Wait(pid, 20s), pid);
}

// --- Launch settings ---------------------------------------------------------

struct LaunchCase {
    const char* name;
    platform::LaunchOptions options;
    DWORD priorityClass;
    bool seesMark;
};

class LaunchSettings : public WindowsPlatform, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchSettings, ReachTheChild) {
    const LaunchCase& c = GetParam();
    platform::ScopedEnv mark("ZOR_PROBE_MARK", "1");
    platform::ProcessManager manager;
    const std::string probe = Probe("zorprobe_launch.exe");
    const fs::path report = m_dir / "report.txt";
    // Blanks, a quoted stretch and a backslash: the line arrives as written.
    const std::string line =
        Quote(probe) + " report " + Quote(report.string()) + "  two\\words \"a b\"c";
    const int pid = manager.Spawn(line, c.options);
    ASSERT_GT(pid, 0) << manager.LastError();
    ASSERT_EQ(manager.Wait(pid, 20s), pid);
    const auto lines = ReadLines(report);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], line);
    EXPECT_EQ(lines[1], std::to_string(c.priorityClass));
    EXPECT_EQ(lines[2], c.seesMark ? "1" : "0");
    EXPECT_EQ(lines[3], "1") << "PATH reaches every child";
    EXPECT_EQ(lines[4], "1") << "standard input is the NUL device";
}

INSTANTIATE_TEST_SUITE_P(
    Windows, LaunchSettings,
    ::testing::Values(
        LaunchCase{"Defaults", {}, NORMAL_PRIORITY_CLASS, true},
        LaunchCase{"HighPriority", {true, true, true}, HIGH_PRIORITY_CLASS, true},
        LaunchCase{"OwnEnvironment", {false, true, false}, NORMAL_PRIORITY_CLASS, false},
        LaunchCase{"DefaultCreation", {true, false, false}, NORMAL_PRIORITY_CLASS, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A child gets standard handles and nothing else of ZOR's, even handles
// that were made inheritable (sockets, the lock file, database files).
TEST_F(WindowsPlatform, ChildrenInheritNoOtherHandle) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE event = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
    platform::ProcessManager manager;
    const std::string probe = Probe("zorprobe_handle.exe");
    for (const bool ownSession : {true, false}) {
        platform::LaunchOptions options;
        options.ownSession = ownSession;
        const int pid = manager.Spawn(Quote(probe) + " handle " + value, options);
        ASSERT_GT(pid, 0) << manager.LastError();
        ExitWatch watch(pid);
        EXPECT_EQ(watch.Status(), 0) << "the child holds the inheritable handle " << value;
        manager.Wait(pid, 20s);
    }
    // Not our child: it reports through a file.
    const fs::path report = m_dir / "handle.txt";
    std::string error;
    ASSERT_GT(platform::SpawnDetached(probe, {"handle", value, report.string()}, "", &error), 0)
        << error;
    std::vector<std::string> lines;
    ASSERT_TRUE(WaitUntil([&] { return !(lines = ReadLines(report)).empty(); }));
    EXPECT_EQ(lines[0], "0");
    ::CloseHandle(event);
}

TEST_F(WindowsPlatform, DetachedStartPassesEveryWordWhole) {
    const std::string probe = Probe("zorprobe_detached.exe");
    const fs::path report = m_dir / "detached.txt";
    std::string error;
    const int pid = platform::SpawnDetached(
        probe, {"report", report.string(), "with blank", "quote\"inside", "trailing\\"},
        m_dir.string(), &error);
    ASSERT_GT(pid, 0) << error;
    // Not our child: read until the report is there. (Wine's MoveFileEx
    // keeps the renamed file open for a moment, so existing is not enough.)
    std::vector<std::string> lines;
    ASSERT_TRUE(WaitUntil([&] { return !(lines = ReadLines(report)).empty(); }));
    int argc = 0;
    LPWSTR* argv =
        ::CommandLineToArgvW(std::wstring(lines[0].begin(), lines[0].end()).c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, 6);
    EXPECT_EQ(std::wstring(argv[3]), L"with blank");
    EXPECT_EQ(std::wstring(argv[4]), L"quote\"inside");
    EXPECT_EQ(std::wstring(argv[5]), L"trailing\\");
    ::LocalFree(argv);

    EXPECT_EQ(platform::SpawnDetached((m_dir / "missing.exe").string(), {}, "", &error), -1);
    EXPECT_EQ(platform::SpawnDetached(probe, {"exit", "0"}, (m_dir / "nowhere").string(), &error),
              -1);
    EXPECT_NE(error.find("nowhere"), std::string::npos) << error;
}

// The grid server is started as "./<image>" in the working folder.
TEST_F(WindowsPlatform, DetachedStartOfARelativePath) {
    Probe("zorprobe_relative.exe");
    const fs::path previous = fs::current_path();
    fs::current_path(m_dir);
    std::string error;
    const int pid =
        platform::SpawnDetached("./zorprobe_relative.exe", {"report", "rel.txt"}, ".", &error);
    fs::current_path(previous);
    ASSERT_GT(pid, 0) << error;
    std::vector<std::string> lines;
    ASSERT_TRUE(WaitUntil([&] { return !(lines = ReadLines(m_dir / "rel.txt")).empty(); }));
}

// --- Image names ---------------------------------------------------------------

TEST_F(WindowsPlatform, ImageNamesMatchAsTheyShould) {
    platform::ProcessManager manager;
    const std::string probe = Probe("ZorProbe_Image.exe");
    const std::string other = Probe("ZorProbe_Other.exe");
    const int a = manager.Spawn(Quote(probe) + " sleep");
    const int b = manager.Spawn(Quote(probe) + " sleep");
    const int c = manager.Spawn(Quote(other) + " sleep");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(c, 0);
    ExitWatch watchA(a);
    ExitWatch watchC(c);
    ASSERT_TRUE(watchA.Valid());

    // Looking is case-insensitive; ending is exact.
    EXPECT_TRUE(platform::IsImageRunning("ZorProbe_Image.exe"));
    EXPECT_TRUE(platform::IsImageRunning("zorprobe_image.EXE"));
    EXPECT_FALSE(platform::IsImageRunning("ZorProbe_Image"));
    EXPECT_FALSE(platform::IsImageRunning("ZorProbe_Imag.exe"));
    EXPECT_FALSE(platform::IsImageRunning(""));
    EXPECT_EQ(platform::KillImage("zorprobe_image.exe"), 0);
    EXPECT_TRUE(platform::IsProcessRunning(a));

    EXPECT_EQ(platform::KillImage("ZorProbe_Image.exe"), 2);
    EXPECT_EQ(watchA.Status(), 9) << "ended with exit code 9";
    EXPECT_EQ(manager.Wait(a, 20s), a);
    EXPECT_EQ(manager.Wait(b, 20s), b);
    EXPECT_FALSE(platform::IsImageRunning("ZorProbe_Image.exe"));
    // The other image is untouched.
    EXPECT_TRUE(platform::IsProcessRunning(c));
    EXPECT_TRUE(platform::IsImageRunning("ZorProbe_Other.exe"));
    EXPECT_EQ(platform::KillImage("ZorProbe_Other.exe"), 1);
    EXPECT_EQ(watchC.Status(), 9);
}

TEST_F(WindowsPlatform, NeverEndsItself) {
    char own[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, own, MAX_PATH);
    const std::string name = fs::path(std::string(own, n)).filename().string();
    EXPECT_TRUE(platform::IsImageRunning(name));
    EXPECT_EQ(platform::KillImage(name), 0);
    EXPECT_TRUE(platform::IsProcessRunning(static_cast<int>(::GetCurrentProcessId())));
    EXPECT_FALSE(platform::IsProcessRunning(0));
    EXPECT_FALSE(platform::IsProcessRunning(-1));
}

// --- The shutdown script -------------------------------------------------------

TEST_F(WindowsPlatform, ShutdownScriptRunsThroughTheCommandInterpreter) {
    const fs::path previous = fs::current_path();
    fs::current_path(m_dir);
    EXPECT_FALSE(platform::RunShutdownScript("termPEL.cmd"));  // absent: not run
    {
        std::ofstream script(m_dir / "termPEL.cmd", std::ios::binary);
        script << "@echo off\r\necho ran> ran.txt\r\nexit\r\n";
    }
    EXPECT_TRUE(platform::RunShutdownScript("termPEL.cmd"));
    fs::current_path(previous);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(m_dir / "ran.txt"); }));
}

// --- Volume label ----------------------------------------------------------------

// Wine keeps the label of a folder-backed drive in drive_c/.windows-label and
// its mount manager reads it once, when the prefix's server starts (a label
// written later shows only in the next session): the test's set-up labels
// its prefix's C: "PELDATA7" before Wine starts (ZOR_WINE_LABEL). On Windows
// relabelling the system drive needs rights a test should not have, so the
// case reads the label the drive has.
TEST_F(WindowsPlatform, VolumeLabelOfADrivePath) {
    wchar_t current[MAX_PATH + 1] = {};
    ASSERT_TRUE(::GetVolumeInformationW(L"C:\\", current, MAX_PATH + 1, nullptr, nullptr, nullptr,
                                        nullptr, 0));
    std::string expected;
    if (platform::RunningUnderWine()) {
        expected = platform::GetEnv("ZOR_WINE_LABEL");
        ASSERT_FALSE(expected.empty()) << "run it through ctest, which labels the prefix";
    } else {
        for (const wchar_t* p = current; *p != 0; ++p) expected.push_back(static_cast<char>(*p));
    }
    // The path need not exist; forward slashes and a relative drive path too.
    EXPECT_EQ(platform::VolumeLabelOf("C:\\peldata\\raw\\"), expected);
    EXPECT_EQ(platform::VolumeLabelOf("C:/peldata/raw/"), expected);
    EXPECT_EQ(platform::VolumeLabelOf("C:\\"), expected);
    EXPECT_EQ(platform::VolumeLabelOf(""), "");
}

// --- Byte-range lock -------------------------------------------------------------

TEST_F(WindowsPlatform, LockExcludesOtherHandlesAndProcesses) {
    const std::string path = (m_dir / "token.lock").string();
    const std::string probe = Probe("zorprobe_lock.exe");
    auto otherProcess = [&] {
        platform::ProcessManager manager;
        const int pid = manager.Spawn(Quote(probe) + " lock " + Quote(path));
        if (pid <= 0) return -1L;
        ExitWatch watch(pid);
        const long status = watch.Status();
        manager.Wait(pid, 20s);
        return status;
    };
    platform::FileLock first;
    EXPECT_EQ(first.TryLock(), platform::FileLock::Status::NotOpen);
    ASSERT_TRUE(first.Open(path)) << first.LastErrorText();
    EXPECT_EQ(first.TryLock(0, 256), platform::FileLock::Status::Locked);
    EXPECT_EQ(first.TryLock(0, 256), platform::FileLock::Status::Locked) << "ours already";

    platform::FileLock second;
    ASSERT_TRUE(second.Open(path)) << second.LastErrorText();
    EXPECT_EQ(second.TryLock(0, 256), platform::FileLock::Status::Busy);
    EXPECT_EQ(second.TryLock(100, 10), platform::FileLock::Status::Busy);
    EXPECT_EQ(second.TryLock(256, 10), platform::FileLock::Status::Locked) << "no overlap";
    EXPECT_EQ(otherProcess(), 1) << "busy for another process";

    // Moving keeps the lock; closing releases it.
    platform::FileLock moved(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(otherProcess(), 1);
    moved.Close();
    second.Close();
    EXPECT_EQ(otherProcess(), 0);

    platform::FileLock bad;
    EXPECT_FALSE(bad.Open((m_dir / "no" / "such" / "folder" / "x.lock").string()));
    EXPECT_NE(bad.LastError(), 0);
    EXPECT_FALSE(bad.LastErrorText().empty());
}

// --- Folders, files, environment, sockets, clock -------------------------------

TEST_F(WindowsPlatform, FoldersFollowProgramData) {
    {
        platform::ScopedEnv programData("ProgramData", "D:\\Data\\");
        EXPECT_EQ(platform::ProgramDataFolder(), "D:\\Data");
        EXPECT_EQ(platform::DataFolder(), "D:\\Data/Velmor Dezidizu/zpel/");
    }
    {
        platform::ScopedEnv programData("ProgramData", "");  // Windows: removes it
        EXPECT_EQ(platform::ProgramDataFolder(), "C:\\ProgramData");
    }
    EXPECT_FALSE(platform::TempFolder().empty());
    EXPECT_TRUE(platform::IsAbsolutePath("C:\\x"));
    EXPECT_FALSE(platform::IsAbsolutePath("x\\y"));
}

TEST_F(WindowsPlatform, FileIdentityTellsAReplacedFileApart) {
    const fs::path a = m_dir / "a.txt";
    const fs::path b = m_dir / "b.txt";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    platform::FileIdentity first;
    platform::FileIdentity again;
    platform::FileIdentity other;
    ASSERT_TRUE(platform::IdentifyFile(a.string(), first));
    ASSERT_TRUE(platform::IdentifyFile(a.string(), again));
    ASSERT_TRUE(platform::IdentifyFile(b.string(), other));
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    fs::remove(a);
    EXPECT_FALSE(platform::IdentifyFile(a.string(), again));
    fs::rename(b, a);
    ASSERT_TRUE(platform::IdentifyFile(a.string(), again));
    EXPECT_NE(first, again);
    EXPECT_EQ(other, again);
}

TEST_F(WindowsPlatform, EnvironmentReachesStartedPrograms) {
    {
        platform::ScopedEnv scoped("ZOR_WIN_TEST_VAR", "value");
        EXPECT_EQ(platform::GetEnv("ZOR_WIN_TEST_VAR"), "value");
        wchar_t buffer[16];
        EXPECT_EQ(::GetEnvironmentVariableW(L"ZOR_WIN_TEST_VAR", buffer, 16), 5u);
    }
    EXPECT_EQ(platform::GetEnv("ZOR_WIN_TEST_VAR"), "");
}

// Ctrl-C at the console becomes a readable socket for the event loop.
TEST_F(WindowsPlatform, CtrlCReachesTheStopSocket) {
    const int fd = platform::StopSignalDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::StopSignalDescriptor(), fd) << "one for the process";
    const auto s = static_cast<SOCKET>(fd);
    auto readable = [s](long ms) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval limit{0, ms * 1000};
        return ::select(0, &set, nullptr, nullptr, &limit) == 1;
    };
    EXPECT_FALSE(readable(0));
    // A console of its own: Ctrl-C goes to every process of a console, and
    // the one the test was started from may hold its runner. (Under Wine a
    // program run from a pipe has none that could raise the event at all.)
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
    EXPECT_TRUE(WaitUntil([&] { return readable(10); }));
    platform::DrainStopSignals();
    EXPECT_FALSE(readable(0));
}

TEST_F(WindowsPlatform, ReceiveBufferIsGrantedWhole) {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_GE(platform::EnlargeReceiveBuffer(static_cast<int>(s), 4 << 20), 4 << 20);
    ::closesocket(s);
    EXPECT_EQ(platform::EnlargeReceiveBuffer(static_cast<int>(s), 4096), -1);
    ::WSACleanup();
}

TEST_F(WindowsPlatform, ReportedHostPathsBecomeLocalOnes) {
    // Drive paths and relative ones stay as they are everywhere.
    for (const std::string path : {"C:\\ProgramData\\x.db", "suite\\x.db", ""}) {
        EXPECT_EQ(platform::LocalFilePath(path), path);
    }
    const bool wine = platform::RunningUnderWine();
    if (!wine) {
        EXPECT_EQ(platform::LocalFilePath("/srv/x.db"), "/srv/x.db");
        return;
    }
    // Under Wine a host driver reports host paths: the test's own folder,
    // seen from the host, names the same file again.
    std::ofstream(m_dir / "suite.db") << "x";
    using ToUnix = char*(CDECL*)(LPCWSTR);
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    ASSERT_NE(toUnix, nullptr);
    char* host = toUnix((m_dir / "suite.db").wstring().c_str());
    ASSERT_NE(host, nullptr);
    const std::string hostPath(host);
    ::HeapFree(::GetProcessHeap(), 0, host);
    ASSERT_EQ(hostPath.front(), '/') << hostPath;
    EXPECT_NE(platform::LocalFilePath(hostPath).front(), '/');
    platform::FileIdentity a, b;
    ASSERT_TRUE(platform::IdentifyFile((m_dir / "suite.db").string(), a));
    ASSERT_TRUE(platform::IdentifyFile(platform::LocalFilePath(hostPath), b)) << hostPath;
    EXPECT_EQ(a, b);
}

// --- What the preflight check asks ------------------------------------------

TEST_F(WindowsPlatform, ProgramOfFindsWhatCreateProcessWouldStart) {
    const std::string probe = Probe("zorprobe_found.exe");
    std::ofstream(m_dir / "notes.txt") << "not a program\n";
    std::ofstream(m_dir / "job.cmd") << "@exit 0\r\n";
    std::ofstream(m_dir / "JOB2.CMD") << "@exit 0\r\n";
    fs::create_directories(m_dir / "folder.exe");
    // A program in a folder whose name has a blank, and a file named like
    // the part of that name before the blank.
    fs::create_directories(m_dir / "with blank");
    fs::copy_file(ZOR_WIN_PROBE, m_dir / "with blank" / "zorprobe_spaced.exe");
    fs::create_directories(m_dir / "path-folder");
    fs::copy_file(ZOR_WIN_PROBE, m_dir / "path-folder" / "zorprobe_on_path.exe");
    const std::string dir = m_dir.string();
    std::string slashed = dir;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const platform::ScopedEnv path(
        "PATH", (m_dir / "path-folder").string() + ";" + platform::GetEnv("PATH"));
    struct Case {
        std::string line;
        bool found;
        std::string expect;  // the path found, or a piece of the reason
    } cases[] = {
        {Quote(probe) + " -x", true, probe},
        // CreateProcess adds ".exe" to a name without an extension.
        {Quote(dir + "\\zorprobe_found") + " -x", true, probe},
        {slashed + "/zorprobe_found.exe -x", true, probe},
        {Quote(dir + "\\job.cmd"), true, dir + "\\job.cmd"},
        {Quote(dir + "\\JOB2.CMD"), true, dir + "\\JOB2.CMD"},
        // Without quotes, the line up to each blank in turn.
        {dir + "\\with blank\\zorprobe_spaced.exe -name DRZ_1", true,
         dir + "\\with blank\\zorprobe_spaced.exe"},
        {dir + "\\with blank\\zorprobe_spaced -name DRZ_1", true,
         dir + "\\with blank\\zorprobe_spaced.exe"},
        // A bare name is searched for, the PATH included.
        {"zorprobe_on_path --x", true, dir + "\\path-folder\\zorprobe_on_path.exe"},
        {Quote(dir + "\\missing.exe"), false, "missing.exe"},
        {Quote(dir + "\\folder.exe"), false, "not a file"},
        {Quote(dir + "\\notes.txt"), false, "not a program the system can execute"},
        {dir + "\\with blank\\missing.exe -x", false, "with.exe\""},
        {"zor_no_such_program_anywhere", false, "no program of that name"},
        {"   ", false, ""},
    };
    for (const auto& c : cases) {
        std::string why;
        const auto program = platform::ProgramOf(c.line, &why);
        EXPECT_EQ(program.has_value(), c.found) << c.line << ": " << why;
        if (c.found && program) {
            EXPECT_TRUE(fs::equivalent(*program, c.expect)) << c.line << " -> " << *program;
        } else if (!c.found) {
            EXPECT_NE(why.find(c.expect), std::string::npos) << c.line << ": " << why;
        }
    }
    // The system folder holds the command interpreter.
    const auto shell = platform::ProgramOf("cmd /c exit 0");
    ASSERT_TRUE(shell.has_value());
    EXPECT_TRUE(HasFileName(*shell, "cmd.exe")) << *shell;
}

TEST_F(WindowsPlatform, FoldersAndFilesAreToldApart) {
    std::ofstream(m_dir / "file.txt") << "x";
    const std::string dir = m_dir.string();
    EXPECT_TRUE(platform::IsFolder(dir));
    EXPECT_FALSE(platform::IsFile(dir));
    EXPECT_TRUE(platform::IsFile(dir + "\\file.txt"));
    EXPECT_FALSE(platform::IsFolder(dir + "\\file.txt"));
    EXPECT_FALSE(platform::IsFolder(dir + "\\missing"));
    EXPECT_TRUE(platform::IsWritableFolder(dir));
    EXPECT_FALSE(platform::IsWritableFolder(dir + "\\file.txt"));
    EXPECT_FALSE(platform::IsWritableFolder(dir + "\\missing"));
    // The write check leaves nothing behind (once the system has deleted its
    // file: a scanner's handle can keep it a moment).
    EXPECT_TRUE(WaitUntil([&] {
        return std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()) == 1;
    }));
    const auto free = platform::FreeBytes(dir);
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(platform::FreeBytes(dir + "\\missing\\deeper").has_value());
}

TEST_F(WindowsPlatform, BoundPortsNameTheirHolder) {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET udp = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const SOCKET tcp = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(udp, INVALID_SOCKET);
    ASSERT_NE(tcp, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(tcp, 1), 0);
    const auto portOf = [](SOCKET s) {
        sockaddr_in bound{};
        int size = sizeof bound;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &size);
        return ::ntohs(bound.sin_port);
    };
    const uint16_t udpPort = portOf(udp);
    const uint16_t tcpPort = portOf(tcp);
    const bool wine = platform::RunningUnderWine();
    bool sawUdp = false;
    bool sawTcp = false;
    for (const auto& bound : platform::BoundPorts()) {
        const bool isUdp = bound.protocol == platform::BoundPort::Protocol::Udp;
        // Under Wine the tables are the host's: match the address as well.
        if (bound.port != (isUdp ? udpPort : tcpPort) || bound.address != "127.0.0.1") continue;
        (isUdp ? sawUdp : sawTcp) = true;
        if (wine && bound.pid == -1) {
            // Wine (8.0) leaves the holder of every socket unknown; the
            // table's zero must then not be read as a process id.
            EXPECT_EQ(bound.image, "");
            continue;
        }
        EXPECT_EQ(bound.pid, static_cast<int>(::GetCurrentProcessId()));
        EXPECT_TRUE(HasFileName(bound.image, "test_platform_windows.exe")) << bound.image;
    }
    EXPECT_TRUE(sawUdp);
    EXPECT_TRUE(sawTcp);
    ::closesocket(udp);
    ::closesocket(tcp);
    ::WSACleanup();
}

}  // namespace
