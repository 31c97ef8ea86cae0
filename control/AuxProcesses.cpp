/*
 * Starts, tracks and restarts the controller's auxiliary processes, and can instead record what
 * each start would do. Each public Start call hands a static descriptor (BridgeLaunch,
 * PerUserLaunch or ImageLaunch) to one of three generic launchers, which reach this object's
 * addresses, ports and serial settings through pointers to members. Every launcher goes through
 * the same helpers: Spawn, TraceData, Report and Register. In a dry run, BeginLaunch opens a
 * PlannedLaunch record and those helpers write into it instead of acting. SetAddresses,
 * DeriveKeelInputPort and AllocateBridgePorts must run before StartInitialProcesses, because the
 * launch conditions and command lines read the addresses and ports they set; a restart is
 * BeginRestart followed by RestartStep calls until one returns Started.
 */
#include "AuxProcesses.h"

#include <DBoperations.h>
#include <GetToken.h>
#include <Messages.h>
#include <PortTable.h>
#include <Sender.h>
#include <SuiteVocabulary.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdlib>
#include <exception>
#include <vector>

using namespace vocab;

namespace {

using Process = CAuxProcesses::Process;
using platform::LaunchOptions;

// Copies of the vocabulary sentences, sent by SendInitSentences, StartRtcmLogger and BeginRestart.
const std::string kGreeting(vocab::kSurveyChangedSentence);
const std::string kLoggerRunning(vocab::kLoggerRunningSentence);
const std::string kQuit(vocab::kQuitSentence);
// Kept as a constant because both StartRtcmLogger and RegisterName need the same text; the RTCM
// logger has no descriptor to hold it.
constexpr const char* kRtcmRegisterName = "RTCMLOGGER";

// How each process is created: whether it gets ZOR's environment, and
// whether it runs without a console window at normal priority (own session)
// or with the default creation settings.
struct LaunchSetting {
    Process process;
    bool inheritEnvironment;
    bool ownSession;
};
// clang-format off
constexpr LaunchSetting kLaunchSettings[] = {
    // process                    environment  no console, normal priority
    {Process::TideBridge,         true,        true},
    {Process::KeelBridge,         true,        false},
    {Process::SvpLoggerBridge,    true,        false},
    {Process::ApplanixCtrl,       true,        true},
    {Process::SrhLogger,          true,        true},
    {Process::RtcmLogger,         false,       true},
    {Process::ImuLogger,          false,       true},
    {Process::VmbLogger,          true,        true},
    {Process::SpoLogger,          true,        true},
};
// clang-format on

LaunchOptions OptionsOf(Process process) {
    // A process missing from kLaunchSettings keeps the default-constructed LaunchOptions for both
    // fields.
    LaunchOptions options;
    // The whole table is scanned without stopping, so if a process were listed twice its last row
    // would decide.
    for (const LaunchSetting& s : kLaunchSettings) {
        if (s.process != process) continue;
        options.inheritEnvironment = s.inheritEnvironment;
        options.ownSession = s.ownSession;
    }
    // Set after the loop for every process, because the table has no priority column.
    options.highPriority = false;
    return options;
}

}  // namespace

// A bridge: where its serial settings come from and the texts of its start.
struct CAuxProcesses::BridgeLaunch {
    Process process;
    const char* column;
    // Pointer to the member that receives the serial settings, so that StartBridge can fill
    // m_tideCom, m_keelCom or m_svpCom from one code path.
    std::string CAuxProcesses::*com;
    BridgePorts CAuxProcesses::*ports;
    const char* argumentLine;  // followed by the command line and "\n"
    const char* createFailLine;
    const char* startedLine;  // followed by the process id and "."
    const char* registerName;
    // Builds the full command line from the bridge path, the serial settings and this bridge's
    // ports; each bridge passes a different set of port switches.
    std::string (*compose)(const std::string& path, const std::string& com,
                           const BridgePorts& ports);
};

