/*
 * Reads the network group of the settings file into the bind address and the optional allow-list
 * of source ranges that the listening sockets use. ReadNetworkSettings checks that the file
 * exists, is regular and small, reads it whole and hands the text to ParseNetworkSettings, which
 * walks it line by line. Every error stops the parse at once with a problem that names the file
 * and, when known, the line. A missing file is not an error: it yields default settings.
 * network_settings::rules then turns a good reading into the rules a socket listens by.
 */
#include "NetworkSettings.h"

#include <Paths.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace zor_settings {

namespace {

// A settings file is a few lines; anything far larger is not one.
constexpr std::uintmax_t kMaxFileBytes = 1000000;
// The UTF-8 byte order mark, stripped so that the first line still compares as a header or key.
constexpr std::string_view kByteOrderMark{"\xEF\xBB\xBF"};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Lowers ASCII letters only, independent of the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// One entry of AllowedSources: an address, or an address, "/" and a prefix
// length of 0 to 32. Empty with `why` filled when it is neither.
std::optional<ua::sockudp::ipv4_range> ParseRange(std::string_view entry, std::string& why) {
    // Without a slash, substr(0, npos) takes the whole entry and the prefix stays 32, a single
    // host.
    const size_t slash = entry.find('/');
    const std::string_view address = Trim(entry.substr(0, slash));
    const std::optional<uint32_t> parsed = ua::sockudp::parse_ipv4(address);
    if (!parsed) {
        why = Quoted(address) + " in " + kAllowedSourcesKey + " is not an IPv4 address";
        return std::nullopt;
    }
    unsigned prefix = 32;
    if (slash != std::string_view::npos) {
        const std::string_view length = Trim(entry.substr(slash + 1));
        // At most two characters keeps the number from overflowing, and digits stays false after
        // the first non-digit: "24" gives 24, "2a" and "033" are refused, and "33" is refused by
        // the range check.
        bool digits = !length.empty() && length.size() <= 2;
        prefix = 0;
        for (char c : length) {
            digits = digits && c >= '0' && c <= '9';
            if (digits) prefix = prefix * 10 + static_cast<unsigned>(c - '0');
        }
        if (!digits || prefix > 32) {
            why = "the prefix length " + Quoted(length) + " of " + Quoted(Trim(entry)) + " in " +
                  kAllowedSourcesKey + " is not a number from 0 to 32";
            return std::nullopt;
        }
    }
    return ua::sockudp::ipv4_range::of(*parsed, prefix);
}

// A value in double quotes, as settings writers put texts with commas.
std::string_view Unquoted(std::string_view value) {
    // Only a pair of quotes is removed; a lone quote stays part of the value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return Trim(value.substr(1, value.size() - 2));
    return value;
}

}  // namespace

ua::sockudp::listen_rules network_settings::rules() const {
    ua::sockudp::listen_rules rules;
    rules.bind_address = bind_address;
    if (allowed_sources)
        rules.filter = std::make_shared<ua::sockudp::source_filter>(*allowed_sources);
    return rules;
}

std::string settings_problem::text() const {
    if (line > 0) return file + ", line " + std::to_string(line) + ": " + what;
    return file + ": " + what;
}

std::string NetworkSettingsPath() {
    return platform::DataFolder() + kFileName;
}

settings_reading ParseNetworkSettings(std::string_view text, const std::string& file) {
    settings_reading reading;
    reading.file_found = true;
    network_settings settings;
    // The settings are copied into the reading only at the end, so a reading returned through fail
    // carries the problem and no settings.
    const auto fail = [&](int line, std::string what) {
        reading.problem = settings_problem{file, line, std::move(what)};
        return reading;
    };

    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    bool inNetwork = false;
    std::map<std::string, int> seen;  // key -> line
    int number = 0;
    while (!text.empty()) {
        ++number;
        // The last line may lack a newline; substr(0, npos) then takes the rest. Trim drops a
        // '\r', so CRLF files read the same.
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Comment and blank lines are skipped in every group, before the header check.
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return fail(number, "a group header without its closing \"]\"");
            const std::string_view group = Trim(line.substr(1, line.size() - 2));
            // The group must match exactly; a spelling differing only in case is refused so the
            // allow-list is not silently ignored.
            inNetwork = group == kNetworkGroup;
            // A misspelt group would leave the door open without a word.
            if (!inNetwork && EqualsIgnoringCase(group, kNetworkGroup))
                return fail(number, "the group is spelt " + Quoted(line) + "; it is \"[" +
                                        kNetworkGroup + "]\"");
            continue;
        }
        // Lines of other groups are not checked at all.
        if (!inNetwork) continue;

        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return fail(number, "no \"=\" in " + Quoted(line) + " (a line is key=value)");
        const std::string key(Trim(line.substr(0, equals)));
        const std::string_view value = Unquoted(Trim(line.substr(equals + 1)));
        if (key != kAllowedSourcesKey && key != kBindAddressKey)
            return fail(number, "unknown key " + Quoted(key) + " in group [" + kNetworkGroup +
                                    "] (the keys are " + kAllowedSourcesKey + " and " +
                                    kBindAddressKey + ")");
        // A repeated key fails on its second line and names the line of the first.
        if (const auto first = seen.find(key); first != seen.end())
            return fail(number, key + " is given twice (first on line " +
                                    std::to_string(first->second) + ")");
        seen[key] = number;

        if (key == kBindAddressKey) {
            const std::optional<uint32_t> address = ua::sockudp::parse_ipv4(value);
            if (!address)
                return fail(number,
                            Quoted(value) + " for " + kBindAddressKey + " is not an IPv4 address");
            settings.bind_address = *address;
            continue;
        }
        std::vector<ua::sockudp::ipv4_range> ranges;
        std::string_view rest = value;
        for (;;) {
            const size_t comma = rest.find(',');
            const std::string_view entry = Trim(rest.substr(0, comma));
            if (entry.empty()) {
                if (comma == std::string_view::npos && !ranges.empty()) break;  // trailing comma
                return fail(number, ranges.empty() && comma == std::string_view::npos
                                        ? std::string(kAllowedSourcesKey) + " lists no address"
                                        : std::string("an empty entry in ") + kAllowedSourcesKey);
            }
            std::string why;
            const auto range = ParseRange(entry, why);
            if (!range) return fail(number, why);
            ranges.push_back(*range);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        // Set only when the key is present; without it the settings have no allow-list, which the
        // exposure check treats as open to every source.
        settings.allowed_sources = std::move(ranges);
    }
    reading.settings = std::move(settings);
    return reading;
}

settings_reading ReadNetworkSettings(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    // With an error code, status does not throw; the missing file is tested before the error so
    // that it means default settings and not a failure.
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        settings_reading reading;
        reading.settings = network_settings{};
        return reading;
    }
    settings_reading reading;
    reading.file_found = true;
    const auto fail = [&](std::string what) {
        reading.problem = settings_problem{path, 0, std::move(what)};
        return reading;
    };
    if (error) return fail("cannot be read: " + error.message());
    if (status.type() != fs::file_type::regular) return fail("is not a regular file");
    // The size is checked before reading, so an oversized file is never loaded.
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) return fail("cannot be read: " + error.message());
    if (size > kMaxFileBytes)
        return fail("is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot be read (no permission to read it?)");
    std::string text;
    text.resize(static_cast<size_t>(size));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return fail("cannot be read");
    // A read that stops early sets eof and fail but not bad; gcount keeps only the bytes actually
    // read, in case the file shrank after its size was taken.
    text.resize(static_cast<size_t>(in.gcount()));
    return ParseNetworkSettings(text, path);
}

}  // namespace zor_settings
