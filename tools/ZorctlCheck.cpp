/*
 * Runs a fixed sequence of checks on a suite before ZOR starts, and renders their findings as text
 * or JSON. Run builds one Context and calls each entry of Checks() in order; each check appends
 * findings and may leave facts in the context for the checks after it. CheckDatabase stores the
 * connection and the known sounders. CheckRunningZor stores the bound ports and ZOR's pid.
 * CheckLaunches and CheckSounders add port claims and the image names the suite starts, which
 * CheckPorts compares; CheckRawData and CheckNetwork use the sounder selection CheckSounders
 * makes, so reordering Checks() would leave later checks without their inputs.
 */
#include "ZorctlCheck.h"

#include <AuxProcesses.h>
#include <DiskManager.h>
#include <FileSystem.h>
#include <GetToken.h>
#include <GridServer.h>
#include <HandlerLaunch.h>
#include <Logging.h>
#include <NetworkExposure.h>
#include <Paths.h>
#include <PeerSupport.h>
#include <PortTable.h>
#include <Process.h>
#include <ProcessDatabase.h>
#include <RawDataPaths.h>
#include <SuiteVocabulary.h>
#include <SurveyData.h>
#include <UtcClock.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <set>

#include "ZorctlOdbc.h"

namespace zorctl::check {

namespace {

using vocab::SounderPort;
using vocab::SounderPortKind;

// Below this much free space on the raw-data disk a survey may run out.
constexpr uint64_t kFreeSpaceWarnBytes = 10ull * 1024 * 1024 * 1024;
// The raw-data file counter of the first file name shown.
constexpr const char* kFirstCounter = "1";

// A message of 0 means no operator message: FormatText then prints no "[message n]" and FormatJson
// writes null.
void Add(std::vector<Finding>& findings, Verdict verdict, const std::string& item,
         const std::string& text, int message = 0) {
    findings.push_back(Finding{verdict, item, text, message});
}

// Texts from the database and files are shown as they are here; the text
// output escapes what a terminal would act on.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Image names compare without letter case, as the platform's lookups by
// image name do.
std::string FoldedCase(std::string text) {
    // The cast to unsigned char keeps bytes above 0x7f from reaching tolower as negative values,
    // which is undefined; for example "ZOR.EXE" becomes "zor.exe".
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A trace line of ZOR without its leading layout ("\n\tERROR: ...").
std::string TraceText(const std::string& line) {
    // Each newline, carriage return and tab becomes a space, then only the outer spaces are
    // trimmed; for example "\n\tERROR: x\n" becomes "ERROR: x".
    std::string text;
    for (char c : line) text += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    // An all-blank line returns empty here, because substr with npos positions would not yield an
    // empty text.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// ---- the data source --------------------------------------------------------

void CheckDatabase(Context& context, std::vector<Finding>& findings) {
    const std::string item = "database";
    // This connection is the one later checks use through context.db; on a failed login the early
    // return leaves context.db null, and later checks report "no database".
    auto db = std::make_unique<CDBoperations>("zorctl_check");
    if (db->connectDatabase(context.options.dsn.c_str(), kSuiteUser, kSuitePassword, nullptr) !=
        0) {
        Add(findings, Verdict::Fail, item,
            "cannot log in to the data source " + Quoted(context.options.dsn) + " (ODBCINI=" +
                platform::GetEnv("ODBCINI") + ", ODBCSYSINI=" + platform::GetEnv("ODBCSYSINI") +
                "): ZOR would run without its database, start no launch and log no message");
        return;
    }
    int version = 0;
    std::string versionName;
    // A failed version read is still a Fail, but the connection is kept and later checks run
    // against it.
    if (db->getDbVersion(version, versionName) != 0) {
        Add(findings, Verdict::Fail, item,
            "data source " + Quoted(context.options.dsn) +
                " connects, but the database version (table pel_version) cannot be read");
    } else {
        Add(findings, Verdict::Ok, item,
            "data source " + Quoted(context.options.dsn) + " connects, version " +
                std::to_string(version) + " " + Quoted(versionName));
    }
    // The sounders the database knows (the rows a start list may name).
    CDBconnection connection;
    std::string error;
    // The sounder list comes through a second, separate connection; if that login fails,
    // context.known stays empty and no finding is added here.
    if (Login(connection, context.options.dsn, error)) {
        const auto rows = QueryText(connection,
                                    "SELECT soundertype, serialnumber FROM sounders ORDER BY "
                                    "soundertype, serialnumber",
                                    2, 16);
        if (rows) {
            for (const auto& row : *rows) {
                std::string why;
                // Type and serial are joined as the key text, so "1302" and "221" give "1302_221";
                // rows that ParseKey rejects are dropped without a finding.
                if (const auto key = ParseKey(row[0] + "_" + row[1], why))
                    context.known.push_back(*key);
            }
        } else {
            Add(findings, Verdict::Warn, item, "the sounder list (table sounders) cannot be read");
        }
    }
    context.db = std::move(db);
}

// ---- a running ZOR ----------------------------------------------------------

void CheckRunningZor(Context& context, std::vector<Finding>& findings) {
    // The bound ports are kept for CheckPorts, which compares them with the claimed ports.
    context.bound = platform::BoundPorts();
    const uint16_t command = PortOf("ZOR_CMD");
    for (const platform::BoundPort& b : context.bound) {
        // Only the first UDP binding of the command port is judged; both branches below return
        // after it.
        if (b.protocol != platform::BoundPort::Protocol::Udp || b.port != command) continue;
        // Address reuse lets another program bound to the command port take
        // datagrams meant for ZOR: only ZOR itself may hold it.
        const std::string image = FoldedCase(b.image);
        // An empty image name, such as that of a process whose name cannot be read, is not taken
        // as a foreign holder: it falls through to the warning below.
        if (!image.empty() && image != "zor" && image != "zor.exe") {
            Add(findings, Verdict::Fail, "running ZOR",
                "the command port " + std::to_string(command) + " is held by pid " +
                    std::to_string(b.pid) + " (" + b.image +
                    "), which is not ZOR: with address reuse it takes datagrams meant for ZOR");
            return;
        }
        // A pid here lets CheckPorts treat ports held by the suite's own programs as warnings; it
        // stays -1 when the port is free or held by a foreign program.
        context.zorPid = b.pid;
        if (!b.image.empty()) context.suiteImages.push_back(b.image);
        Add(findings, Verdict::Warn, "running ZOR",
            "the command port " + std::to_string(command) + " is held" +
                (b.pid > 0 ? " by pid " + std::to_string(b.pid) + " (" + b.image + ")" : "") +
                ": a ZOR runs; a second one would end at once");
        return;
    }
    Add(findings, Verdict::Ok, "running ZOR",
        "no ZOR runs (the command port " + std::to_string(command) + " is free)");
}

// ---- the launches of ZOR's start ---------------------------------------------

void CheckLaunches(Context& context, std::vector<Finding>& findings) {
    if (!context.db) {
        Add(findings, Verdict::Fail, "launches", "not checked: no database");
        return;
    }
    CAuxContext aux;
    aux.db = context.db.get();
    aux.dryRun = true;
    // The dry-run context makes ZOR's own launch code decide each launch, and the outcome is read
    // from Plan().
    CAuxProcesses processes(aux);
    // The steps of the controller's start that decide the launches.
    processes.SetAddresses();
    processes.DeriveKeelInputPort();
    processes.AllocateBridgePorts();
    processes.StartInitialProcesses();

    for (const CAuxProcesses::PlannedLaunch& plan : processes.Plan()) {
        const std::string item = CAuxProcesses::Label(plan.process);
        // Only the first of a plan's messages is reported.
        const int message = plan.messages.empty() ? 0 : plan.messages.front();
        // The cases are checked in this order: a recorded reason not to start wins, then a missing
        // command line, then a launch error. Only a launch that passes all three adds its image to
        // suiteImages.
        if (!plan.notStartedBecause.empty()) {
            Add(findings, Verdict::Ok, item, "not started: " + plan.notStartedBecause);
        } else if (plan.commandLine.empty()) {
            // The parameters were not read: the first trace line says which.
            std::string why =
                plan.traceLines.empty() ? "not started" : TraceText(plan.traceLines.front());
            Add(findings, Verdict::Fail, item, why, message);
        } else if (!plan.launchError.empty()) {
            Add(findings, Verdict::Fail, item,
                plan.launchError + "; command line " + Quoted(plan.commandLine), message);
        } else {
            context.suiteImages.push_back(platform::FileNameOf(plan.program));
            Add(findings, Verdict::Ok, item,
                "starts " + plan.program + "; command line " + Quoted(plan.commandLine));
        }
    }
    // A port outside 1..65535, such as the 0 or negative value of a failed allocation, gives a
    // Fail instead of a claim; a valid port becomes a selected, non-fixed claim.
    const auto claim = [&](int port, const std::string& owner) {
        if (port > 0 && port <= 65535)
            context.claims.push_back(PortClaim{static_cast<uint16_t>(port), owner, true, false});
        else
            Add(findings, Verdict::Fail, "launches",
                owner + " is given port " + std::to_string(port) +
                    " (the port allocation of table inst_sounders failed)");
    };
    // Bridge ports are claimed only for bridges whose COM parameters are set.
    if (!processes.TideComParams().empty())
        claim(processes.TidePorts().confPort, "tide bridge -confsock");
    if (!processes.KeelComParams().empty()) {
        claim(processes.KeelPorts().confPort, "keel bridge -confsock");
        // An input port of 0 means no -udpin, so it is not claimed; passing it to claim would
        // report a failure.
        if (processes.KeelPorts().inPort != 0)
            claim(processes.KeelPorts().inPort, "keel bridge -udpin");
    }

    // The grid server, as gui.ini decides.
    const int engine = CCirruloConnector::getGEType(false);
    // The grid-server check comes last in this function, so this early return skips nothing else.
    if (engine != CCirruloConnector::kGridEngineTessera) {
        Add(findings, Verdict::Ok, "grid server",
            "not started: gui.ini RUNTIME/GRIDENGINE is " + std::to_string(engine));
        return;
    }
    std::string why;
    const std::string program = CGridServerClient::ProgramPath();
    // ProgramOf resolves the program the path names; on failure it fills why, which becomes the
    // finding's text.
    if (const auto found = platform::ProgramOf(program, &why)) {
        context.suiteImages.push_back(platform::FileNameOf(*found));
        Add(findings, Verdict::Ok, "grid server", "starts " + *found + " (working directory)");
    } else {
        Add(findings, Verdict::Fail, "grid server",
            why + " (from the working directory; gui.ini RUNTIME/GRIDENGINE is 1)");
    }
}

// ---- the sounders -----------------------------------------------------------

void CheckSounders(Context& context, std::vector<Finding>& findings) {
    // Keys given on the command line replace the database's list; only when none are given is
    // every known sounder checked.
    context.sounders = context.options.keys.empty() ? context.known : context.options.keys;
    if (context.sounders.empty()) {
        // With a database, an empty list means no sounder was found or the list could not be read;
        // that is a warning, while having no database at all is a failure.
        Add(findings, context.db ? Verdict::Warn : Verdict::Fail, "sounders",
            context.db ? "the database knows no sounder" : "not checked: no database");
        return;
    }
    const auto isSelected = [&](const SounderKey& key) {
        for (const SounderKey& s : context.sounders)
            if (s.type == key.type && s.serial == key.serial) return true;
        return false;
    };
    // Every sounder's ports, for the collisions; the checked ones marked.
    std::vector<SounderKey> all = context.known;
    for (const SounderKey& key : context.sounders)
        if (std::none_of(all.begin(), all.end(), [&](const SounderKey& k) {
                return k.type == key.type && k.serial == key.serial;
            }))
            all.push_back(key);
    for (const SounderKey& key : all) {
        const std::string text = KeyText(key);
        // Each sounder gets three claims whose ports SounderPort derives from type and serial
        // alone, without the database.
        const struct {
            SounderPortKind kind;
            const char* what;
        } kinds[] = {{SounderPortKind::Drz, "DRZ"},
                     {SounderPortKind::Xdrz, "XDRZ"},
                     {SounderPortKind::Handler, "handler"}};
        for (const auto& k : kinds)
            context.claims.push_back(PortClaim{SounderPort(key.type, key.serial, k.kind),
                                               std::string(k.what) + " of " + text, isSelected(key),
                                               false});
    }
    // Without a database only the port claims above exist; no per-sounder findings are added.
    if (!context.db) return;

    for (const SounderKey& key : context.sounders) {
        const std::string item = "sounder " + KeyText(key);
        const handler_launch::StartParams read =
            handler_launch::ReadStartParams(*context.db, key.type, key.serial);
        using Failure = handler_launch::StartParams::Failure;
        // Each read failure gives one Fail and moves on to the next sounder, so that sounder gets
        // no command-line or port finding.
        switch (read.failure) {
            case Failure::Drz:
                Add(findings, Verdict::Fail, item,
                    "no DRZ row (view zor_proc_param_drz_v): the start list stops here",
                    read.message);
                continue;
            case Failure::Xdrz:
                Add(findings, Verdict::Fail, item,
                    "no XDRZ row (view zor_proc_param_xdrz_v): the start list stops here",
                    read.message);
                continue;
            case Failure::DrzAll:
                Add(findings, Verdict::Fail, item,
                    "no raw-data row (view drz_all_parameters_v) for the DRZ process " +
                        Quoted(read.drz->processname),
                    read.message);
                continue;
            case Failure::None:
                break;
        }
        // Each command line is paired with the operator message ZOR raises when that process is
        // not created; that message is attached only when the program cannot be resolved.
        const struct {
            const char* what;
            std::string line;
            int message;
        } launches[] = {
            {"DRZ", handler_launch::DrzCommandLine(*read.drz), vocab::kMsgDrzNotCreated},
            {"XDRZ", handler_launch::XdrzCommandLine(*read.xdrz), vocab::kMsgXdrzNotCreated},
        };
        for (const auto& launch : launches) {
            std::string why;
            if (const auto program = platform::ProgramOf(launch.line, &why)) {
                context.suiteImages.push_back(platform::FileNameOf(*program));
                Add(findings, Verdict::Ok, item,
                    std::string(launch.what) + " starts " + *program + "; command line " +
                        Quoted(launch.line));
            } else {
                Add(findings, Verdict::Fail, item,
                    std::string(launch.what) + ": " + why + "; command line " + Quoted(launch.line),
                    launch.message);
            }
        }
        // This port summary appears only for sounders whose start parameters were read.
        Add(findings, Verdict::Ok, item,
            "ports: DRZ " +
                std::to_string(SounderPort(key.type, key.serial, SounderPortKind::Drz)) +
                ", XDRZ " +
                std::to_string(SounderPort(key.type, key.serial, SounderPortKind::Xdrz)) +
                ", handler " +
                std::to_string(SounderPort(key.type, key.serial, SounderPortKind::Handler)));
    }
}

// ---- ports ------------------------------------------------------------------

void CheckPorts(Context& context, std::vector<Finding>& findings) {
    // The fixed entries go into a local copy, so context.claims keeps only the launch and sounder
    // claims the binding check below loops over.
    std::vector<PortClaim> claims = context.claims;
    for (const auto& [name, port] : PortTableEntries())
        claims.push_back(PortClaim{port, std::string(name), false, true});
    claims.push_back(PortClaim{kGuiPort, "the operator GUI", false, true});
    claims.push_back(PortClaim{kWatchdogPort, "the watchdog", false, true});
    // Ports are compared by number only: the grid server's TCP port can collide here with a UDP
    // claim.
    claims.push_back(PortClaim{kGridServerPort, "the grid server (TCP)", false, true});

    bool clean = true;
    // Two parts of the suite on one port: one of them loses its datagrams.
    std::map<uint16_t, std::vector<const PortClaim*>> byPort;
    // The pointers point into the local claims vector, which is not changed after this point, so
    // they stay valid.
    for (const PortClaim& c : claims) byPort[c.port].push_back(&c);
    // The map is ordered by port, so collisions are reported in ascending port order.
    for (const auto& [port, owners] : byPort) {
        if (owners.size() < 2) continue;
        const bool involved = std::any_of(owners.begin(), owners.end(),
                                          [](const PortClaim* c) { return c->selected; });
        const bool onlyFixed =
            std::all_of(owners.begin(), owners.end(), [](const PortClaim* c) { return c->fixed; });
        // A shared port is reported only if a selected claim is among its owners and not every
        // owner is fixed. For example, a selected DRZ port equal to a fixed table port fails,
        // while two unselected sounders on one port are skipped.
        if (!involved || onlyFixed) continue;
        std::string names;
        for (const PortClaim* c : owners) names += (names.empty() ? "" : ", ") + c->owner;
        Add(findings, Verdict::Fail, "ports",
            "port " + std::to_string(port) + " is given to " + names +
                ": ZOR writes no more than a trace line for it");
        clean = false;
    }

    // Ports of the sounders and bridges already bound by another program.
    std::set<std::string> suite;
    for (const std::string& image : context.suiteImages) suite.insert(FoldedCase(image));
    // Each port is reported at most once, even when several selected claims name it.
    std::set<uint16_t> reported;
    for (const PortClaim& c : context.claims) {
        if (!c.selected || reported.count(c.port) != 0) continue;
        // Only the first UDP binding of a port is judged, through the break below.
        for (const platform::BoundPort& b : context.bound) {
            if (b.protocol != platform::BoundPort::Protocol::Udp || b.port != c.port) continue;
            reported.insert(c.port);
            const std::string holder = b.pid > 0
                                           ? "pid " + std::to_string(b.pid) + " (" + b.image + ")"
                                           : "a process this user cannot see";
            // A binding counts as the suite's own only when a ZOR holds the command port, the
            // holder's pid is visible, and its image is one the suite starts. With no ZOR running,
            // even a suite program on the port is a Fail.
            const bool ours =
                context.zorPid > 0 && b.pid > 0 && suite.count(FoldedCase(b.image)) != 0;
            if (ours) {
                Add(findings, Verdict::Warn, "ports",
                    "port " + std::to_string(c.port) + " of " + c.owner + " is in use by " +
                        holder + ", a program of the running suite");
            } else {
                Add(findings, Verdict::Fail, "ports",
                    "port " + std::to_string(c.port) + " of " + c.owner +
                        " is already bound on this machine by " + holder);
                clean = false;
            }
            break;
        }
    }
    // Only failures of this check clear clean; warnings about the running suite keep the summary.
    if (clean) {
        std::size_t n = 0;
        // The count covers every selected claim, including claims that share a port.
        for (const PortClaim& c : context.claims) n += c.selected ? 1 : 0;
        Add(findings, Verdict::Ok, "ports",
            std::to_string(n) +
                " ports of the sounders and bridges: no two alike, none on a fixed port of the "
                "suite, none bound by another program");
    }
}

// ---- the token file ---------------------------------------------------------

void CheckTokens(Context&, std::vector<Finding>& findings) {
    const std::string item = "token file";
    const CGetToken::FileInspection token = CGetToken::inspectTokenFile();
    const std::string path = CGetToken::tokenFilePath();
    // A held lock is reported on its own and does not stop the checks below.
    if (!token.lockFree) {
        Add(findings, Verdict::Warn, item,
            token.problem.empty()
                ? "the lock " + CGetToken::lockFilePath() + " is held by another program right now"
                : token.problem);
    }
    // A missing file is only a warning when the token database exists, since the text says ZOR
    // builds the file from it.
    if (!token.present) {
        const bool database = platform::IsFile(CGetToken::tokenDatabasePath());
        Add(findings, database ? Verdict::Warn : Verdict::Fail, item,
            path + " is missing; ZOR builds it from " + CGetToken::tokenDatabasePath() +
                (database ? "" : ", which is missing too: every token reads as 0"));
        return;
    }
    if (!token.parsed) {
        Add(findings, Verdict::Fail, item,
            token.problem + ": ZOR sets it aside and every token reads as 0");
        return;
    }
    Add(findings, Verdict::Ok, item,
        path + " parses: " + std::to_string(token.tokens.size()) + " tokens");
}

// ---- survey settings and the raw-data disk ----------------------------------

void CheckRawData(Context& context, std::vector<Finding>& findings) {
    const std::string item = "raw data";
    const std::string settingsPath = CSurveyData::settingsFilePath();
    // A missing settings file only warns; the checks go on with the settings CurrentPathSettings
    // returns.
    if (!platform::IsFile(settingsPath))
        Add(findings, Verdict::Warn, item, settingsPath + " is missing: ZOR uses its defaults");
    const rawdata::PathSettings settings = handler_launch::CurrentPathSettings();
    const std::string& root = settings.root;
    if (!platform::IsFolder(root)) {
        Add(findings, Verdict::Fail, item,
            "the raw-data root " + Quoted(root) + " (" + settingsPath +
                ", Common/RawDataRoot) does not exist");
    } else if (!platform::IsWritableFolder(root)) {
        Add(findings, Verdict::Fail, item,
            "the raw-data root " + Quoted(root) + " is not writable");
    } else {
        const auto free = platform::FreeBytes(root);
        // The GiB figure is shown only when the free space is known; for example 5368709120 bytes
        // gives "5.0 GiB", below the 10 GiB threshold, so a warning.
        const double gib = free ? static_cast<double>(*free) / (1024.0 * 1024 * 1024) : 0;
        char amount[32];
        std::snprintf(amount, sizeof amount, "%.1f GiB", gib);
        if (!free) {
            Add(findings, Verdict::Warn, item, "free space of " + Quoted(root) + " unknown");
        } else if (*free < kFreeSpaceWarnBytes) {
            Add(findings, Verdict::Warn, item,
                "the raw-data root " + Quoted(root) + " has only " + amount + " free");
        } else {
            Add(findings, Verdict::Ok, item,
                "the raw-data root " + Quoted(root) + " is writable, " + amount + " free");
        }
    }
    // The volume label is reported even when the root is missing or not writable.
    const CDiskManager disk;
    Add(findings, Verdict::Ok, item,
        "volume label reported to XDRZ: " + Quoted(disk.GetVolumeLabel(root)));

    if (!context.db) return;
    const std::time_t now = std::time(nullptr);
    // If the UTC calendar cannot be built, LogFilePath gets a null time.
    const std::optional<std::tm> calendar = platform::UtcCalendar(now);
    const std::tm utc = calendar.value_or(std::tm{});
    const bool haveTime = calendar.has_value();
    for (const SounderKey& key : context.sounders) {
        DrzProcParams drz;
        // Sounders whose DRZ parameters cannot be read are skipped here without a finding.
        if (context.db->getDrzProcParams(key.type, key.serial, drz) != 0) continue;
        const rawdata::SounderInfo sounder{
            key.type, key.serial,
            handler_launch::SurveyNameOf(handler_launch::GroupOf(drz.processname), false)};
        Add(findings, Verdict::Ok, "sounder " + KeyText(key),
            "first raw-data file: " +
                rawdata::LogFilePath(settings, sounder, kFirstCounter, haveTime ? &utc : nullptr));
    }
}

// ---- local files ------------------------------------------------------------

void CheckFiles(Context&, std::vector<Finding>& findings) {
    if (platform::IsFile(CDBoperations::kTranslationTable)) {
        Add(findings, Verdict::Ok, "files",
            std::string(CDBoperations::kTranslationTable) + " in the working directory");
    } else {
        Add(findings, Verdict::Warn, "files",
            std::string(CDBoperations::kTranslationTable) +
                " is missing from the working directory: message texts keep their !!xx "
                "sequences");
    }
    // An empty path means the configuration was found in neither of the two places named below.
    const std::string logging = LogConfigurationPath();
    if (!logging.empty()) {
        Add(findings, Verdict::Ok, "files", "logging configuration " + logging);
    } else {
        Add(findings, Verdict::Warn, "files",
            std::string(kLogConfigurationName) + " is in neither " + platform::DataFolder() +
                " nor the working directory: logging stays unconfigured");
    }
}

}  // namespace

// ---- who may command ZOR (zor.ini) -------------------------------------------

void CheckNetwork(Context& context, std::vector<Finding>& findings) {
    // The ports ZOR opens: the command port and each checked sounder's
    // handler port.
    std::vector<uint16_t> ports{PortOf("ZOR_CMD")};
    for (const SounderKey& key : context.sounders)
        ports.push_back(SounderPort(key.type, key.serial, SounderPortKind::Handler));
    // Levels map as ok to Ok, warning to Warn and anything else to Fail. With no sounders
    // selected, only the command port is evaluated.
    for (const auto& finding :
         zor_settings::EvaluateExposure(zor_settings::ReadNetworkSettings(), ports)) {
        const Verdict verdict = finding.level == zor_settings::exposure_level::ok ? Verdict::Ok
                                : finding.level == zor_settings::exposure_level::warning
                                    ? Verdict::Warn
                                    : Verdict::Fail;
        Add(findings, verdict, "network", finding.text);
    }
}

// The list is built once, on first use; its order is the order in which checks depend on the
// context facts earlier checks leave.
const std::vector<Check>& Checks() {
    static const std::vector<Check> checks{
        {"database", &CheckDatabase}, {"running ZOR", &CheckRunningZor},
        {"launches", &CheckLaunches}, {"sounders", &CheckSounders},
        {"ports", &CheckPorts},       {"token file", &CheckTokens},
        {"raw data", &CheckRawData},  {"files", &CheckFiles},
        {"network", &CheckNetwork},
    };
    return checks;
}

// Each run starts from a fresh Context, so the database connection lives only until Run returns.
// Findings stay in the order the checks appended them.
std::vector<Finding> Run(const Options& options) {
    Context context;
    context.options = options;
    std::vector<Finding> findings;
    for (const Check& check : Checks()) check.run(context, findings);
    return findings;
}

bool AnyFailed(const std::vector<Finding>& findings) {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& f) { return f.verdict == Verdict::Fail; });
}

namespace {

const char* VerdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok:
            return "ok";
        case Verdict::Warn:
            return "warn";
        case Verdict::Fail:
            return "FAIL";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

}  // namespace

std::string FormatText(const std::vector<Finding>& findings) {
    std::string out;
    std::size_t failed = 0, warned = 0;
    for (const Finding& f : findings) {
        std::string verdict = VerdictText(f.verdict);
        // Padding to six characters aligns the items: "ok" becomes "ok" plus four spaces, and
        // "FAIL" becomes "FAIL" plus two spaces.
        verdict.resize(6, ' ');
        out += verdict + peer::Escape(f.item) + ": " + peer::Escape(f.text);
        if (f.message != 0) out += " [message " + std::to_string(f.message) + "]";
        out += "\n";
        failed += f.verdict == Verdict::Fail ? 1 : 0;
        warned += f.verdict == Verdict::Warn ? 1 : 0;
    }
    // The count is of findings, not of checks: 12 findings with one FAIL and two warn give "12
    // checks: 1 failed, 2 warnings".
    out += std::to_string(findings.size()) + " checks: " + std::to_string(failed) + " failed, " +
           std::to_string(warned) + " warnings\n";
    return out;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    // Bytes from files and the database: not necessarily UTF-8.
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string FormatJson(const std::vector<Finding>& findings) {
    std::size_t failed = 0, warned = 0;
    std::string items;
    for (const Finding& f : findings) {
        failed += f.verdict == Verdict::Fail ? 1 : 0;
        warned += f.verdict == Verdict::Warn ? 1 : 0;
        // A comma is written before every item but the first.
        items += std::string(items.empty() ? "" : ",") +
                 "\n    {\"verdict\": " + JsonString(VerdictText(f.verdict)) +
                 ", \"item\": " + JsonString(f.item) + ", \"text\": " + JsonString(f.text) +
                 ", \"message\": " + (f.message != 0 ? std::to_string(f.message) : "null") + "}";
    }
    // "ok" depends on failures alone; warnings do not make it false.
    return "{\n  \"ok\": " + std::string(failed == 0 ? "true" : "false") +
           ",\n  \"failed\": " + std::to_string(failed) +
           ",\n  \"warnings\": " + std::to_string(warned) + ",\n  \"checks\": [" + items +
           "\n  ]\n}\n";
}

}  // namespace zorctl::check
