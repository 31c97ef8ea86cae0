#pragma once
// A program a test starts with its argument words in a working folder of
// its choice, waits for with a time limit and reads the exit status of;
// killed if the test leaves it running. Its standard output and error are
// the test's, or files the test names (created anew) to read what it
// printed. Header only, for the tests of the Linux and the Windows build
// (the platform layer's process manager starts programs in the caller's
// folder, keeps no exit status and gives children ZOR's own output).

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <memory>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "ChildExit.h"

extern char** environ;
#endif

namespace test_support {

// Where a child's standard output and error go: an empty path leaves the
// test's own.
struct ChildOutput {
    std::filesystem::path out;
    std::filesystem::path err;
};

class ChildProcess {
  public:
    ChildProcess(const std::string& program, std::vector<std::string> args,
                 const std::filesystem::path& cwd, const ChildOutput& output = {}) {
        args.insert(args.begin(), program);
#ifdef _WIN32
        // The run-time of the child splits the line again: words with
        // blanks are quoted (no word of the tests holds a double quote).
        std::string line;
        for (const std::string& word : args) {
            if (!line.empty()) line += ' ';
            line += word.empty() || word.find_first_of(" \t") != std::string::npos
                        ? "\"" + word + "\""
                        : word;
        }
        STARTUPINFOEXA startup{};
        startup.StartupInfo.cb = sizeof startup.StartupInfo;
        DWORD flags = CREATE_NO_WINDOW;
        // Redirected: the child inherits its three standard handles and
        // nothing else of the test (an explicit list), so that it never
        // keeps a file of the test open.
        const bool redirected = !output.out.empty() || !output.err.empty();
        HANDLE handles[3] = {nullptr, nullptr, nullptr};
        if (redirected) {
            handles[0] = Inheritable(::GetStdHandle(STD_INPUT_HANDLE));
            handles[1] = Open(output.out, STD_OUTPUT_HANDLE);
            handles[2] = Open(output.err, STD_ERROR_HANDLE);
        }
        std::vector<HANDLE> inherited;
        for (HANDLE h : handles)
            if (h != nullptr) inherited.push_back(h);
        SIZE_T size = 0;
        std::unique_ptr<char[]> listMemory;
        auto* list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(nullptr);
        if (redirected && !inherited.empty()) {
            ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
            listMemory = std::make_unique<char[]>(size);
            list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.get());
            if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
                list = nullptr;
            } else if (!::UpdateProcThreadAttribute(
                           list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                           inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
                ::DeleteProcThreadAttributeList(list);
                list = nullptr;
            }
        }
        if (list != nullptr) {
            startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            startup.StartupInfo.hStdInput = handles[0];
            startup.StartupInfo.hStdOutput = handles[1];
            startup.StartupInfo.hStdError = handles[2];
            startup.StartupInfo.cb = sizeof startup;
            startup.lpAttributeList = list;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
        const bool filesOpen = (output.out.empty() || handles[1] != nullptr) &&
                               (output.err.empty() || handles[2] != nullptr);
        PROCESS_INFORMATION info{};
        bool started = false;
        if (!filesOpen) {
            m_error = "output files not made (" + output.out.string() + ", " + output.err.string() +
                      "): error " + std::to_string(m_openError);
        } else if (redirected && list == nullptr) {
            m_error = "handle list not made: error " + std::to_string(::GetLastError());
        } else {
            started = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr,
                                       list != nullptr ? TRUE : FALSE, flags, nullptr,
                                       cwd.string().c_str(), &startup.StartupInfo, &info);
            if (!started) m_error = "CreateProcess: error " + std::to_string(::GetLastError());
        }
        if (list != nullptr) ::DeleteProcThreadAttributeList(list);
        for (HANDLE h : handles)
            if (h != nullptr) ::CloseHandle(h);
        if (started) {
            ::CloseHandle(info.hThread);
            m_process = info.hProcess;
        }
#else
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        // Opened after the change of folder: relative paths would name the
        // child's folder, so they are made absolute first.
        if (!output.out.empty())
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                             std::filesystem::absolute(output.out).c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!output.err.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                             std::filesystem::absolute(output.err).c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (const int error =
                posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ)) {
            m_pid = -1;
            m_error = "posix_spawn: " + std::string(std::strerror(error));
        }
        posix_spawn_file_actions_destroy(&actions);
#endif
    }
    ~ChildProcess() {
#ifdef _WIN32
        if (m_process != nullptr) {
            ::TerminateProcess(m_process, 9);
            ::WaitForSingleObject(m_process, 5000);
            ::CloseHandle(m_process);
        }
#else
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
#endif
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Why it did not start (empty when it did).
    const std::string& Error() const {
        return m_error;
    }

    bool Started() const {
#ifdef _WIN32
        return m_process != nullptr;
#else
        return m_pid > 0;
#endif
    }

    // Its process id while it is not yet collected by WaitExit; -1 when it
    // never started or has been collected.
    int Id() const {
#ifdef _WIN32
        return m_process != nullptr ? static_cast<int>(::GetProcessId(m_process)) : -1;
#else
        return m_pid;
#endif
    }

    // Waits up to `ms` for its end without collecting it: its id stays
    // taken (a zombie on Linux, an open handle on Windows) until WaitExit.
    bool WaitEnded(int ms) {
#ifdef _WIN32
        return m_process != nullptr &&
               ::WaitForSingleObject(m_process, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
#else
        if (m_pid <= 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                    0 &&
                info.si_pid == m_pid)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
#endif
    }

    // The exit status once it has ended (on Linux 128 + the signal number
    // when a signal ended it), or -1 while it still runs after `ms`.
    int WaitExit(int ms) {
#ifdef _WIN32
        if (m_process == nullptr ||
            ::WaitForSingleObject(m_process, static_cast<DWORD>(ms)) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(m_process, &code);
        ::CloseHandle(m_process);
        m_process = nullptr;
        return static_cast<int>(code);
#else
        return m_pid > 0 ? WaitChildExit(m_pid, ms) : -1;
#endif
    }

  private:
#ifdef _WIN32
    // An inheritable copy of one of the test's handles; null when it has
    // none there.
    static HANDLE Inheritable(HANDLE source) {
        HANDLE copy = nullptr;
        if (source == nullptr || source == INVALID_HANDLE_VALUE ||
            !::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE,
                               DUPLICATE_SAME_ACCESS))
            return nullptr;
        return copy;
    }
    // The file `path` made anew for the child (shared, so that the test can
    // read it while the child writes), or the test's own handle `standard`
    // when no file is named.
    HANDLE Open(const std::filesystem::path& path, DWORD standard) {
        if (path.empty()) return Inheritable(::GetStdHandle(standard));
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE h = ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        m_openError = ::GetLastError();
        return nullptr;
    }

    HANDLE m_process = nullptr;
    DWORD m_openError = 0;
#else
    pid_t m_pid = -1;
#endif
    std::string m_error;
};

}  // namespace test_support