// A process started with a per-user parameter row (path, argument string).
struct CAuxProcesses::PerUserLaunch {
    Process process;
    // Pointer to the command-address member; StartPerUser refuses the launch while that string is
    // empty.
    const std::string CAuxProcesses::*address;
    // The CDBoperations reader for this process's parameter row; it is called with m_userName, and
    // a nonzero result counts as a failed read.
    int (CDBoperations::*read)(const std::string& user, AuxProcParams& params);
    const char* nameWords;  // between the path and the argument string
    const char* readFailLine;
    int readFailMessage;
    const char* createFailLine;
    int createFailMessage;
    const char* registerName;
    const char* startedLine;
};

// A logger started by image name, found by the usual program search.
struct CAuxProcesses::ImageLaunch {
    Process process;
    const std::string CAuxProcesses::*address;
    // Run as given, with the caller's suffix appended; the trailing blank separates the name from
    // that suffix.
    const char* commandLine;
    // Written when the command address is empty; no NotStarted reason is recorded for this case.
    const char* missingAddressLine;
    const char* createFailLine;
    const char* registerName;
    const char* startedLine;
};

namespace {

// Example with path "rs.exe", com "COM3", outPort 4001 and confPort 5000: "rs.exe -com COM3
// -udpout 4001 -confsock 5000".
std::string ComposeTide(const std::string& path, const std::string& com,
                        const CAuxProcesses::BridgePorts& ports) {
    return path + " -com " + com + " -udpout " + std::to_string(ports.outPort) + " -confsock " +
           std::to_string(ports.confPort);
}

std::string ComposeKeel(const std::string& path, const std::string& com,
                        const CAuxProcesses::BridgePorts& ports) {
    return path + " -com " + com + " -udpin " + std::to_string(ports.inPort) + " -confsock " +
           std::to_string(ports.confPort);
}

// The only bridge given both an input port and a localhost output port, all three taken from the
// fixed ports the constructor sets.
std::string ComposeSvp(const std::string& path, const std::string& com,
                       const CAuxProcesses::BridgePorts& ports) {
    return path + " -com " + com + " -udpin " + std::to_string(ports.inPort) +
           " -udpout1 localhost," + std::to_string(ports.outPort) + " -confsock " +
           std::to_string(ports.confPort);
}

}  // namespace

// The tide bridge reads the "TideComParams" ship parameter and sends its output to the port set in
// the constructor.
const CAuxProcesses::BridgeLaunch CAuxProcesses::kTide{
    Process::TideBridge,
    "TideComParams",
    &CAuxProcesses::m_tideCom,
    &CAuxProcesses::m_tidePorts,
    "\n\t Realtime Tide RStoUDP argument:  ",
    "\n\tERROR: Not able to create Realtime Tide RS2UDP process, RESTART.",
    "\n\tStartet the Realtime Tide RS2UDP process with, pid: ",
    "RStoUDP_TIDE",
    &ComposeTide};

const CAuxProcesses::BridgeLaunch CAuxProcesses::kKeel{
    Process::KeelBridge,
    "KeelComParams",
    &CAuxProcesses::m_keelCom,
    &CAuxProcesses::m_keelPorts,
    "\n\t Depth Below Keel RStoUDP argument:  ",
    "\n\tERROR: Not able to create Depth Below Keel RS2UDP process, RESTART.",
    "\n\tStartet the Depth Below Keel RS2UDP process with pid: ",
    "RStoUDP_KEEL",
    &ComposeKeel};

const CAuxProcesses::BridgeLaunch CAuxProcesses::kSvp{
    Process::SvpLoggerBridge,
    "LoggerComParams",
    &CAuxProcesses::m_svpCom,
    &CAuxProcesses::m_svpPorts,
    "\n\tSVP Logger RStoUDP argument:  ",
    "\n\tERROR: Not able to create SVP Logger RS2UDP process, RESTART.",
    "\n\tStartet SVP Logger RS2UDP process with pid: ",
    "RStoUDP_Logger",
    &ComposeSvp};

