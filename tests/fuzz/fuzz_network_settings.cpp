// The reader of zor.ini's group Network against what it promises. Input:
// the file's text. Checked: exactly one of settings and problem; a problem
// names a line the text has (counted as the reader counts: one per line
// feed, one more for a last line without one); every range of a list holds
// no address bit outside its mask, prints as an address the strict reader
// takes back, and admits its own network; a list is never empty.
#include <NetworkSettings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const zor_settings::settings_reading r = zor_settings::ParseNetworkSettings(text, "zor.ini");
    if (r.settings.has_value() == r.problem.has_value()) std::abort();
    if (r.problem) {
        const size_t feeds = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        const size_t lines = feeds + ((!text.empty() && text.back() != '\n') ? 1 : 0);
        if (r.problem->line < 1 || static_cast<size_t>(r.problem->line) > lines) std::abort();
        if (r.problem->what.empty()) std::abort();
        return 0;
    }
    if (const auto& list = r.settings->allowed_sources) {
        if (list->empty()) std::abort();
        for (const auto& range : *list) {
            if ((range.network & ~range.mask) != 0) std::abort();
            if (!range.contains(range.network)) std::abort();
            const auto back = ua::sockudp::parse_ipv4(ua::sockudp::ipv4_text(range.network));
            if (!back || *back != range.network) std::abort();
        }
    }
    return 0;
}
