/*
 * Implements the helpers the simulated peers share. Escape turns any bytes into one printable
 * line, and Unescape reads the same escapes back from command-line words. Journal appends each
 * text after a Stamp and flushes it line by line. WriteArguments records argv, escaped the same
 * way, in the file that ArgumentsFileOf derives from a journal name.
 */
#include "PeerSupport.h"

#include <chrono>
#include <cstdio>

namespace peer {

std::string Escape(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    // The loop variable is unsigned char so that bytes above 0x7f reach the hex branch as 128..255
    // rather than as negative values; for example, byte 0xe9 becomes "\xe9".
    for (unsigned char c : bytes) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else {
                    // "\xHH" plus its terminator fills exactly five chars.
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                }
        }
    }
    return out;
}

std::string Unescape(const std::string& text) {
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is copied as is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[i + 1];
        if (next == 'n') {
            out += '\n';
            ++i;
        } else if (next == 'r') {
            out += '\r';
            ++i;
        } else if (next == 't') {
            out += '\t';
            ++i;
        } else if (next == '\\') {
            out += '\\';
            ++i;
        } else if (next == 'x' && i + 3 < text.size() && hexValue(text[i + 2]) >= 0 &&
                   hexValue(text[i + 3]) >= 0) {
            // For example, "\x4A" gives 4*16+10 = 74; i += 3 lands on the last hex digit, and the
            // loop's ++i steps past it.
            out += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            i += 3;
        } else {
            // An unknown escape such as "\q" keeps its backslash, and the next turn copies the
            // 'q', so the text stays "\q".
            out += text[i];
        }
    }
    return out;
}

std::string Stamp() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    char text[32];
    // For example, 12345678 microseconds gives "12.345678"; %06lld pads the fraction so "5.000042"
    // keeps its leading zeros.
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return text;
}

bool Journal::Open(const std::string& path) {
    // Binary mode writes '\n' unchanged on every system, and append mode keeps the lines of
    // earlier runs.
    m_out.open(path, std::ios::out | std::ios::app | std::ios::binary);
    return m_out.is_open();
}

void Journal::Write(const std::string& text) {
    m_out << Stamp() << ' ' << text << '\n';
    m_out.flush();
}

bool WriteArguments(const std::string& path, int argc, char** argv) {
    std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    for (int i = 0; i < argc; ++i) out << Escape(argv[i]) << '\n';
    out.close();
    // fail() after close() is also set when the file could not be opened or a write failed.
    return !out.fail();
}

std::string ArgumentsFileOf(const std::string& journalPath) {
    const std::string suffix = ".journal";
    // The strict greater-than means a name that is just ".journal" becomes ".journal.args".
    if (journalPath.size() > suffix.size() &&
        journalPath.compare(journalPath.size() - suffix.size(), suffix.size(), suffix) == 0)
        return journalPath.substr(0, journalPath.size() - suffix.size()) + ".args";
    return journalPath + ".args";
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint16_t ParsePort(const std::string& text) {
    // Six or more digits can never be 65535 or less, and the limit keeps value from overflowing;
    // "70000" passes this check but still gives 0 below, as does "0" itself.
    if (text.empty() || text.size() > 5) return 0;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

}  // namespace peer