// Read failures and create failures each have their own message number, which Report passes to the
// operator or records in the dry-run plan.
const CAuxProcesses::PerUserLaunch CAuxProcesses::kApplanix{
    Process::ApplanixCtrl,
    &CAuxProcesses::m_applanixAddress,
    &CDBoperations::getAthProcParams,
    " -name APPLANIX ",
    "\n\tERROR: Not able to read APPLANIX_CTRL process parameters from PELDB. Try to restart.",
    kMsgApplanixRead,
    "\n\tERROR: Not able to create APPLANIX_CTRL process. Try to restart.",
    kMsgApplanixCreate,
    "APPLANIX_CTRL",
    "\n\tInfo: APPLANIX_CTRL process started \n"};

const CAuxProcesses::PerUserLaunch CAuxProcesses::kSrh{
    Process::SrhLogger,
    &CAuxProcesses::m_srhAddress,
    &CDBoperations::getSrhProcParams,
    " -name VORANTE_CTRL ",
    "\n\tERROR: Not able to read SRHLOGGER process parameters from PELDB. Try to restart.",
    kMsgSrhRead,
    "\n\tERROR: Not able to create SRHLOGGER process. Try to restart.",
    kMsgSrhCreate,
    "SRHLOGGER",
    "\n\tInfo: SRHLOGGER process started \n"};

// Unlike the per-user processes, image launches report no message numbers; their failures reach
// only the data trace.
const CAuxProcesses::ImageLaunch CAuxProcesses::kVmb{
    Process::VmbLogger,
    &CAuxProcesses::m_vmbAddress,
    "VMBLogger.exe -name VMBLOGGER ",
    "\n\tERROR: Not able to read VMBLOGGER process parameters from PELDB. Try to restart.",
    "\n\tERROR: Not able to create VMBLOGGER process. Try to restart.",
    "VMBLOGGER",
    "\n\tInfo: VMBLOGGER process started \n"};

const CAuxProcesses::ImageLaunch CAuxProcesses::kSpo{
    Process::SpoLogger,
    &CAuxProcesses::m_spoAddress,
    "Tandlog.exe -name SPOLOGGER ",
    "\n\tERROR: Not able to read SPOLOGGER process parameters from PELDB. Try to restart.",
    "\n\tERROR: Not able to create SPOLOGGER process. Try to restart.",
    "SPOLOGGER",
    "\n\tInfo: SPOLOGGER process started \n"};

// The process manager is sized by kProcessCapacity; the keel bridge's ports and both configuration
// ports stay 0 until DeriveKeelInputPort and AllocateBridgePorts.
CAuxProcesses::CAuxProcesses(CAuxContext context)
    : m_context(std::move(context)), m_processes(kProcessCapacity) {
    // -1 marks a process that was never started, or whose start failed; RestartStep and Pid depend
    // on this value.
    for (int& pid : m_pids) pid = -1;
    // Tide datagrams must reach the controller: the tide bridge writes to
    // the command port. The SVP logger bridge uses its fixed ports.
    m_tidePorts.outPort = PortOf("ZOR_CMD");
    // The SVP ports are fixed names looked up here, so AllocateBridgePorts does not touch them.
    m_svpPorts.confPort = PortOf("SSV_RS_CONF");
    m_svpPorts.inPort = PortOf("SSV_RS");
    m_svpPorts.outPort = PortOf("SSV_DATA");
}

CAuxProcesses::~CAuxProcesses() = default;

void CAuxProcesses::SetSender(std::shared_ptr<ua::sockudp::sender> sender) {
    m_sender = std::move(sender);
}

// ---- initialisation ---------------------------------------------------------

void CAuxProcesses::SetAddresses() {
    // All addresses are loopback; StartPerUser, StartByImage and the RTCM and IMU conditions treat
    // an empty address as "do not start", so these must be set before any launch.
    m_guiAddress = LoopbackAddress(kGuiPort);
    m_ssvAddress = LoopbackAddress(PortOf("SSV_CMD"));
    m_applanixAddress = LoopbackAddress(PortOf("APPLANIX_CMD"));
    m_srhAddress = LoopbackAddress(PortOf("VORANTE_CTRL"));
    m_rtcmAddress = LoopbackAddress(PortOf("RTCMLOGGER_CMD"));
    m_imuAddress = LoopbackAddress(PortOf("IMULOGGER_CMD"));
    m_vmbAddress = LoopbackAddress(PortOf("VMBLOGGER_CMD"));
    m_spoAddress = LoopbackAddress(PortOf("SPOLOGGER_CMD"));
}

