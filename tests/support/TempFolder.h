#pragma once
// A folder of a test's own under the temporary folder, removed with what it
// holds when the test is done. Header only, for the tests of the Linux and
// the Windows build.
//
// Under Wine a child's files stay held for a moment after its end has been
// seen, so the removal is tried again, bounded. It goes entry by entry and
// not through std::filesystem::remove_all: MinGW's libstdc++ under Wine can
// spin in remove_all for good on a folder whose files an ended child had
// open.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace test_support {

namespace detail {

inline bool Gone(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() ==
           std::filesystem::file_type::not_found;
}

// One attempt at `path` and everything below it; failures are left for the
// next attempt.
inline void RemoveOnce(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::symlink_status(path, error).type() == fs::file_type::directory) {
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            entries.push_back(it->path());
        for (const fs::path& entry : entries) RemoveOnce(entry);
    }
    fs::remove(path, error);
}

}  // namespace detail

// Removes `path` (a file, or a folder with all below it), trying again
// until `limit` has passed; true once nothing is left.
inline bool RemoveTree(const std::filesystem::path& path,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (detail::Gone(path)) return true;
        detail::RemoveOnce(path);
        if (detail::Gone(path)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A new, empty folder named `stem` and a random number (not the process id:
// under Wine those are small and come again in the next run); removed by
// RemoveTree when the object goes away.
class TempFolder {
  public:
    explicit TempFolder(const std::string& stem) {
        static std::atomic<int> serial{0};
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 (stem + "-" + std::to_string(random()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() { RemoveTree(m_path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

}  // namespace test_support
