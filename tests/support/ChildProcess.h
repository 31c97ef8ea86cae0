#pragma once
// A program a test starts with its argument words in a working folder of
// its choice, waits for with a time limit and reads the exit status of;
// killed if the test leaves it running. Header only, for the tests of the
// Linux and the Windows build (the platform layer's process manager starts
// programs in the caller's folder and keeps no exit status).

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "ChildExit.h"

extern char** environ;
#endif

namespace test_support {

class ChildProcess {
  public:
    ChildProcess(const std::string& program, std::vector<std::string> args,
                 const std::filesystem::path& cwd) {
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
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, cwd.string().c_str(), &startup, &info)) {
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
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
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

    bool Started() const {
#ifdef _WIN32
        return m_process != nullptr;
#else
        return m_pid > 0;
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
    HANDLE m_process = nullptr;
#else
    pid_t m_pid = -1;
#endif
};

}  // namespace test_support
