#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "FileLock.h"
#include "LockHolder.h"
#include "TempFolder.h"

#ifdef _WIN32
#include <windows.h>
#endif

using platform::FileLock;
using Status = platform::FileLock::Status;

namespace {

// What LastError() says for a missing folder and for a range another
// holder has: the system's own codes.
#ifdef _WIN32
constexpr int kNoSuchFolder = ERROR_PATH_NOT_FOUND;
constexpr int kHeldElsewhere = ERROR_LOCK_VIOLATION;
#else
constexpr int kNoSuchFolder = ENOENT;
constexpr int kHeldElsewhere = EAGAIN;
#endif

class FileLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        std::random_device random;
        const auto dir = std::filesystem::temp_directory_path() /
                         ("zor_lock_" + std::to_string(random()) + "_" + std::to_string(++counter));
        ASSERT_TRUE(std::filesystem::create_directory(dir)) << dir;
        m_dir = dir.string();
        m_path = (dir / "token.lck").string();
    }
    // Under Wine a child's files may stay held for a moment after its end:
    // the removal is tried again, bounded.
    void TearDown() override { EXPECT_TRUE(test_support::RemoveTree(m_dir)) << m_dir; }
    std::string m_dir;
    std::string m_path;
};

TEST_F(FileLockTest, FailuresAreReturnedAsValues) {
    FileLock lock;
    EXPECT_EQ(lock.TryLock(), Status::NotOpen);
    EXPECT_FALSE(lock.Open(m_dir + "/no/such/folder/token.lck"));
    EXPECT_EQ(lock.LastError(), kNoSuchFolder);
    EXPECT_FALSE(lock.LastErrorText().empty());
    EXPECT_FALSE(lock.IsOpen());
    EXPECT_EQ(lock.TryLock(), Status::NotOpen);
}

TEST_F(FileLockTest, ExcludesOtherDescriptorsOfThisProcessUntilClosed) {
    FileLock first;
    ASSERT_TRUE(first.Open(m_path));
    ASSERT_EQ(first.TryLock(0, 256), Status::Locked);

    FileLock second;
    ASSERT_TRUE(second.Open(m_path));
    EXPECT_EQ(second.TryLock(0, 256), Status::Busy);
    EXPECT_EQ(second.TryLock(255, 1), Status::Busy);  // overlaps the last byte
    EXPECT_EQ(second.TryLock(256, 256), Status::Locked) << "bytes past 255 are not covered";

    // Opening and closing the file elsewhere in the process must not drop
    // the first holder's lock (it would with classic record locks).
    {
        FileLock bystander;
        ASSERT_TRUE(bystander.Open(m_path));
    }
    FileLock third;
    ASSERT_TRUE(third.Open(m_path));
    EXPECT_EQ(third.TryLock(0, 256), Status::Busy);

    first.Close();
    EXPECT_EQ(third.TryLock(0, 256), Status::Locked);
}

TEST_F(FileLockTest, MovedLockKeepsTheRange) {
    FileLock original;
    ASSERT_TRUE(original.Open(m_path));
    ASSERT_EQ(original.TryLock(), Status::Locked);
    FileLock moved(std::move(original));
    EXPECT_FALSE(original.IsOpen());
    FileLock other;
    ASSERT_TRUE(other.Open(m_path));
    EXPECT_EQ(other.TryLock(), Status::Busy);
    FileLock assigned;
    assigned = std::move(moved);
    EXPECT_EQ(other.TryLock(), Status::Busy);
    assigned.Close();
    EXPECT_EQ(other.TryLock(), Status::Locked);
}

TEST_F(FileLockTest, ExcludesAnotherProcessBothWays) {
    {
        FileLock mine;
        ASSERT_TRUE(mine.Open(m_path));
        ASSERT_EQ(mine.TryLock(), Status::Locked);
        LockHolder probe(m_path, 0);
        EXPECT_EQ(probe.Word(), "busy");
#ifndef _WIN32
        LockHolder classicProbe(m_path, 0, /*classic=*/true);
        EXPECT_EQ(classicProbe.Word(), "busy");
#endif
    }
    // The classic process-wide record lock is Linux's; Windows has only the
    // byte-range lock of a handle, which the seam takes.
    std::vector<bool> modes = {false};
#ifndef _WIN32
    modes.push_back(true);
#endif
    for (bool classic : modes) {
        SCOPED_TRACE(classic ? "classic record lock" : "seam lock");
        std::optional<LockHolder> holder;
        holder.emplace(m_path, 60000, classic);
        ASSERT_EQ(holder->Word(), "locked");
        FileLock mine;
        ASSERT_TRUE(mine.Open(m_path));
        EXPECT_EQ(mine.TryLock(), Status::Busy);
        EXPECT_EQ(mine.LastError(), kHeldElsewhere);
        holder.reset();  // the holder is killed; its lock goes with it
        EXPECT_EQ(mine.TryLock(), Status::Locked);
    }
}

}  // namespace
