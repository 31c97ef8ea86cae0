#pragma once
// Whom the process's ports hear: the allow-list of source addresses that
// every receiver consults on the I/O thread before a datagram becomes a
// signal, the count of what it refused, and the address the ports bind.
//
// One filter serves the command port and every handler's port, so that a
// source is counted and reported once for the whole process.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ua::sockudp {

// An IPv4 network: the addresses whose bits under `mask` equal `network`
// (host byte order; `network` holds no bit outside the mask).
struct ipv4_range {
    uint32_t network = 0;
    uint32_t mask = 0;

    // The range of `address`/`prefix` (prefix 0 to 32); host bits of the
    // address are cleared.
    static ipv4_range of(uint32_t address, unsigned prefix);
    bool contains(uint32_t address) const noexcept { return (address & mask) == network; }
    bool operator==(const ipv4_range& other) const {
        return network == other.network && mask == other.mask;
    }
};

// Dotted-quad text of an address in host byte order ("127.0.0.1").
std::string ipv4_text(uint32_t address);
// The address of a strict dotted quad: four decimal numbers of 0 to 255,
// one to three digits each, nothing else. Empty otherwise.
std::optional<uint32_t> parse_ipv4(std::string_view text);

class source_filter {
  public:
    using clock = std::chrono::steady_clock;
    // Receives the finished trace text of a report (see below).
    using report_function = std::function<void(const std::string& text)>;

    // Sources counted one by one; a flood from more addresses than this is
    // counted together, so that memory stays fixed whatever arrives.
    static constexpr std::size_t kTrackedSources = 256;
    // At most one report line per source in this time.
    static constexpr std::chrono::seconds kReportInterval{60};

    explicit source_filter(std::vector<ipv4_range> allowed);

    source_filter(const source_filter&) = delete;
    source_filter& operator=(const source_filter&) = delete;

    // Installs or replaces where reports go; safe at any time. A report
    // that throws is ignored.
    void set_report(report_function report);

    // Whether the list holds `source` (host byte order). No side effect.
    bool admits(uint32_t source) const noexcept {
        for (const ipv4_range& range : m_allowed)
            if (range.contains(source)) return true;
        return false;
    }

    // The receivers' check, once per datagram: true lets it through; false
    // counts it against its source and reports as described at refuse.
    bool pass(uint32_t source) noexcept {
        if (admits(source)) return true;
        refuse(source, clock::now());
        return false;
    }

    // Counts one refused datagram from `source` at `now`. The first refusal
    // of a source, and the first one at least kReportInterval after that
    // source's last report, gives the report function the line
    // "\n\tWarning: Datagrams refused from <address> (not in AllowedSources): <n> so far".
    // Allocates nothing unless a line is due.
    void refuse(uint32_t source, clock::time_point now) noexcept;

    // Gives the report function one line per source with its total, then
    // the sum: "\n\tInfo: Datagrams refused from <address>: <n>" and
    // "\n\tInfo: Datagrams refused in all: <n>".
    void report_totals() noexcept;

    struct refused_source {
        uint32_t address;  // 0 with `others`: the sources beyond the table
        uint64_t count;
        bool others;
    };
    // What was refused so far, by source in address order; the sources
    // beyond the table last, as one entry.
    std::vector<refused_source> refused() const;

    const std::vector<ipv4_range>& allowed() const { return m_allowed; }

  private:
    struct slot {
        uint32_t address = 0;
        bool used = false;
        uint64_t count = 0;
        std::optional<clock::time_point> reported;
    };
    static std::string warning(const slot& s, bool others);
    void report(const std::string& text) noexcept;

    const std::vector<ipv4_range> m_allowed;
    // Guards the table only; held for the count, never while reporting.
    mutable std::mutex m_mutex;
    std::array<slot, kTrackedSources> m_slots{};
    std::size_t m_used = 0;
    slot m_others;
    std::mutex m_reportMutex;
    std::shared_ptr<const report_function> m_report;
};

// Where the receivers of the process bind and whom they hear.
struct listen_rules {
    // Host byte order; 0 is the wildcard.
    uint32_t bind_address = 0;
    // Null: every source is heard.
    std::shared_ptr<source_filter> filter;
};

}  // namespace ua::sockudp
