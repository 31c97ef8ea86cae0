/*
 * Decides which IPv4 sources may be heard and tallies the refused ones in fixed memory. A refusal
 * from pass goes to refuse, which counts it in an open-addressing table of kTrackedSources slots,
 * or in one shared overflow slot once the table is full. It then gives the installed report
 * function a warning at most once per kReportInterval per slot. refused and report_totals
 * summarise the same table. m_mutex guards the counts and m_reportMutex the report function, and
 * neither lock is held while a report runs.
 */
#include "SourceFilter.h"

#include <algorithm>

namespace ua::sockudp {

ipv4_range ipv4_range::of(uint32_t address, unsigned prefix) {
    const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - (prefix > 32 ? 32 : prefix));
    return {address & mask, mask};
}

std::string ipv4_text(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

std::optional<uint32_t> parse_ipv4(std::string_view text) {
    uint32_t address = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        const size_t first = pos;
        unsigned value = 0;
        while (pos < text.size() && pos - first < 4 && text[pos] >= '0' && text[pos] <= '9')
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
        if (pos == first || pos - first > 3 || value > 255) return std::nullopt;
        address = (address << 8) | value;
    }
    if (pos != text.size()) return std::nullopt;
    return address;
}

source_filter::source_filter(std::vector<ipv4_range> allowed) : m_allowed(std::move(allowed)) {}

void source_filter::set_report(report_function report) {
    // The function is wrapped before the lock is taken, so the lock covers only the pointer swap.
    // A report already running keeps its own copy alive.
    auto installed = std::make_shared<const report_function>(std::move(report));
    std::lock_guard<std::mutex> guard(m_reportMutex);
    m_report = std::move(installed);
}

void source_filter::report(const std::string& text) noexcept {
    std::shared_ptr<const report_function> report;
    {
        std::lock_guard<std::mutex> guard(m_reportMutex);
        // The pointer is copied under the lock and called outside it, so a slow report blocks no
        // other thread, and a report may call set_report without deadlock.
        report = m_report;
    }
    // Reports run on the I/O thread and in destructors: nothing escapes.
    try {
        if (report && *report) (*report)(text);
    } catch (...) {
    }
}

std::string source_filter::warning(const slot& s, bool others) {
    if (others)
        return "\n\tWarning: Datagrams refused from more than " + std::to_string(kTrackedSources) +
               " sources (not in AllowedSources): " + std::to_string(s.count) +
               " so far from the further ones";
    return "\n\tWarning: Datagrams refused from " + ipv4_text(s.address) +
           " (not in AllowedSources): " + std::to_string(s.count) + " so far";
}

void source_filter::refuse(uint32_t source, clock::time_point now) noexcept {
    std::optional<slot> due;
    bool others = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Open addressing over a fixed table: a flood from one source finds
        // its slot at the first or second probe.
        slot* found = nullptr;
        // The first probe is the source multiplied by a fixed constant, wrapping at 32 bits,
        // modulo kTrackedSources, and later probes step one slot at a time. Slots are never freed,
        // so a known source always sits before the first unused slot of its probe sequence, and
        // stopping there is enough.
        const size_t start = (source * 2654435761u) % kTrackedSources;
        for (size_t i = 0; i < kTrackedSources; ++i) {
            slot& s = m_slots[(start + i) % kTrackedSources];
            if (s.used && s.address == source) {
                found = &s;
                break;
            }
            if (!s.used) {
                if (m_used < kTrackedSources) {
                    s.used = true;
                    s.address = source;
                    ++m_used;
                    found = &s;
                }
                break;
            }
        }
        // Only when every slot holds another address does a new source land in m_others. All such
        // sources then share one count and one report time.
        if (found == nullptr) {
            found = &m_others;
            others = true;
        }
        ++found->count;
        if (!found->reported || now - *found->reported >= kReportInterval) {
            found->reported = now;
            // The slot is copied so that the warning text is built and reported after the lock is
            // released.
            due = *found;
        }
    }
    if (!due) return;
    // Runs on the I/O thread: a failing report must not end the receive loop.
    try {
        report(warning(*due, others));
    } catch (...) {
    }
}

std::vector<source_filter::refused_source> source_filter::refused() const {
    std::vector<slot> slots;
    slot others;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const slot& s : m_slots)
            if (s.used) slots.push_back(s);
        others = m_others;
    }
    std::sort(slots.begin(), slots.end(),
              [](const slot& a, const slot& b) { return a.address < b.address; });
    std::vector<refused_source> list;
    list.reserve(slots.size() + 1);
    for (const slot& s : slots) list.push_back({s.address, s.count, false});
    if (others.count > 0) list.push_back({0, others.count, true});
    return list;
}

// The sum includes the overflow entry. The final line is given even when nothing was refused, and
// then it reads 0.
void source_filter::report_totals() noexcept try {
    uint64_t sum = 0;
    for (const refused_source& r : refused()) {
        sum += r.count;
        if (r.others)
            report("\n\tInfo: Datagrams refused from further sources: " + std::to_string(r.count));
        else
            report("\n\tInfo: Datagrams refused from " + ipv4_text(r.address) + ": " +
                   std::to_string(r.count));
    }
    report("\n\tInfo: Datagrams refused in all: " + std::to_string(sum));
} catch (...) {
    // Out of memory while writing the totals: they are only lost.
}

}  // namespace ua::sockudp
