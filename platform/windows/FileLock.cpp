#include "FileLock.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <utility>

#include "WinText.h"

// The file is opened with CreateFileW and kept as a C run-time descriptor
// (so that the class looks the same on every system); the lock is a
// LockFileEx range on its handle. Such locks belong to the handle: a second
// handle, in this process or another, is refused the range.

namespace platform {
namespace {

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace

FileLock::~FileLock() {
    Close();
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_error(other.m_error),
      m_lockedOffset(other.m_lockedOffset),
      m_lockedLength(std::exchange(other.m_lockedLength, 0)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_error = other.m_error;
        m_lockedOffset = other.m_lockedOffset;
        m_lockedLength = std::exchange(other.m_lockedLength, 0);
    }
    return *this;
}

bool FileLock::Open(const std::string& path) {
    Close();
    // Not inheritable: a started program must not keep the lock file open.
    HANDLE h = ::CreateFileW(win::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_error = static_cast<int>(::GetLastError());
        return false;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        m_error = static_cast<int>(ERROR_TOO_MANY_OPEN_FILES);
        ::CloseHandle(h);
        return false;
    }
    m_fd = fd;
    m_error = 0;
    return true;
}

FileLock::Status FileLock::TryLock(long offset, long length) {
    if (m_fd < 0) return Status::NotOpen;
    if (m_lockedLength != 0 && offset == m_lockedOffset && length == m_lockedLength) {
        m_error = 0;
        return Status::Locked;  // ours already, as a repeated lock is on Linux
    }
    OVERLAPPED at{};
    const auto start = static_cast<unsigned long long>(offset);
    const auto bytes = static_cast<unsigned long long>(length);
    at.Offset = static_cast<DWORD>(start & 0xffffffffULL);
    at.OffsetHigh = static_cast<DWORD>(start >> 32);
    if (::LockFileEx(HandleOf(m_fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                     static_cast<DWORD>(bytes & 0xffffffffULL), static_cast<DWORD>(bytes >> 32),
                     &at)) {
        m_error = 0;
        m_lockedOffset = offset;
        m_lockedLength = length;
        return Status::Locked;
    }
    const DWORD error = ::GetLastError();
    m_error = static_cast<int>(error);
    return (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) ? Status::Busy
                                                                        : Status::Failed;
}

void FileLock::Close() {
    if (m_fd < 0) return;
    if (m_lockedLength != 0) {
        OVERLAPPED at{};
        const auto start = static_cast<unsigned long long>(m_lockedOffset);
        const auto bytes = static_cast<unsigned long long>(m_lockedLength);
        at.Offset = static_cast<DWORD>(start & 0xffffffffULL);
        at.OffsetHigh = static_cast<DWORD>(start >> 32);
        ::UnlockFileEx(HandleOf(m_fd), 0, static_cast<DWORD>(bytes & 0xffffffffULL),
                       static_cast<DWORD>(bytes >> 32), &at);
        m_lockedLength = 0;
    }
    ::_close(m_fd);  // closes the handle as well
    m_fd = -1;
}

std::string FileLock::LastErrorText() const {
    if (m_error == 0) return std::string();
    return win::ErrorText(static_cast<DWORD>(m_error));
}

}  // namespace platform
