#pragma once
// The system's list of processes, read once per call through a Toolhelp
// snapshot. Internal to the Windows layer.

#include <windows.h>
// after windows.h, which it builds on
#include <tlhelp32.h>

#include <cwchar>
#include <string>

#include "WinText.h"

namespace platform::win {

// Calls visit(process id, image file name) for every process of one
// snapshot, until visit returns false.
template <typename Visit>
void ForEachProcess(Visit visit) {
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more;
         more = ::Process32NextW(snapshot.Get(), &entry)) {
        if (!visit(entry.th32ProcessID,
                   Narrow(entry.szExeFile, ::wcsnlen(entry.szExeFile, MAX_PATH))))
            return;
    }
}

}  // namespace platform::win