// With no database the keel bridge's input port stays at its current value, 0 unless set earlier.
void CAuxProcesses::DeriveKeelInputPort() {
    CDBoperations* db = m_context.db;
    if (db == nullptr) return;
    int dptPid = 0;
    // A failed DPT lookup forces dptPid to 0, and the loop test below then matches no record, so
    // the port stays unset.
    if (db->getProcessPid("DPT", dptPid) != 0) dptPid = 0;
    std::vector<ProcessSocket> sockets;
    // Any record that matches overwrites the port, so the last matching record in the returned
    // order wins.
    if (db->getProcessSockets("XDRZ_GENERIC_VS", sockets) != 0) return;
    for (const ProcessSocket& socket : sockets) {
        TraceJob("SetSocketData");
        // Only a record owned by the DPT process with read_write equal to 1 is taken; the trace
        // line is written for every record, matching or not.
        if (dptPid != 0 && socket.pid == dptPid && socket.read_write == 1) {
            m_keelPorts.inPort = socket.port;
        }
    }
}

void CAuxProcesses::AllocateBridgePorts() {
    // The dry run must not consume ports, so it only peeks at the next two, in the same
    // keel-then-tide order as the real allocation below.
    if (m_context.dryRun) {
        // The two ports the allocations below would hand out, in order.
        std::vector<int> ports{0, 0};
        if (m_context.db != nullptr && m_context.db->peekSounderPorts(2, ports) != 0)
            ports = {-1, -1};
        // Pads a short reply with -1, so ports[1] is never read out of range.
        if (ports.size() < 2) ports.resize(2, -1);
        m_keelPorts.confPort = ports[0];
        m_tidePorts.confPort = ports[1];
        return;
    }
    // The port is reset to 0 before each call, so without a database both ports are 0; the result
    // of allocateSounderPort is not checked, and whatever it left in port is used.
    int port = 0;
    if (m_context.db != nullptr) m_context.db->allocateSounderPort(port);
    m_keelPorts.confPort = port;
    port = 0;
    if (m_context.db != nullptr) m_context.db->allocateSounderPort(port);
    m_tidePorts.confPort = port;
}

// Order matters: StartRtcmLogger clears m_loggerStartedHere and StartImuLogger may set it again,
// so starting the IMU logger first would let the RTCM start erase its flag; the order is also the
// order of the dry-run plan.
void CAuxProcesses::StartInitialProcesses() {
    StartTideBridge();
    StartKeelBridge();
    StartRtcmLogger(false);
    StartImuLogger();
    StartSvpLoggerBridge();
}

// One-shot: the flag is cleared after the first call even in a dry run, where Send does nothing.
void CAuxProcesses::SendInitSentences() {
    if (!m_initSentencesPending) return;
    if (!m_applanixAddress.empty()) Send(kGreeting, m_applanixAddress);
    if (!m_srhAddress.empty()) Send(kGreeting, m_srhAddress);
    // The RTCM logger is greeted only if this object attempted an RTCM or IMU logger start, not
    // when another instance was found running.
    if (m_loggerStartedHere && !m_rtcmAddress.empty()) Send(kGreeting, m_rtcmAddress);
    m_initSentencesPending = false;
}

// ---- launches ---------------------------------------------------------------

void CAuxProcesses::StartTideBridge() {
    StartBridge(kTide);
}

void CAuxProcesses::StartKeelBridge() {
    StartBridge(kKeel);
}

void CAuxProcesses::StartSvpLoggerBridge() {
    StartBridge(kSvp);
}

void CAuxProcesses::StartApplanixCtrl() {
    StartPerUser(kApplanix);
}

void CAuxProcesses::StartSrhLogger() {
    StartPerUser(kSrh);
}

