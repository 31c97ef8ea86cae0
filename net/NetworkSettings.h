#pragma once
// ZOR's own settings file, "zor.ini" in the suite data folder, group
// "Network": which sources the ports hear ("AllowedSources") and which
// address they bind ("BindAddress"). Without the file, the group or a key,
// the ports bind the wildcard and hear everyone.
//
// Reading has no side effect beyond reading the file, so that the process
// at start-up and the operator's tools judge the same file the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SourceFilter.h"

namespace zor_settings {

inline constexpr char kFileName[] = "zor.ini";
inline constexpr char kNetworkGroup[] = "Network";
inline constexpr char kAllowedSourcesKey[] = "AllowedSources";
inline constexpr char kBindAddressKey[] = "BindAddress";

struct network_settings {
    // Absent: every source is heard.
    std::optional<std::vector<ua::sockudp::ipv4_range>> allowed_sources;
    // Host byte order; 0 is the wildcard.
    uint32_t bind_address = 0;

    // The receivers' rules: a filter of its own for the allow-list, if any.
    ua::sockudp::listen_rules rules() const;
};

// Why a file cannot be used: where and what.
struct settings_problem {
    std::string file;
    int line = 0;  // 1-based; 0 when the file as a whole is at fault
    std::string what;
    // "<file>, line <n>: <what>", or "<file>: <what>" without a line.
    std::string text() const;
};

// The outcome of reading: settings, or the first problem found.
struct settings_reading {
    bool file_found = false;
    std::optional<network_settings> settings;
    std::optional<settings_problem> problem;
};

// The file's place: the suite data folder and kFileName.
std::string NetworkSettingsPath();

// Judges `text` as the contents of the file `file` (the name goes into
// problems only). Lines: blank, comments (";" or "#" first), "[group]",
// "key=value" (blanks around both trimmed). Groups other than "Network"
// are not looked at; in "Network" any key but the two is a problem, as is
// a key given twice, a value that is not what the key needs, or an
// AllowedSources without any entry.
settings_reading ParseNetworkSettings(std::string_view text, const std::string& file);

// Reads the file at `path`: no file gives the defaults (file_found false);
// a file that exists but cannot be read is a problem without a line.
settings_reading ReadNetworkSettings(const std::string& path = NetworkSettingsPath());

}  // namespace zor_settings
