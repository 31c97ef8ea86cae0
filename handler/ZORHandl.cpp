/*
 * Runs one echo-sounder handler as a table-driven state machine in which each state's rows map a
 * signal number to a next state and a job, and each state also names a default next state and a
 * default job. INIT_PARAM in ZPEL_IDLE reads the parameters and posts DB_READ_COMPL or TERMINATED.
 * DB_READ_COMPL spawns DRZ and XDRZ, opens the handler's UDP port and arms a START_COMPL timer,
 * whose expiry moves the machine to ZPEL_ACTIVE. While starting, most sentences go to Save. Once
 * active, they are relayed over UDP to DRZ, XDRZ or the controller, or answered with file-path and
 * survey sentences. The destructor stops the threads, sends quit sentences, and waits for the
 * spawned processes, killing any that outlive the wait.
 */
#include "ZORHandl.h"

#include <SendPayload.h>
#include <Sender.h>
#include <SuiteVocabulary.h>
#include <SurveyData.h>
#include <SuspendMode.h>
#include <log4cplus/loggingmacros.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <optional>

#include "HandlerLaunch.h"
#include "HandlerParsers.h"
#include "UtcClock.h"

namespace {

// Passed to connectDatabase as the program name of the handler's own database connection.
constexpr char kProgramName[] = "ZORhandl";

}  // namespace

using namespace vocab;

// clang-format off
const CZORHandl::Row CZORHandl::s_idleRows[] = {
    // signal          next               job
    {INIT_PARAM,         ZPEL_DBINIT,       &CZORHandl::JobGetProcInfo},
};

// Only DB_READ_COMPL moves on. ZQPEL_18, ZQPEL_19 and TERMINATED close the handler down through
// JobTerminate, and the other listed signals go to Save without leaving ZPEL_DBINIT.
const CZORHandl::Row CZORHandl::s_dbInitRows[] = {
    // signal          next               job
    {DB_READ_COMPL,      ZPEL_START_HANDL,  &CZORHandl::JobStartHandl},
    {ZQPEL_18,           CLOSEDOWN,         &CZORHandl::JobTerminate},
    {ZQPEL_19,           CLOSEDOWN,         &CZORHandl::JobTerminate},
    {TERMINATED,         CLOSEDOWN,         &CZORHandl::JobTerminate},
    {ZQPEL_81,           ZPEL_DBINIT,       &CZORHandl::Save},
    {ZQPEL_85,           ZPEL_DBINIT,       &CZORHandl::Save},
    {ZQPEL_471,          ZPEL_DBINIT,       &CZORHandl::Save},
    {ZQPEL_473,          ZPEL_DBINIT,       &CZORHandl::Save},
    {ZQPEL_474,          ZPEL_DBINIT,       &CZORHandl::Save},
    {ZQPEL_475,          ZPEL_DBINIT,       &CZORHandl::Save},
};

// ZQPEL_87 is already reported here through JobPortClosed, and the shutdown signals end the
// handler. Most sentences that ZPEL_ACTIVE relays go to Save instead. START_COMPL, armed by
// JobStartHandl, is the only row that leads to ZPEL_ACTIVE.
const CZORHandl::Row CZORHandl::s_startRows[] = {
    // signal          next               job
    {START_COMPL,        ZPEL_ACTIVE,       &CZORHandl::JobStartProcess},
    {ZQPEL_5,            ZPEL_START_HANDL,  &CZORHandl::Save},
    {ZQPEL_18,           CLOSEDOWN,         &CZORHandl::JobTerminate},
    {ZQPEL_19,           CLOSEDOWN,         &CZORHandl::JobTerminate},
    {ZQPEL_20,           ZPEL_START_HANDL,  &CZORHandl::Save},
    {ZQPEL_21,           ZPEL_START_HANDL,  &CZORHandl::Save},
    {ZQPEL_22,           ZPEL_START_HANDL,  &CZORHandl::Save},
    {ZQPEL_39,           ZPEL_START_HANDL,  &CZORHandl::Save},
    {TERMINATED,         CLOSEDOWN,         &CZORHandl::JobTerminate},
    {TIDE,               ZPEL_START_HANDL,  &CZORHandl::Save},
    {NMEA_APB,           ZPEL_START_HANDL,  &CZORHandl::Save},
    {NMEA_XTE,           ZPEL_START_HANDL,  &CZORHandl::Save},
    {ZQPEL_60,           ZPEL_START_HANDL,  &CZORHandl::Save},
    {ZQPEL_61,           ZPEL_START_HANDL,  &CZORHandl::Save},
    {ZQPEL_62,           ZPEL_START_HANDL,  &CZORHandl::Save},
    {ZQPEL_762,          ZPEL_START_HANDL,  &CZORHandl::Save},
    {ZQPEL_81,           ZPEL_START_HANDL,  &CZORHandl::Save},
    {ZQPEL_87,           ZPEL_START_HANDL,  &CZORHandl::JobPortClosed},
    {R20,                ZPEL_START_HANDL,  &CZORHandl::Save},
    {ZQPEL_355,          ZPEL_START_HANDL,  &CZORHandl::Save},
    {87,                 ZPEL_START_HANDL,  &CZORHandl::Save},  // no name in the signal table
    {ZQPEL_471,          ZPEL_START_HANDL,  &CZORHandl::Save},
    {ZQPEL_473,          ZPEL_START_HANDL,  &CZORHandl::Save},
    {ZQPEL_474,          ZPEL_START_HANDL,  &CZORHandl::Save},
    {ZQPEL_475,          ZPEL_START_HANDL,  &CZORHandl::Save},
};