void CAuxProcesses::StartVmbLogger() {
    // The debug switch follows the blank after the name directly.
    const bool debug = std::getenv("VMBLOG") != nullptr;
    StartByImage(kVmb, debug ? "-debug 31" : "");
}

void CAuxProcesses::StartSpoLogger() {
    StartByImage(kSpo, "");
}

void CAuxProcesses::StartRtcmLogger(bool forced) {
    // Opens the dry-run record before any early return, so every outcome below lands in this
    // record.
    BeginLaunch(Process::RtcmLogger);
    // Cleared first, so a start that is skipped or refused here leaves the flag false.
    m_loggerStartedHere = false;
    // Unless forced, the start needs the token to read 0 and a command address; TokenInt also
    // returns 0 when reading throws, so a read error allows the start.
    if (!forced && !(TokenInt(kTokenInitStartDisable) == 0 && !m_rtcmAddress.empty())) {
        NotStarted(std::string("the token ") + kTokenInitStartDisable +
                   " is not 0 (or no command address)");
        return;
    }

    AuxProcParams params;
    if (m_context.db == nullptr || m_context.db->getTerratecProcParams(m_userName, params) != 0) {
        TraceData(
            "\n\tERROR: Not able to read RTCMLOGGER process parameters from PELDB. Try to "
            "restart.");
        Report(kMsgRtcmRead);
        return;
    }
    // Checks the image name only, so any running Kestlog.exe counts, even one this object did not
    // start.
    if (IsImageRunning("Kestlog.exe")) {
        NotStarted("Kestlog.exe already runs; it is sent $ZQPEL,15, instead");
        // Someone else runs the logger: tell it instead of starting another.
        if (!m_rtcmAddress.empty()) Send(kLoggerRunning, m_rtcmAddress);
        return;
    }
    // Set before Spawn, so the greeting goes to the RTCM address even if the process then fails to
    // start.
    m_loggerStartedHere = true;
    const std::string line =
        std::string(params.path) + " -name RTCMLOGGER " + std::string(params.argument_str);
    int& pid = PidRef(Process::RtcmLogger);
    // The pid slot is overwritten with the result, so a failed start leaves -1 even if an earlier
    // start had succeeded.
    pid = Spawn(line, OptionsOf(Process::RtcmLogger));
    if (pid == -1) {
        TraceData("\n\tERROR: Not able to create RTCMLOGGER process. Try to restart.\n");
        Report(kMsgRtcmCreate);
        return;
    }
    Register(pid, kRtcmRegisterName);
    TraceData("\n\tInfo: RTCMLOGGER process started \n");
}

void CAuxProcesses::StartImuLogger() {
    // Unlike the RTCM logger, this start has no forced mode and does not clear
    // m_loggerStartedHere.
    BeginLaunch(Process::ImuLogger);
    // Started under the same condition as the RTCM logger's own start.
    if (!(TokenInt(kTokenInitStartDisable) == 0 && !m_rtcmAddress.empty())) {
        NotStarted(std::string("the token ") + kTokenInitStartDisable +
                   " is not 0 (or no command address)");
        return;
    }
    if (IsImageRunning("Morvlog.exe")) {
        NotStarted("Morvlog.exe already runs");
        return;
    }
    // Set before spawning, so even a failed IMU start makes SendInitSentences greet the RTCM
    // address; this process is never registered and reports no message numbers.
    m_loggerStartedHere = true;
    int& pid = PidRef(Process::ImuLogger);
    pid = Spawn("Morvlog.exe -name IMULOGGER ", OptionsOf(Process::ImuLogger));
    if (pid == -1) {
        TraceData("\n\tERROR: Not able to create IMULOGGER process. Try to restart.\n");
    } else {
        TraceData("\n\tInfo: IMULOGGER process started \n");
    }
}

bool CAuxProcesses::IsImageRunning(const std::string& imageName) {
    return platform::IsImageRunning(imageName);
}

