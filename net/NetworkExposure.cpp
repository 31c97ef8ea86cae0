/*
 * Turns a reading of the network settings into findings for the operator's check, one text per
 * finding with its level. A reading with a problem or without settings gives one failure.
 * Otherwise a bind address other than the wildcard or loopback, or an allow-list that does not
 * admit loopback, gives a failure, and the failures are returned alone. With no failure there is
 * exactly one finding: a warning or an ok.
 */
#include "NetworkExposure.h"

namespace zor_settings {

namespace {

constexpr uint32_t kLoopback = 0x7f000001;  // 127.0.0.1

std::string PortList(const std::vector<uint16_t>& ports) {
    // Singular or plural by count: {5000} gives "port 5000", {5000, 5001} gives "ports 5000,
    // 5001".
    std::string list = ports.size() == 1 ? "port " : "ports ";
    for (size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) list += ", ";
        list += std::to_string(ports[i]);
    }
    return list;
}

std::string RangeList(const std::vector<ua::sockudp::ipv4_range>& ranges) {
    std::string list;
    for (const auto& range : ranges) {
        if (!list.empty()) list += ", ";
        list += ua::sockudp::ipv4_text(range.network);
        unsigned prefix = 0;
        // Shifting left until the mask is zero counts 32 minus its trailing zero bits, which is
        // the prefix length of a contiguous mask: 0xFFFFFF00 empties after 24 shifts, so "/24". A
        // mask of 0 gives "/0", and a single host (32) is shown as the bare address.
        for (uint32_t m = range.mask; m != 0; m <<= 1) ++prefix;
        if (prefix != 32) list += "/" + std::to_string(prefix);
    }
    return list;
}

}  // namespace

std::vector<exposure_finding> EvaluateExposure(const settings_reading& reading,
                                               const std::vector<uint16_t>& ports) {
    std::vector<exposure_finding> findings;
    // A reading with neither a problem nor settings still fails, naming only the file.
    if (reading.problem || !reading.settings) {
        findings.push_back({exposure_level::failure,
                            (reading.problem ? reading.problem->text() : std::string(kFileName)) +
                                " (ZOR will not start with it)"});
        return findings;
    }
    const network_settings& settings = *reading.settings;
    const bool wildcard = settings.bind_address == 0;
    // A bind address of 0 is the wildcard, so both the wildcard and loopback pass here.
    if (!wildcard && settings.bind_address != kLoopback) {
        findings.push_back(
            {exposure_level::failure,
             std::string(kBindAddressKey) + " " + ua::sockudp::ipv4_text(settings.bind_address) +
                 ": the programs of the suite send to 127.0.0.1 and would not reach ZOR's " +
                 PortList(ports)});
    }
    if (settings.allowed_sources) {
        ua::sockudp::source_filter filter(*settings.allowed_sources);
        if (!filter.admits(kLoopback))
            findings.push_back({exposure_level::failure,
                                std::string(kAllowedSourcesKey) + " leaves out 127.0.0.1, from " +
                                    "which every program of the suite sends: ZOR would refuse " +
                                    "the suite"});
    }
    // Once anything fails, no ok or warning is added, so the operator sees only the failures.
    if (!findings.empty()) return findings;

    if (!settings.allowed_sources && wildcard) {
        findings.push_back({exposure_level::warning,
                            PortList(ports) + " open to the network: any host that reaches " +
                                "this workstation may command ZOR (no " + kAllowedSourcesKey +
                                " in " + kFileName + ", " + kBindAddressKey + " the wildcard)"});
    } else if (!wildcard) {
        // A loopback bind counts as closed even when an allow-list is given as well.
        findings.push_back({exposure_level::ok, PortList(ports) + " bound to 127.0.0.1 only"});
    } else {
        findings.push_back({exposure_level::ok, PortList(ports) + " heard only from " +
                                                    RangeList(*settings.allowed_sources)});
    }
    return findings;
}

}  // namespace zor_settings