// Every row keeps ZPEL_ACTIVE except the three shutdown rows. ZQPEL_471 alone goes to both
// processes, ZQPEL_31 and ZQPEL_39 go back to the controller, and ZQPEL_5, 20, 21 and 22 are
// answered by the handler itself.
const CZORHandl::Row CZORHandl::s_activeRows[] = {
    // signal          next               job
    {ZQPEL_5,            ZPEL_ACTIVE,       &CZORHandl::JobChgSurvey},
    {ZQPEL_18,           CLOSEDOWN,         &CZORHandl::JobTerminate},
    {ZQPEL_19,           CLOSEDOWN,         &CZORHandl::JobTerminate},
    {ZQPEL_20,           ZPEL_ACTIVE,       &CZORHandl::JobPrepLogNewFmt},
    {ZQPEL_21,           ZPEL_ACTIVE,       &CZORHandl::JobPrepStopNewFmt},
    {ZQPEL_22,           ZPEL_ACTIVE,       &CZORHandl::JobStopPingNewFmt},
    {ZQPEL_31,           ZPEL_ACTIVE,       &CZORHandl::JobRelayZORControl},
    {ZQPEL_39,           ZPEL_ACTIVE,       &CZORHandl::JobRelayZORControl},
    {TERMINATED,         CLOSEDOWN,         &CZORHandl::JobTerminate},
    {TIDE,               ZPEL_ACTIVE,       &CZORHandl::JobRelayXDRZ},
    {NMEA_APB,           ZPEL_ACTIVE,       &CZORHandl::JobRelayXDRZ},
    {NMEA_XTE,           ZPEL_ACTIVE,       &CZORHandl::JobRelayXDRZ},
    {ZQPEL_60,           ZPEL_ACTIVE,       &CZORHandl::JobRelayDRZ},
    {ZQPEL_61,           ZPEL_ACTIVE,       &CZORHandl::JobRelayDRZ},
    {ZQPEL_62,           ZPEL_ACTIVE,       &CZORHandl::JobRelayDRZ},
    {ZQPEL_762,          ZPEL_ACTIVE,       &CZORHandl::JobRelayDRZ},
    {ZQPEL_81,           ZPEL_ACTIVE,       &CZORHandl::JobRelayDRZ},
    {ZQPEL_87,           ZPEL_ACTIVE,       &CZORHandl::JobPortClosed},
    {R20,                ZPEL_ACTIVE,       &CZORHandl::JobRelayDRZ},
    {87,                 ZPEL_ACTIVE,       &CZORHandl::JobRelayDRZ},  // no name in the signal table
    {ZQPEL_471,          ZPEL_ACTIVE,       &CZORHandl::JobRelayDRZXDRZ},
    {ZQPEL_473,          ZPEL_ACTIVE,       &CZORHandl::JobRelayDRZ},
    {ZQPEL_474,          ZPEL_ACTIVE,       &CZORHandl::JobRelayDRZ},
    {ZQPEL_475,          ZPEL_ACTIVE,       &CZORHandl::JobRelayDRZ},
};