void CAuxProcesses::StartBridge(const BridgeLaunch& launch) {
    BeginLaunch(launch.process);
    // Binds to this bridge's own serial-settings member, which TideComParams and KeelComParams
    // expose afterwards.
    std::string& com = this->*launch.com;
    // Cleared before the read so a failed read never leaves the settings of an earlier start.
    com.clear();
    if (m_context.db == nullptr || m_context.db->getShipParameter(launch.column, com) != 0) {
        // Cleared again because a failed read may have written part of a value.
        com.clear();
        NotStarted(std::string("the ship parameter ") + launch.column + " cannot be read");
        return;
    }
    // No serial settings: this bridge is not wanted.
    if (com.empty()) {
        NotStarted(std::string("the ship parameter ") + launch.column + " is empty: not wanted");
        return;
    }

    // If BridgePath's read fails, the line starts with " -com" and no program path, and is passed
    // to Spawn as it is.
    const std::string line = launch.compose(BridgePath(), com, this->*launch.ports);
    TraceData(launch.argumentLine + line + "\n");
    int& pid = PidRef(launch.process);
    // Options come from kLaunchSettings; in a dry run Spawn returns 0 or -1 and starts nothing.
    pid = Spawn(line, OptionsOf(launch.process));
    if (pid == -1) {
        Report(kMsgBridgeCreate);
        TraceData(launch.createFailLine);
        return;
    }
    TraceData(launch.startedLine + std::to_string(pid) + ".");
    Register(pid, launch.registerName);
}

void CAuxProcesses::StartPerUser(const PerUserLaunch& launch) {
    BeginLaunch(launch.process);
    // The address is only a precondition; it is not part of the command line.
    if ((this->*launch.address).empty()) {
        NotStarted("no command address");
        return;
    }
    AuxProcParams params;
    // Calls the descriptor's reader through the member-function pointer, with the fixed user name.
    if (m_context.db == nullptr || (m_context.db->*launch.read)(m_userName, params) != 0) {
        TraceData(launch.readFailLine);
        Report(launch.readFailMessage);
        return;
    }
    const std::string line =
        std::string(params.path) + launch.nameWords + std::string(params.argument_str);
    int& pid = PidRef(launch.process);
    pid = Spawn(line, OptionsOf(launch.process));
    if (pid == -1) {
        TraceData(launch.createFailLine);
        Report(launch.createFailMessage);
        return;
    }
    Register(pid, launch.registerName);
    TraceData(launch.startedLine);
}

void CAuxProcesses::StartByImage(const ImageLaunch& launch, const std::string& suffix) {
    BeginLaunch(launch.process);
    // Only the address is checked; there is no token test and no check for an image that is
    // already running.
    if ((this->*launch.address).empty()) {
        TraceData(launch.missingAddressLine);
        return;
    }
    int& pid = PidRef(launch.process);
    // Example: kVmb with debug gives "VMBLogger.exe -name VMBLOGGER -debug 31"; without it the
    // line keeps its trailing blank.
    pid = Spawn(launch.commandLine + suffix, OptionsOf(launch.process));
    if (pid == -1) {
        TraceData(launch.createFailLine);
        return;
    }
    Register(pid, launch.registerName);
    TraceData(launch.startedLine);
}

// ---- restart ----------------------------------------------------------------

void CAuxProcesses::BeginRestart(Bridge bridge) {
    // Only the tide and keel bridges can be restarted; any Bridge value other than Tide is handled
    // as the keel bridge.
    const bool tide = bridge == Bridge::Tide;
    (tide ? m_tideAttempts : m_keelAttempts) = 0;
    // The port is sent to only inside 1..65535, so an unset port (0) or a failed allocation (-1)
    // sends nothing.
    const int confPort = (tide ? m_tidePorts : m_keelPorts).confPort;
    // Ask the old bridge to end, so that the restart need not wait for it.
    if (confPort > 0 && confPort <= 65535)
        Send(kQuit, LoopbackAddress(static_cast<uint16_t>(confPort)));
}

