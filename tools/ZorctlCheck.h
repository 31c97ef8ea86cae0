#pragma once
// `zorctl check`: looks at a suite before ZOR runs on it, through the code
// ZOR itself runs (its launch table in a dry run, the handler's start reads
// and command lines, the port rule, the raw-data path builders), and says
// what would go wrong and which operator message ZOR would raise for it.
//
// The checks are one list (Checks()); each adds findings and may leave
// facts for the checks after it in the context. A further check is one more
// entry in that list.

#include <DBoperations.h>
#include <PortUse.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZorctlSentences.h"

namespace zorctl::check {

enum class Verdict { Ok, Warn, Fail };

struct Finding {
    Verdict verdict = Verdict::Ok;
    std::string item;  // what was checked: "database", "sounder 1302_221", ...
    std::string text;  // what was found, with where
    int message = 0;   // the operator message ZOR raises for it; 0 for none
};

struct Options {
    std::string dsn;
    std::vector<SounderKey> keys;  // empty: every sounder the database knows
};

// A port one part of the suite receives on (or is given), for the
// collision check.
struct PortClaim {
    uint16_t port = 0;
    std::string owner;      // "DRZ of 1302_221", "tide bridge -confsock", "ZOR_CMD"
    bool selected = false;  // a sounder asked for, or a launch of ZOR's start
    bool fixed = false;     // a port of the suite's fixed table
};

struct Context {
    Options options;
    std::unique_ptr<CDBoperations> db;  // null when the login failed
    std::vector<SounderKey> sounders;   // the sounders checked
    std::vector<SounderKey> known;      // every sounder of the database
    std::vector<PortClaim> claims;
    std::vector<platform::BoundPort> bound;  // ports in use on this machine
    std::vector<std::string> suiteImages;    // image names the suite runs under
    int zorPid = -1;                         // the holder of the command port, when there is one
};

struct Check {
    const char* name;
    void (*run)(Context& context, std::vector<Finding>& findings);
};
// Every check, in the order they run.
const std::vector<Check>& Checks();

// Runs every check.
std::vector<Finding> Run(const Options& options);
bool AnyFailed(const std::vector<Finding>& findings);

// One line per finding: "ok  ", "warn" or "FAIL", the item, the text and
// the message number; then a summary line.
std::string FormatText(const std::vector<Finding>& findings);
// The same as one JSON document.
std::string FormatJson(const std::vector<Finding>& findings);

// The JSON text of a string (quoted, escaped).
std::string JsonString(const std::string& text);

}  // namespace zorctl::check