// The default next state of each state is the state itself. ZPEL_IDLE falls back to JobError,
// every other state to JobDisregardSig, and CLOSEDOWN has no rows at all.
const CZORHandl::State CZORHandl::s_states[] = {
    // name                default next       default job                   rows
    {"ZPEL_IDLE",          ZPEL_IDLE,         &CZORHandl::JobError,         Rows(s_idleRows)},
    {"ZPEL_DBINIT",        ZPEL_DBINIT,       &CZORHandl::JobDisregardSig,  Rows(s_dbInitRows)},
    {"ZPEL_START_HANDL",   ZPEL_START_HANDL,  &CZORHandl::JobDisregardSig,  Rows(s_startRows)},
    {"ZPEL_ACTIVE",        ZPEL_ACTIVE,       &CZORHandl::JobDisregardSig,  Rows(s_activeRows)},
    {"CLOSEDOWN",          CLOSEDOWN,         &CZORHandl::JobDisregardSig,  NoRows()},
};
// clang-format on

const CZORHandl::StateList CZORHandl::kStateList = States(CZORHandl::s_states);

CZORHandl::CZORHandl(const char* name, int32_t initialState, LogTrace* trace, uint8_t debugMask,
                     CHandlerSetup setup)
    : CApplFsm(name, initialState, trace, debugMask),
      m_setup(setup),
      m_db("Unknown"),
      m_processes(std::make_unique<platform::ProcessManager>(kProcessCapacity)),
      m_logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ZORH"))) {
    m_messages.setDbOperations(&m_db);
    m_db.connectDatabase(m_setup.dsn, m_setup.user, m_setup.password, kProgramName);
    m_messages.initCatalogue();
    int version = -1;
    std::string versionName;
    // On a failed query both outputs are reset, so the trace line shows version -1 and an empty
    // name rather than a partly written value.
    if (m_db.getDbVersion(version, versionName) != 0) {
        version = -1;
        versionName.clear();
    }
    TraceData("DATABASE INFO: ver. %i, proc. %s\n", version, versionName.c_str());
}

bool CZORHandl::StopAndJoin() {
    // Nothing more from the handler's port while its threads end.
    if (m_receiver) m_receiver->stop();
    return CApplFsm::StopAndJoin();
}

CZORHandl::~CZORHandl() {
    TraceJob("~CZORHandl");
    // Bounded: an owner that may meet a job that never returns asks
    // StopAndJoin first and keeps the handler when it fails (FreeMachine).
    StopAndJoin();

    // XDRZ first: it must not wait for data from a DRZ that has gone.
    SendText(kQuitSentence, m_xdrzEndpoint);
    SendText(kQuitSentence, m_drzEndpoint);
    // The parameter rows are released only after the quit sentences, which need just the two
    // endpoints.
    m_drzProc.reset();
    m_xdrzProc.reset();

    // A limit that runs out with processes still running counts as failure.
    const int left = m_processes->WaitAll(std::chrono::seconds(kProcessWaitSeconds));
    // left counts the processes still running when the wait ran out; 0 means every spawned process
    // has ended.
    if (left != 0) {
        TraceData("\n\tError: Processes started by ZORHandl not terminated correctly.\n\r");
        // A program that never quits must not outlive its handler: the next
        // start of this sounder would run a second DRZ or XDRZ beside it (its
        // port taken), and sentences for the sounder would reach a program
        // that nothing registers or ends any more.
        m_processes->KillAll(std::chrono::seconds(kKillWaitSeconds));
    } else {
        TraceJob("\n\tProcesses started by ZORHandl terminated OK.\n\r");
    }
    // The process manager goes only after WaitAll or KillAll has dealt with its processes.
    m_processes.reset();
    TraceData("\n\tZORHandl terminates.\n");
    // The receiver object is destroyed last; StopAndJoin has already stopped it.
    m_receiver.reset();
}

// CanSendTo checks m_ioContext, so with a null context every send is refused with a trace line.
void CZORHandl::SetIoContext(std::shared_ptr<boost::asio::io_context> context) {
    m_ioContext = std::move(context);
    m_sender = ua::sockudp::make_sender(m_ioContext);
}