CAuxProcesses::RestartResult CAuxProcesses::RestartStep(Bridge bridge) {
    const bool tide = bridge == Bridge::Tide;
    const std::string name = tide ? "Realtime Tide RS2UDP" : "Depth Below Keel RS2UDP";
    int& pid = PidRef(tide ? Process::TideBridge : Process::KeelBridge);
    int& attempts = tide ? m_tideAttempts : m_keelAttempts;

    // A pid still -1, whether never started, forgotten, or cleared by a clean end in an earlier
    // step, leads straight to a new start; Started is returned even if that start fails.
    if (pid == -1 || !platform::IsProcessRunning(pid)) {
        if (tide) {
            StartTideBridge();
        } else {
            StartKeelBridge();
        }
        return RestartResult::Started;
    }

    // Blocks for up to kRestartWait; the result is the pid on exit, 0 on timeout and -1 on error,
    // and any other value is traced as unknown.
    const int waited = m_processes.Wait(pid, kRestartWait);
    const std::string id = std::to_string(pid);
    // A clean end clears the pid, so the next step starts the new bridge; this step still returns
    // StillRunning.
    if (waited == pid) {
        TraceData("\n\tProcess " + name + " with pid = " + id + " terminated OK.");
        pid = -1;
    } else if (waited == -1) {
        TraceData("\n\tError terminating process " + name + " with pid = " + id);
    } else if (waited == 0) {
        TraceData("\n\tTimeout waiting for process " + name + " with pid = " + id +
                  " to terminate");
    } else {
        TraceData("\n\tUnknown error terminating process " + name + " with pid = " + id + ".");
    }

    // Post-increment: with attempts 0, 1 and 2 nothing happens; at 3, the fourth wait, the pid is
    // forgotten, so the next step starts a new bridge while the old one may still run.
    if (attempts++ >= kRestartGiveUpAttempts) {
        // Given up: the old bridge is left alone and a new one started next.
        TraceData("\n\tThird attemt waiting for " + name +
                  " process with pid = " + std::to_string(pid) + " to terminate. Continue");
        pid = -1;
    }
    // Every step that reaches the wait returns StillRunning, whatever the wait's outcome.
    return RestartResult::StillRunning;
}

int CAuxProcesses::RestartAttempts(Bridge bridge) const {
    return bridge == Bridge::Tide ? m_tideAttempts : m_keelAttempts;
}

int CAuxProcesses::Pid(Process process) const {
    // Indexes by the enum's value, so the order of Process and kProcessCount must stay in step.
    return m_pids[static_cast<int>(process)];
}

// ---- helpers ----------------------------------------------------------------

int CAuxProcesses::Spawn(const std::string& commandLine, const platform::LaunchOptions& options) {
    // In a dry run nothing is executed: the line is checked by ProgramOf the way the process layer
    // would check it.
    if (PlannedLaunch* plan = CurrentPlan()) {
        // What the process layer would execute; a refusal is a failed start.
        plan->commandLine = commandLine;
        std::string why;
        // ProgramOf gives no program when it refuses the line, and writes the reason into why.
        const auto program = platform::ProgramOf(commandLine, &why);
        if (!program) {
            plan->launchError = why;
            TraceData("\n\tInfo: " + why + "\n");
            return -1;
        }
        plan->program = *program;
        // 0 stands for a successful planned start; it is not -1, so callers go on to their success
        // path, where Register does nothing in a dry run.
        return 0;
    }
    // A -1 result logs the process manager's LastError as a warning; the caller writes its own
    // trace line.
    const int pid = m_processes.Spawn(commandLine, options);
    // The trace carries only the failure's own line (the caller's); why the
    // start failed goes to the controller's log.
    if (pid == -1)
        LOG4CPLUS_WARN(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ZORCtrl")),
                       LOG4CPLUS_STRING_TO_TSTRING("Cannot start \"" + commandLine +
                                                   "\": " + m_processes.LastError()));
    return pid;
}

std::string CAuxProcesses::BridgePath() {
    Rs2UdpParams params;
    if (m_context.db == nullptr || m_context.db->getRs2UdpParams(params) != 0) return {};
    return params.rs_path;
}

