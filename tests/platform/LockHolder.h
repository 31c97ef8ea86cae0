#pragma once
// Runs tests/platform/lock_holder as a child process and reads its verdict.
// The child is killed and reaped when the object goes away. Its standard
// output goes to a file of its own, which is read until the verdict's line
// is whole: the same on Linux and under Windows.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"

#ifndef ZOR_LOCK_HOLDER
#error "ZOR_LOCK_HOLDER must name the lock_holder executable"
#endif

class LockHolder {
  public:
    // Starts the child on `path`, holding for holdMs, and waits (at most
    // kVerdictLimit) for its first word: "locked", "busy" or "error" (empty
    // if the child could not run or said nothing in time).
    LockHolder(const std::string& path, long holdMs, bool classic = false) : m_outFile(OutFile()) {
        std::vector<std::string> args = {path, std::to_string(holdMs)};
        if (classic) args.push_back("classic");
        m_child.emplace(ZOR_LOCK_HOLDER, args, m_outFile.parent_path(),
                        test_support::ChildOutput{m_outFile, {}});
        if (!m_child->Started()) return;
        const auto deadline = std::chrono::steady_clock::now() + kVerdictLimit;
        for (;;) {
            const std::string text = ReadAll(m_outFile);
            if (const auto end = text.find('\n'); end != std::string::npos) {
                m_word = text.substr(0, end);
                if (!m_word.empty() && m_word.back() == '\r') m_word.pop_back();
                return;
            }
            if (m_exit >= 0 || std::chrono::steady_clock::now() >= deadline) return;
            // The wait for the child's end is the pause between two looks.
            m_exit = m_child->WaitExit(5);
        }
    }
    ~LockHolder() {
        m_child.reset();  // killed, and waited for, if it still runs
        std::error_code ignored;
        std::filesystem::remove(m_outFile, ignored);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    const std::string& Word() const { return m_word; }
    // Waits (at most `ms`) for the child to end; its exit status, or -1
    // when it still runs or never started.
    int Wait(int ms = 60000) {
        if (m_exit < 0 && m_child && m_child->Started()) m_exit = m_child->WaitExit(ms);
        return m_exit;
    }

  private:
    // Generous: a child program under Wine may take a few seconds to start.
    static constexpr std::chrono::seconds kVerdictLimit{30};

    static std::filesystem::path OutFile() {
        static std::atomic<int> counter{0};
        std::random_device random;
        return std::filesystem::temp_directory_path() /
               ("zor-lock-holder-" + std::to_string(random()) + "-" + std::to_string(counter++) +
                ".out");
    }
    static std::string ReadAll(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path m_outFile;
    std::optional<test_support::ChildProcess> m_child;
    std::string m_word;
    int m_exit = -1;
};