void CZORHandl::SetListenRules(ua::sockudp::listen_rules rules) {
    m_listenRules = std::move(rules);
}

// Only traces; the sounder's identity arrives later, with INIT_PARAM.
void CZORHandl::InitJob() {
    TraceJob("InitJob");
}

// Empty until JobGetProcInfo has stored the DRZ row in m_drzProc.
std::string CZORHandl::GroupName() const {
    if (!m_drzProc) return std::string();
    return handler_launch::GroupOf(m_drzProc->processname);
}

void CZORHandl::ReleasePayload(SignalSlot& slot) {
    // Frees only the payload and leaves the signal in the slot, unlike JobError and
    // JobDisregardSig, which reset the whole slot.
    if (slot) slot->payload.reset();
}

void CZORHandl::JobError(SignalSlot& slot) {
    TraceJob("JobError");
    slot.reset();
}

void CZORHandl::JobDisregardSig(SignalSlot& slot) {
    TraceJob("JobDisregardSig");
    slot.reset();
}

// ---- start ------------------------------------------------------------------

void CZORHandl::JobGetProcInfo(SignalSlot& slot) {
    TraceJob("JobGetProcInfo");
    // Without a signal nothing is read and nothing is posted, so the machine waits in ZPEL_DBINIT.
    if (!slot) return;
    // The sender of INIT_PARAM becomes the controller. It is the target of relayed control
    // sentences, of TERMINATED and of reported messages.
    m_controller = slot->sender;
    const CSounderKey key = UnpackSounderKey(*slot);
    m_sounderType = key.type;
    m_serialNumber = key.serial;
    m_messages.attachTarget(m_controller);
    // Assumed true and cleared only by a failed read. A handler whose start has already failed
    // skips the reads but still posts TERMINATED through m_startFailed.
    m_paramsRead = true;
    const std::string typeText = std::to_string(m_sounderType);

    if (!m_startFailed) {
        handler_launch::StartParams read =
            handler_launch::ReadStartParams(m_db, m_sounderType, m_serialNumber);
        // Rows that were read are kept even when a later read fails. After a DrzAll failure, for
        // example, GroupName still works.
        if (read.drz) m_drzProc = std::move(read.drz);
        if (read.xdrz) m_xdrzProc = std::move(read.xdrz);
        using Failure = handler_launch::StartParams::Failure;
        switch (read.failure) {
            case Failure::None:
                break;
            case Failure::Drz:
                TraceData(
                    "\n\tERROR: Not able to read DRZ process parameters from PELDB, \n\t       "
                    "sounder type: %i, serial number: %i. Try to restart.",
                    m_sounderType, m_serialNumber);
                break;
            case Failure::Xdrz:
                TraceData(
                    "\n\tERROR: Not able to read XDRZ process parameters from PELDB, \n\t       "
                    "sounder type: %i, serial number: %i. Try to restart.",
                    m_sounderType, m_serialNumber);
                break;
            case Failure::DrzAll:
                TraceData(
                    "\n\tERROR: Not able to read DRZ parameters from PELDB,\n\t       sounder "
                    "type %i, serial number %i. Try to restart.",
                    m_sounderType, m_serialNumber);
                break;
        }
        if (read.failure != Failure::None) {
            m_paramsRead = false;
            // The message carries the sounder type as text and the serial number as an int.
            m_messages.reportMessage(read.message, typeText, static_cast<int>(m_serialNumber));
        }
    }
    if (m_paramsRead && !m_startFailed) LoadSurveyName();

    // Example: a failed XDRZ read clears m_paramsRead, so TERMINATED is posted, and the
    // ZPEL_DBINIT row for it runs JobTerminate.
    const int32_t next = (m_paramsRead && !m_startFailed) ? DB_READ_COMPL : TERMINATED;
    PutInternal(std::make_unique<CPELSignal>(next, this));
    ReleasePayload(slot);
}

void CZORHandl::LoadSurveyName() {
    // Loads with write-back allowed; SurveyNameOf cuts the name to kSurveyNameChars.
    m_surveyName = handler_launch::SurveyNameOf(GroupName(), true);
}

int CZORHandl::StartProcess(const std::string& commandLine) {
    return m_processes->Spawn(commandLine, handler_launch::DistributionOptions());
}

