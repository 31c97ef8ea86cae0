#include "VolumeLabel.h"

#include <windows.h>

#include "WinText.h"

namespace platform {

std::string VolumeLabelOf(const std::string& path) {
    if (path.empty()) return std::string();
    const std::wstring wide = win::Widen(path);
    // The full path first: a relative one is taken from the working folder.
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return std::string();
    std::wstring full(needed, L'\0');
    full.resize(::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr));
    // The root of the volume holding it ("C:\", a mounted folder, a share);
    // the path itself need not exist.
    std::wstring root(full.size() + MAX_PATH, L'\0');
    if (!::GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size())))
        return std::string();
    root.resize(wcsnlen(root.c_str(), root.size()));
    wchar_t label[MAX_PATH + 1] = {};
    if (!::GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr,
                                 nullptr, 0)) {
        return std::string();
    }
    std::string text = win::Narrow(label, wcsnlen(label, MAX_PATH + 1));
    if (text.size() > kMaxVolumeLabel) text.resize(kMaxVolumeLabel);
    return text;
}

}  // namespace platform
