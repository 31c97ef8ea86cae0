#pragma once
// How far the settings of zor.ini leave ZOR's ports open, as the operator's
// check reports it: what is a warning and what is a failure.

#include <cstdint>
#include <string>
#include <vector>

#include "NetworkSettings.h"

namespace zor_settings {

enum class exposure_level { ok, warning, failure };

struct exposure_finding {
    exposure_level level;
    std::string text;
};

// Judges a reading of the settings file for the ports ZOR opens (`ports`:
// the command port and every handler's port, in the order to name them):
//  - a file that cannot be used: failure (ZOR would not start);
//  - an allow-list without 127.0.0.1: failure (every program of the suite
//    sends from there, so ZOR would refuse the suite);
//  - a bind address other than the wildcard or 127.0.0.1: failure (the
//    suite sends to 127.0.0.1 and would not reach the ports);
//  - no allow-list and the wildcard: warning naming the ports open to the
//    network;
//  - otherwise one ok finding saying how the ports are closed.
std::vector<exposure_finding> EvaluateExposure(const settings_reading& reading,
                                               const std::vector<uint16_t>& ports);

}  // namespace zor_settings