void CZORHandl::JobStartHandl(SignalSlot& slot) {
    TraceJob("JobStartHandl");
    ReleasePayload(slot);
    // When launchProcesses is false, the mode is forced to kSuspendBoth, which by the setup's rule
    // starts neither process. The platform's suspend mode is read only when launching is on.
    const int mode = m_setup.launchProcesses ? platform::GetSuspendMode() : platform::kSuspendBoth;

    // A missing DRZ row skips the process without failing the start.
    if (platform::SuspendAllowsDrz(mode) && m_drzProc) {
        const std::string line = handler_launch::DrzCommandLine(*m_drzProc);
        const int pid = StartProcess(line);
        // -1 marks a failed spawn. The start then fails, XDRZ is not tried, and TERMINATED is
        // posted at the end. A good pid is registered in the database under the process name.
        if (pid == -1) {
            m_startFailed = true;
            TraceData("\n\tERROR: Not able to create DRZ process. Try to restart.");
            m_messages.reportNumber(kMsgDrzNotCreated);
        } else {
            m_db.registerPid(pid, m_drzProc->processname);
        }
    }
    if (platform::SuspendAllowsXdrz(mode) && !m_startFailed && m_xdrzProc) {
        const std::string line = handler_launch::XdrzCommandLine(*m_xdrzProc);
        const int pid = StartProcess(line);
        if (pid == -1) {
            m_startFailed = true;
            TraceData("\n\tERROR: Not able to create XDRZ process. Try to restart.");
            m_messages.reportNumber(kMsgXdrzNotCreated);
        } else {
            m_db.registerPid(pid, m_xdrzProc->processname);
        }
    }

    // The endpoints are set even when no process was started, so later sentences still go to the
    // sounder's loopback ports.
    m_drzEndpoint =
        LoopbackAddress(SounderPort(m_sounderType, m_serialNumber, SounderPortKind::Drz));
    TraceData("\nDRZ Receive port is %s", m_drzEndpoint.c_str());

    // Derived from the same type and serial as the DRZ and XDRZ ports, with the Handler kind.
    const uint16_t ownPort = SounderPort(m_sounderType, m_serialNumber, SounderPortKind::Handler);
    if (!m_ioContext) {
        TraceData("\n\tERROR: No I/O context: the handler port %u is not opened.", ownPort);
    } else {
        try {
            m_receiver = std::make_unique<ua::sockudp::receiver>(m_ioContext);
            // Both callbacks capture this, which is why StopAndJoin stops the receiver before the
            // threads end.
            m_receiver->set_log_callback([this](const std::string& text) { OnReceiverLog(text); });
            m_receiver->set_data_callback(
                [this](const char* bytes, std::size_t count) { OnDatagram(bytes, count); });
            // The rules handed over by SetListenRules decide which senders this port hears.
            m_receiver->start(ownPort, m_listenRules);
        } catch (const std::exception& e) {
            // The handler still works for what the controller relays to it.
            TraceData("\n\tERROR: Not able to open the handler port %u: %s", ownPort, e.what());
            // Stops a receiver that may have been made before start threw, so it delivers nothing
            // later.
            if (m_receiver) m_receiver->stop();
        }
    }

    m_xdrzEndpoint =
        LoopbackAddress(SounderPort(m_sounderType, m_serialNumber, SounderPortKind::Xdrz));
    TraceData("\nXDRZ Receive port is %s", m_xdrzEndpoint.c_str());

    // Example: with the parameters read and no failed spawn, START_COMPL arrives after
    // startDelayMs (4000 ms by default) and moves the machine to ZPEL_ACTIVE. Otherwise TERMINATED
    // leads to JobTerminate.
    if (m_paramsRead && !m_startFailed) {
        StartTimer(START_COMPL, m_setup.startDelayMs);
    } else {
        PutInternal(std::make_unique<CPELSignal>(TERMINATED, this));
    }
}

void CZORHandl::JobStartProcess(SignalSlot& slot) {
    TraceJob("JobStartProcess");
    // The survey-changed sentence is the first thing both processes receive once the start delay
    // has passed.
    SendText(kSurveyChangedSentence, m_drzEndpoint);
    SendText(kSurveyChangedSentence, m_xdrzEndpoint);
    ReleasePayload(slot);
}

