/*
 * Maps the suite's process socket names to fixed UDP ports through one constant table, which
 * PortOf searches row by row and PortTableEntries copies out whole.
 */
#include "PortTable.h"

namespace {

struct PortRow {
    // Views string literals, so the names handed out by PortTableEntries stay valid for the whole
    // run.
    std::string_view name;
    uint16_t port;
};

constexpr PortRow kPorts[] = {
    {"ZOR_CMD", 4001},        {"IMULOGGER_DATA", 3011}, {"IMULOGGER_CMD", 5083},
    {"RTCMLOGGER_CMD", 5081}, {"VORANTE_CTRL", 5076},   {"VMBLOGGER_DATA", 3021},
    {"VMBLOGGER_CMD", 5093},  {"SPOLOGGER_DATA", 3041}, {"SPOLOGGER_CMD", 5094},
    {"APPLANIX_DATA", 5602},  {"APPLANIX_CMD", 5071},   {"SRHLOGGER_CMD", 1111},
    {"P2XLOGGER_CMD", 2222},  {"SSV_DATA", 5058},       {"SSV_CMD", 5055},
    {"SSV_RS", 5057},         {"SSV_RS_CONF", 5056},
};

}  // namespace

uint16_t PortOf(std::string_view name) {
    // The first match wins, so a name listed twice would only ever give its first port.
    for (const PortRow& row : kPorts)
        if (row.name == name) return row.port;
    // A caller passing this 0 on to receiver::start would bind an ephemeral port.
    return 0;
}

std::vector<std::pair<std::string_view, uint16_t>> PortTableEntries() {
    std::vector<std::pair<std::string_view, uint16_t>> entries;
    for (const PortRow& row : kPorts) entries.emplace_back(row.name, row.port);
    return entries;
}