int CAuxProcesses::TokenInt(const std::string& name) {
    try {
        // A tokenInt function in the context takes precedence over both CGetToken paths.
        if (m_context.tokenInt) return m_context.tokenInt(name);
        // The store proper builds a missing token file and sets an
        // unreadable one aside: a dry run only looks.
        if (m_context.dryRun) return CGetToken::peekTokValueInt(name);
        return CGetToken::instance().getTokValueInt(name);
    } catch (const std::exception&) {
        // Any std::exception from the token store becomes 0, which the RTCM and IMU conditions
        // read as "start enabled".
        return 0;
    }
}

void CAuxProcesses::Report(int number) {
    // In a dry run the number is only recorded; the operator sees nothing.
    if (PlannedLaunch* plan = CurrentPlan()) {
        plan->messages.push_back(number);
        return;
    }
    // Outside a dry run, a null messages pointer drops the number.
    if (m_context.messages != nullptr) m_context.messages->reportNumber(number);
}

void CAuxProcesses::Register(int pid, const char* name) {
    // A dry-run pid is 0, and it must not reach the database.
    if (m_context.dryRun) return;
    if (m_context.db != nullptr) m_context.db->registerPid(pid, name);
}

void CAuxProcesses::TraceData(const std::string& text) {
    // Dry-run lines are both recorded and passed on to the trace sink.
    if (PlannedLaunch* plan = CurrentPlan()) plan->traceLines.push_back(text);
    if (m_context.traceData) m_context.traceData(text);
}

void CAuxProcesses::TraceJob(const std::string& text) const {
    if (m_context.traceJob) m_context.traceJob(text);
}

void CAuxProcesses::Send(const std::string& text, const std::string& address) {
    // Every sentence is dropped in a dry run; otherwise the sender is passed as held, and it is
    // null until SetSender.
    if (m_context.dryRun) return;
    ua::sockudp::send_text(m_sender.get(), text, address);
}

int& CAuxProcesses::PidRef(Process process) {
    return m_pids[static_cast<int>(process)];
}

// ---- dry run ----------------------------------------------------------------

void CAuxProcesses::BeginLaunch(Process process) {
    if (!m_context.dryRun) return;
    // One record per attempted launch, opened only in a dry run; the helpers write into it through
    // CurrentPlan.
    m_plan.push_back(PlannedLaunch{process, {}, {}, {}, {}, {}, {}});
}

void CAuxProcesses::NotStarted(const std::string& reason) {
    if (PlannedLaunch* plan = CurrentPlan()) plan->notStartedBecause = reason;
}

CAuxProcesses::PlannedLaunch* CAuxProcesses::CurrentPlan() {
    // Outside a dry run there is never a plan, so the helpers act instead of recording.
    if (!m_context.dryRun || m_plan.empty()) return nullptr;
    return &m_plan.back();
}

const char* CAuxProcesses::Label(Process process) {
    switch (process) {
        case Process::ApplanixCtrl:
            return "APPLANIX_CTRL process";
        case Process::SrhLogger:
            return "SRH logger";
        case Process::RtcmLogger:
            return "RTCM logger";
        case Process::ImuLogger:
            return "IMU logger";
        case Process::TideBridge:
            return "tide bridge";
        case Process::KeelBridge:
            return "keel bridge";
        case Process::SvpLoggerBridge:
            return "SVP logger bridge";
        case Process::VmbLogger:
            return "VMB logger";
        case Process::SpoLogger:
            return "SPO logger";
    }
    // Reached only by a Process value outside the listed ones.
    return "";
}

const char* CAuxProcesses::RegisterName(Process process) {
    switch (process) {
        case Process::ApplanixCtrl:
            return kApplanix.registerName;
        case Process::SrhLogger:
            return kSrh.registerName;
        case Process::RtcmLogger:
            return kRtcmRegisterName;
        case Process::ImuLogger:
            // Empty because StartImuLogger never calls Register.
            return "";
        case Process::TideBridge:
            return kTide.registerName;
        case Process::KeelBridge:
            return kKeel.registerName;
        case Process::SvpLoggerBridge:
            return kSvp.registerName;
        case Process::VmbLogger:
            return kVmb.registerName;
        case Process::SpoLogger:
            return kSpo.registerName;
    }
    return "";
}