void CZORHandl::OnDatagram(const char* bytes, std::size_t count) {
    // Datagrams without a readable signal number are dropped. The rest keep their full bytes as
    // payload, so the relay jobs can forward them.
    const std::optional<int32_t> number = handler_parse::DatagramSignalNumber(bytes, count);
    if (!number) return;
    PutSignal(std::make_unique<CPELSignal>(*number, this,
                                           CFsmPayload::Copy(bytes, static_cast<int32_t>(count))));
}

void CZORHandl::OnReceiverLog(const std::string& text) {
    TraceData("%s", text.c_str());
    // Each receiver log line goes both to the trace and to the ZORH logger.
    LOG4CPLUS_INFO(m_logger, LOG4CPLUS_STRING_TO_TSTRING(text));
}

// ---- logging and survey control --------------------------------------------

bool CZORHandl::CanSendTo(const std::string& endpoint) {
    // The endpoints stay empty until JobStartHandl sets them, so sends before that, including the
    // destructor's quit sentences for a handler that never started, are dropped without a trace
    // line.
    if (endpoint.empty()) return false;
    if (!m_ioContext) {
        TraceData("\n\tERROR: No I/O context: nothing sent to %s", endpoint.c_str());
        return false;
    }
    return true;
}

void CZORHandl::SendText(std::string_view sentence, const std::string& endpoint) {
    if (CanSendTo(endpoint)) ua::sockudp::send_text(m_sender.get(), sentence, endpoint);
}

void CZORHandl::SendSignalPayload(const CPELSignal& signal, const std::string& endpoint) {
    if (CanSendTo(endpoint)) SendPayload(signal, endpoint, m_sender.get());
}

void CZORHandl::ReportVolumeLabel() {
    CSurveyData survey;
    // The root is read afresh from the survey settings on each call; with no root set, no label is
    // sent.
    const std::string root = survey.getRawDataRoot();
    if (root.empty()) return;
    // With no known label the sentence still goes, with nothing after its last comma.
    const std::string label = m_diskManager.GetVolumeLabel(root);
    SendText("$ZQPEL,756," + label + "\n\r", m_xdrzEndpoint);
}

std::string CZORHandl::BuildPath(const std::string& counter, bool stop) {
    // m_clock, when set, replaces the system time. A time of -1 or a failed UTC conversion leaves
    // haveTime false, so the path builders are given a null tm.
    const std::time_t now = m_clock != nullptr ? m_clock() : std::time(nullptr);
    const std::optional<std::tm> calendar =
        now != static_cast<std::time_t>(-1) ? platform::UtcCalendar(now) : std::nullopt;
    const bool haveTime = calendar.has_value();
    const std::tm utc = calendar.value_or(std::tm{});

    // The first load of the process writes the group's values back; after
    // it a load only reads, and nothing of it goes into the path.
    if (!CSurveyData::savedInProcess()) {
        CSurveyData survey;
        survey.loadSurvey(GroupName());
    }
    // Read after the load above, so the first path of the process already sees the values it wrote
    // back.
    const rawdata::PathSettings settings = handler_launch::CurrentPathSettings();
    const rawdata::SounderInfo sounder{m_sounderType, m_serialNumber, m_surveyName};
    const std::tm* clock = haveTime ? &utc : nullptr;
    return stop ? rawdata::StopFilePath(settings, sounder, counter, clock)
                : rawdata::LogFilePath(settings, sounder, counter, clock);
}

void CZORHandl::JobPrepLogNewFmt(SignalSlot& slot) {
    TraceJob("JobPrepLogNewFmt");
    SendFilePath(slot, false);
}

void CZORHandl::JobPrepStopNewFmt(SignalSlot& slot) {
    TraceJob("JobPrepStopNewFmt");
    SendFilePath(slot, true);
}

