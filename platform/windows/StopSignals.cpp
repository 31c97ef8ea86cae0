#include "StopSignals.h"

#include <winsock2.h>
// after winsock2.h, which must come before windows.h
#include <windows.h>

#include <mutex>

// Windows reports Ctrl-C, Ctrl-Break and the closing of the console to a
// console control handler, on a thread of its own. The handler sends one
// datagram to a loopback socket that the event loop watches (a pipe cannot
// be watched by Qt's socket notifier on Windows).

namespace platform {
namespace {

SOCKET g_receiver = INVALID_SOCKET;
SOCKET g_sender = INVALID_SOCKET;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            const char byte = 1;
            ::send(g_sender, &byte, 1, 0);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

void Install() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    SOCKET receiver = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    SOCKET sender = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof address;
    u_long nonBlocking = 1;
    const bool ok = receiver != INVALID_SOCKET && sender != INVALID_SOCKET &&
                    ::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                    ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::ioctlsocket(receiver, FIONBIO, &nonBlocking) == 0 &&
                    ::ioctlsocket(sender, FIONBIO, &nonBlocking) == 0;
    if (!ok) {
        if (receiver != INVALID_SOCKET) ::closesocket(receiver);
        if (sender != INVALID_SOCKET) ::closesocket(sender);
        return;
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(receiver), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(sender), HANDLE_FLAG_INHERIT, 0);
    g_receiver = receiver;
    g_sender = sender;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace

int StopSignalDescriptor() {
    static std::once_flag once;
    std::call_once(once, Install);
    // Socket values are small kernel handle numbers; they fit an int.
    return g_receiver == INVALID_SOCKET ? -1 : static_cast<int>(g_receiver);
}

void DrainStopSignals() {
    if (g_receiver == INVALID_SOCKET) return;
    char buffer[64];
    while (::recv(g_receiver, buffer, sizeof buffer, 0) > 0) {
    }
}

}  // namespace platform