void CZORHandl::SendFilePath(SignalSlot& slot, bool stop) {
    // A null slot parses as an empty payload. The parsed counter goes into both the sentence and
    // the path.
    const handler_parse::CounterAndFlag request =
        handler_parse::ParseCounterAndFlag(slot ? slot->payload.view() : std::string_view());
    if (request.labelFlag != 0) ReportVolumeLabel();
    // Example: counter 7 with path P gives "$ZQPEL,1,7,P\n\r", and with stop the sentence starts
    // "$ZQPEL,25,". A requested label report has already gone to XDRZ by now.
    const std::string sentence = (stop ? "$ZQPEL,25," : "$ZQPEL,1,") + request.counter + "," +
                                 BuildPath(request.counter, stop) + "\n\r";
    if (stop) {
        TraceData("\n\tZQPEL_25 datagram to DRZ: %s\n\r", sentence.c_str());
    } else {
        TraceData("\n\tZQPEL_1 datagram to DRZ: %s\n\r", sentence.c_str());
    }
    SendText(sentence, m_drzEndpoint);
    ReleasePayload(slot);
}

void CZORHandl::JobStopPingNewFmt(SignalSlot& slot) {
    TraceJob("JobStopPingNewFmt");
    // Both processes get the stop-ping sentence before any label report. The flag comes from the
    // payload, as in SendFilePath.
    SendText(kStopPingSentence, m_drzEndpoint);
    SendText(kStopPingSentence, m_xdrzEndpoint);
    const int flag =
        handler_parse::ParseStopPingFlag(slot ? slot->payload.view() : std::string_view());
    if (flag != 0) ReportVolumeLabel();
    ReleasePayload(slot);
}

void CZORHandl::JobChgSurvey(SignalSlot& slot) {
    TraceJob("JobChgSurvey");
    ReleasePayload(slot);
    // The survey name is reloaded, with write-back, before DRZ is told. Unlike JobStartProcess,
    // this job does not tell XDRZ.
    LoadSurveyName();
    SendText(kSurveyChangedSentence, m_drzEndpoint);
    TraceData("Sent ZQPEL_6 to DRZ OK.");
}

// ---- relays and termination --------------------------------------------------

void CZORHandl::JobRelayDRZ(SignalSlot& slot) {
    TraceJob("JobRelayDRZ");
    // A null slot sends nothing, and each relay releases only the payload.
    if (slot) SendSignalPayload(*slot, m_drzEndpoint);
    ReleasePayload(slot);
}

void CZORHandl::JobRelayXDRZ(SignalSlot& slot) {
    TraceJob("JobRelayXDRZ");
    if (slot) SendSignalPayload(*slot, m_xdrzEndpoint);
    ReleasePayload(slot);
}

void CZORHandl::JobRelayDRZXDRZ(SignalSlot& slot) {
    TraceJob("JobRelayDRZXDRZ");
    if (slot) {
        SendSignalPayload(*slot, m_drzEndpoint);
        // The same signal goes to DRZ first and then to XDRZ.
        SendSignalPayload(*slot, m_xdrzEndpoint);
    }
    ReleasePayload(slot);
}

void CZORHandl::JobRelayZORControl(SignalSlot& slot) {
    TraceJob("JobRelayZORControl");
    // Before INIT_PARAM there is no controller, so the signal is dropped.
    if (m_controller == nullptr) {
        slot.reset();
        return;
    }
    // The slot is moved to the controller, so this job does not release it.
    if (slot) m_controller->PutSignal(std::move(slot), true);
}

void CZORHandl::JobPortClosed(SignalSlot& slot) {
    TraceJob("JobPortClosed");
    // An empty payload returns without releasing anything and leaves the slot as it is.
    if (!slot || slot->payload.empty()) return;
    const std::optional<handler_parse::PortClosed> report =
        handler_parse::ParsePortClosed(slot->payload.view());
    if (report) {
        // A reason in the report selects kMsgPortClosedWhy with the port and the reason; without
        // one, kMsgPortClosed gets the port only. An unparsable payload reports nothing.
        if (!report->reason.empty()) {
            m_messages.reportMessage(kMsgPortClosedWhy, report->port, report->reason);
        } else {
            m_messages.reportMessage(kMsgPortClosed, report->port);
        }
    }
    ReleasePayload(slot);
}

void CZORHandl::JobTerminate(SignalSlot& slot) {
    TraceJob("JobTerminate");
    slot.reset();
    // The controller, when known, gets a new TERMINATED from this handler. The machine itself
    // moves to CLOSEDOWN by its table row.
    if (m_controller != nullptr)
        m_controller->PutSignal(std::make_unique<CPELSignal>(TERMINATED, this), true);
}
