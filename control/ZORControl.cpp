/*
 * Runs the controller as a table-driven state machine. The receiver hands each datagram to a
 * CCommandIntake on the I/O thread, and the intake posts it as a signal to this machine. Per
 * state, the tables pick a next state and a job for each signal; unlisted signals go to the
 * state's default job. The jobs relay the sentence to a sounder's handler machine, to an auxiliary
 * process or to the GUI, or they hold it back, start handlers from a start list, restart a bridge,
 * or run the shutdown. m_byKey and m_byHandler form the handler registry and are kept in step.
 * InitJob must run before any datagram can arrive, and the destructor stops reception before it
 * frees anything.
 */
#include "ZORControl.h"

#include <AuxProcesses.h>
#include <CommandIntake.h>
#include <DBoperations.h>
#include <GridServer.h>
#include <IoThread.h>
#include <LogTrace.h>
#include <Messages.h>
#include <PortTable.h>
#include <Process.h>
#include <ProcessDatabase.h>
#include <ProcessMessages.h>
#include <Receiver.h>
#include <SendPayload.h>
#include <Sender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

namespace cs = control_sentences;
using namespace vocab;

namespace {

// Built once during static initialisation. JobNewExternalSV sends the sentence it builds from
// sentence 80 to this address.
const std::string kSsvDataAddress = vocab::LoopbackAddress(PortOf("SSV_DATA"));

// The sounder types whose sentences a handler serves.
constexpr uint16_t kHandlerTypes[] = {1101, 1102, 1103, 1104, 1201, 1202, 1203, 1301, 1302,
                                      1401, 1501, 1601, 1602, 1603, 1604, 1605, 1701, 1702};

// The operator GUI must not outlive ZOR: killed as the shutdown begins.
const char* const kGuiImage = "PELMainApp.exe";
// Distribution processes still running at the very end: their handlers
// asked them to quit (and waited) first, since a DRZ or XDRZ killed while
// writing raw data may lose it. Only leftovers meet these kills.
const char* const kLeftoverImages[] = {"drzdist.exe", "XDRZ.exe"};

}  // namespace

// clang-format off
const CZORControl::Row CZORControl::s_startHandlRows[] = {
    // signal               next               job
    {TIDE,                  START_HANDL,       &CZORControl::JobRelayCommandAll},
    {NMEA_APB,              START_HANDL,       &CZORControl::JobRelayCommandAll},
    {NMEA_XTE,              START_HANDL,       &CZORControl::JobRelayCommandAll},
    {INIT_TIMEOUT,          START_HANDL,       &CZORControl::Save},
    {STARTED_OK,            WAIT_HANDL_COMPL,  &CZORControl::JobInitHandl},
    {ZQPEL_5,               START_HANDL,       &CZORControl::Save},
    {ZQPEL_13,              START_HANDL,       &CZORControl::Save},
    {ZQPEL_20,              START_HANDL,       &CZORControl::JobRelayCommand},
    {ZQPEL_21,              START_HANDL,       &CZORControl::JobRelayCommand},
    {ZQPEL_22,              START_HANDL,       &CZORControl::JobRelayCommand},
    {ZQPEL_39,              START_HANDL,       &CZORControl::JobRelayToGUI},
    {ZQPEL_24,              STATE_TERMINATE,   &CZORControl::JobPrepTerminate},
    {ZQPEL_32,              START_HANDL,       &CZORControl::JobRelayToGUI},
    {ZQPEL_60,              START_HANDL,       &CZORControl::Save},
    {ZQPEL_61,              START_HANDL,       &CZORControl::Save},
    {ZQPEL_62,              START_HANDL,       &CZORControl::Save},
    {ZQPEL_762,             START_HANDL,       &CZORControl::Save},
    {ZQPEL_66,              START_HANDL,       &CZORControl::Save},
    {ZQPEL_71,              START_HANDL,       &CZORControl::Save},
    {ZQPEL_72,              START_HANDL,       &CZORControl::Save},
    {ZQPEL_76,              START_HANDL,       &CZORControl::Save},
    {ZQPEL_77,              START_HANDL,       &CZORControl::Save},
    {ZQPEL_78,              START_HANDL,       &CZORControl::Save},
    {ZQPEL_80,              START_HANDL,       &CZORControl::JobNewExternalSV},
    {ZQPEL_95,              START_HANDL,       &CZORControl::JobRelayToGUI},
    {ZQPEL_96,              START_HANDL,       &CZORControl::JobRelayToGUI},
    {ZQPEL_100,             START_HANDL,       &CZORControl::JobAliveResp},
    {ZQPEL_150,             START_HANDL,       &CZORControl::JobRelayATH},
    {ZQPEL_151,             START_HANDL,       &CZORControl::JobRelayATH},
    {ZQPEL_152,             START_HANDL,       &CZORControl::JobRelayToGUI},
    {ZQPEL_155,             START_HANDL,       &CZORControl::JobRelayATH},
    {ZQPEL_156,             START_HANDL,       &CZORControl::JobRelayATH},
    {ZQPEL_157,             START_HANDL,       &CZORControl::JobRelayToGUI},
    {ZQPEL_160,             START_HANDL,       &CZORControl::JobRelayRTCMLogger},
    {ZQPEL_161,             START_HANDL,       &CZORControl::JobRelayRTCMLogger},
    {ZQPEL_162,             START_HANDL,       &CZORControl::JobRelayToGUI},
    {ZQPEL_170,             START_HANDL,       &CZORControl::JobRelaySRHLogger},
    {ZQPEL_171,             START_HANDL,       &CZORControl::JobRelaySRHLogger},
    {ZQPEL_172,             START_HANDL,       &CZORControl::JobRelayToGUI},
    {ZQPEL_176,             START_HANDL,       &CZORControl::JobRelayIMULogger},
    {ZQPEL_177,             START_HANDL,       &CZORControl::JobRelayIMULogger},
    {ZQPEL_178,             START_HANDL,       &CZORControl::JobRelayVMBLogger},
    {ZQPEL_179,             START_HANDL,       &CZORControl::JobRelayVMBLogger},
    {ZQPEL_180,             START_HANDL,       &CZORControl::JobRelaySPOLogger},
    {ZQPEL_181,             START_HANDL,       &CZORControl::JobRelaySPOLogger},
    {R20,                   START_HANDL,       &CZORControl::Save},
    {ZQPEL_702,             START_HANDL,       &CZORControl::Save},
    {ZQPEL_471,             START_HANDL,       &CZORControl::Save},
    {ZQPEL_473,             START_HANDL,       &CZORControl::Save},
    {ZQPEL_474,             START_HANDL,       &CZORControl::Save},
    {ZQPEL_475,             START_HANDL,       &CZORControl::Save},
    // A handler's end report must never be dropped: without it the handler
    // stays registered, its sounder cannot be started again, and at the end
    // its DRZ and XDRZ are killed without being told to quit. One reaches
    // this state when it was held back (a bridge restart) behind a start list.
    {TERMINATED,            START_HANDL,       &CZORControl::Save},
};

// Entered from START_HANDL on STARTED_OK, after JobInitHandl has sent INIT_PARAM to the listed
// handlers. It returns to SUPERVISE on INIT_COMPL, on INIT_TIMEOUT or on a handler's TERMINATED. A
// further start list (13) and sentence 5 are held back with Save meanwhile.
const CZORControl::Row CZORControl::s_waitHandlComplRows[] = {
    // signal               next               job
    {TIDE,                  WAIT_HANDL_COMPL,  &CZORControl::JobRelayCommandAll},
    {NMEA_APB,              WAIT_HANDL_COMPL,  &CZORControl::JobRelayCommandAll},
    {NMEA_XTE,              WAIT_HANDL_COMPL,  &CZORControl::JobRelayCommandAll},
    {INIT_TIMEOUT,          SUPERVISE,         &CZORControl::JobBeginSuperv},
    {ZQPEL_5,               WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_13,              WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_20,              WAIT_HANDL_COMPL,  &CZORControl::JobRelayCommand},
    {ZQPEL_21,              WAIT_HANDL_COMPL,  &CZORControl::JobRelayCommand},
    {ZQPEL_22,              WAIT_HANDL_COMPL,  &CZORControl::JobRelayCommand},
    {ZQPEL_39,              WAIT_HANDL_COMPL,  &CZORControl::JobRelayToGUI},
    {ZQPEL_24,              STATE_TERMINATE,   &CZORControl::JobPrepTerminate},
    {ZQPEL_32,              WAIT_HANDL_COMPL,  &CZORControl::JobRelayToGUI},
    {ZQPEL_60,              WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_61,              WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_62,              WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_762,             WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_66,              WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_71,              WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_72,              WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_76,              WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_77,              WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_78,              WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_80,              WAIT_HANDL_COMPL,  &CZORControl::JobNewExternalSV},
    {ZQPEL_95,              WAIT_HANDL_COMPL,  &CZORControl::JobRelayToGUI},
    {ZQPEL_96,              WAIT_HANDL_COMPL,  &CZORControl::JobRelayToGUI},
    {ZQPEL_100,             WAIT_HANDL_COMPL,  &CZORControl::JobAliveResp},
    {ZQPEL_150,             WAIT_HANDL_COMPL,  &CZORControl::JobRelayATH},
    {ZQPEL_151,             WAIT_HANDL_COMPL,  &CZORControl::JobRelayATH},
    {ZQPEL_152,             WAIT_HANDL_COMPL,  &CZORControl::JobRelayToGUI},
    {ZQPEL_155,             WAIT_HANDL_COMPL,  &CZORControl::JobRelayATH},
    {ZQPEL_156,             WAIT_HANDL_COMPL,  &CZORControl::JobRelayATH},
    {ZQPEL_157,             WAIT_HANDL_COMPL,  &CZORControl::JobRelayToGUI},
    {ZQPEL_160,             WAIT_HANDL_COMPL,  &CZORControl::JobRelayRTCMLogger},
    {ZQPEL_161,             WAIT_HANDL_COMPL,  &CZORControl::JobRelayRTCMLogger},
    {ZQPEL_162,             WAIT_HANDL_COMPL,  &CZORControl::JobRelayToGUI},
    {ZQPEL_170,             WAIT_HANDL_COMPL,  &CZORControl::JobRelaySRHLogger},
    {ZQPEL_171,             WAIT_HANDL_COMPL,  &CZORControl::JobRelaySRHLogger},
    {ZQPEL_172,             WAIT_HANDL_COMPL,  &CZORControl::JobRelayToGUI},
    {ZQPEL_176,             WAIT_HANDL_COMPL,  &CZORControl::JobRelayIMULogger},
    {ZQPEL_177,             WAIT_HANDL_COMPL,  &CZORControl::JobRelayIMULogger},
    {ZQPEL_178,             WAIT_HANDL_COMPL,  &CZORControl::JobRelayVMBLogger},
    {ZQPEL_179,             WAIT_HANDL_COMPL,  &CZORControl::JobRelayVMBLogger},
    {ZQPEL_180,             WAIT_HANDL_COMPL,  &CZORControl::JobRelaySPOLogger},
    {ZQPEL_181,             WAIT_HANDL_COMPL,  &CZORControl::JobRelaySPOLogger},
    {R20,                   WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_702,             WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_471,             WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_473,             WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_474,             WAIT_HANDL_COMPL,  &CZORControl::Save},
    {ZQPEL_475,             WAIT_HANDL_COMPL,  &CZORControl::Save},
    {INIT_COMPL,            SUPERVISE,         &CZORControl::JobBeginSuperv},
    {ZQPEL_38,              WAIT_HANDL_COMPL,  &CZORControl::Save},
    {TERMINATED,            SUPERVISE,         &CZORControl::JobHandlTerm},
};

// The steady state. Sentence 13 starts handlers and moves to START_HANDL. Sentences 71 and 72
// begin a tide or keel bridge restart in WAIT_TIDESTART. R20 goes to every handler of one sounder
// type, 702 asks all handlers to end, and 24 begins ZOR's shutdown. Any signal without a row runs
// JobError and leaves the state as it is.
const CZORControl::Row CZORControl::s_superviseRows[] = {
    // signal               next               job
    {TIDE,                  SUPERVISE,         &CZORControl::JobRelayCommandAll},
    {NMEA_APB,              SUPERVISE,         &CZORControl::JobRelayCommandAll},
    {NMEA_XTE,              SUPERVISE,         &CZORControl::JobRelayCommandAll},
    {INIT_TIMEOUT,          SUPERVISE,         &CZORControl::JobBeginSuperv},
    {ZQPEL_5,               SUPERVISE,         &CZORControl::JobRelayCommand},
    {ZQPEL_13,              START_HANDL,       &CZORControl::JobStartHandl},
    {ZQPEL_20,              SUPERVISE,         &CZORControl::JobRelayCommand},
    {ZQPEL_21,              SUPERVISE,         &CZORControl::JobRelayCommand},
    {ZQPEL_22,              SUPERVISE,         &CZORControl::JobRelayCommand},
    {ZQPEL_39,              SUPERVISE,         &CZORControl::JobRelayToGUI},
    {ZQPEL_24,              STATE_TERMINATE,   &CZORControl::JobPrepTerminate},
    {ZQPEL_32,              SUPERVISE,         &CZORControl::JobRelayToGUI},
    {ZQPEL_60,              SUPERVISE,         &CZORControl::JobRelayCommand},
    {ZQPEL_61,              SUPERVISE,         &CZORControl::JobRelayCommand},
    {ZQPEL_62,              SUPERVISE,         &CZORControl::JobRelayCommand},
    {ZQPEL_762,             SUPERVISE,         &CZORControl::JobRelayCommand},
    {ZQPEL_71,              WAIT_TIDESTART,    &CZORControl::JobPrepRestartTIDE},
    {ZQPEL_72,              WAIT_TIDESTART,    &CZORControl::JobPrepRestartKEEL},
    {ZQPEL_76,              SUPERVISE,         &CZORControl::JobDropSilent},  // no wait without an end
    {ZQPEL_77,              SUPERVISE,         &CZORControl::JobDropSilent},
    {ZQPEL_78,              SUPERVISE,         &CZORControl::JobDropSilent},
    {ZQPEL_80,              SUPERVISE,         &CZORControl::JobNewExternalSV},
    {ZQPEL_95,              SUPERVISE,         &CZORControl::JobRelayToGUI},
    {ZQPEL_96,              SUPERVISE,         &CZORControl::JobRelayToGUI},
    {ZQPEL_100,             SUPERVISE,         &CZORControl::JobAliveResp},
    {ZQPEL_150,             SUPERVISE,         &CZORControl::JobRelayATH},
    {ZQPEL_151,             SUPERVISE,         &CZORControl::JobRelayATH},
    {ZQPEL_152,             SUPERVISE,         &CZORControl::JobRelayToGUI},
    {ZQPEL_155,             SUPERVISE,         &CZORControl::JobRelayATH},
    {ZQPEL_156,             SUPERVISE,         &CZORControl::JobRelayATH},
    {ZQPEL_157,             SUPERVISE,         &CZORControl::JobRelayToGUI},
    {ZQPEL_160,             SUPERVISE,         &CZORControl::JobRelayRTCMLogger},
    {ZQPEL_161,             SUPERVISE,         &CZORControl::JobRelayRTCMLogger},
    {ZQPEL_162,             SUPERVISE,         &CZORControl::JobRelayToGUI},
    {ZQPEL_170,             SUPERVISE,         &CZORControl::JobRelaySRHLogger},
    {ZQPEL_171,             SUPERVISE,         &CZORControl::JobRelaySRHLogger},
    {ZQPEL_172,             SUPERVISE,         &CZORControl::JobRelayToGUI},
    {ZQPEL_176,             SUPERVISE,         &CZORControl::JobRelayIMULogger},
    {ZQPEL_177,             SUPERVISE,         &CZORControl::JobRelayIMULogger},
    {ZQPEL_178,             SUPERVISE,         &CZORControl::JobRelayVMBLogger},
    {ZQPEL_179,             SUPERVISE,         &CZORControl::JobRelayVMBLogger},
    {ZQPEL_180,             SUPERVISE,         &CZORControl::JobRelaySPOLogger},
    {ZQPEL_181,             SUPERVISE,         &CZORControl::JobRelaySPOLogger},
    {R20,                   SUPERVISE,         &CZORControl::JobHandleRemote},
    {ZQPEL_702,             SUPERVISE,         &CZORControl::JobTermAllHandl},
    {ZQPEL_471,             SUPERVISE,         &CZORControl::JobUpdateSubscription},
    {ZQPEL_473,             SUPERVISE,         &CZORControl::JobRelayLogging},
    {ZQPEL_474,             SUPERVISE,         &CZORControl::JobRelayLogging},
    {ZQPEL_475,             SUPERVISE,         &CZORControl::JobRelayLogging},
    {TERMINATED,            SUPERVISE,         &CZORControl::JobHandlTerm},
    {ZQPEL_6,               SUPERVISE,         &CZORControl::JobRelayCommand},
    {ZQPEL_18,              SUPERVISE,         &CZORControl::JobRelayCommand},
    {ZQPEL_19,              SUPERVISE,         &CZORControl::JobRelayCommand},
};

// Both bridge restarts wait here. TERM_TIDE_EXPIRED and TERM_KEEL_EXPIRED each drive one restart
// step. The matching *_START_COMPL or *_START_TIMEOUT returns to SUPERVISE. The default job is
// Save, so signals without a row, ZQPEL_6 among them, are held back instead of being reported as
// errors.
const CZORControl::Row CZORControl::s_waitTidestartRows[] = {
    // signal               next               job
    {TIDE,                  WAIT_TIDESTART,    &CZORControl::JobRelayCommandAll},
    {NMEA_APB,              WAIT_TIDESTART,    &CZORControl::JobRelayCommandAll},
    {NMEA_XTE,              WAIT_TIDESTART,    &CZORControl::JobRelayCommandAll},
    {ZQPEL_5,               WAIT_TIDESTART,    &CZORControl::Save},
    {ZQPEL_13,              WAIT_TIDESTART,    &CZORControl::Save},
    {ZQPEL_20,              WAIT_TIDESTART,    &CZORControl::JobRelayCommand},
    {ZQPEL_21,              WAIT_TIDESTART,    &CZORControl::JobRelayCommand},
    {ZQPEL_22,              WAIT_TIDESTART,    &CZORControl::JobRelayCommand},
    {ZQPEL_39,              WAIT_TIDESTART,    &CZORControl::JobRelayToGUI},
    {ZQPEL_24,              STATE_TERMINATE,   &CZORControl::JobPrepTerminate},
    {ZQPEL_32,              WAIT_TIDESTART,    &CZORControl::JobRelayToGUI},
    {ZQPEL_60,              WAIT_TIDESTART,    &CZORControl::JobRelayCommand},
    {ZQPEL_61,              WAIT_TIDESTART,    &CZORControl::JobRelayCommand},
    {ZQPEL_62,              WAIT_TIDESTART,    &CZORControl::JobRelayCommand},
    {ZQPEL_762,             WAIT_TIDESTART,    &CZORControl::JobRelayCommand},
    {ZQPEL_71,              WAIT_TIDESTART,    &CZORControl::Save},
    {ZQPEL_72,              WAIT_TIDESTART,    &CZORControl::Save},
    {ZQPEL_76,              WAIT_TIDESTART,    &CZORControl::Save},
    {ZQPEL_77,              WAIT_TIDESTART,    &CZORControl::Save},
    {ZQPEL_78,              WAIT_TIDESTART,    &CZORControl::Save},
    {ZQPEL_80,              WAIT_TIDESTART,    &CZORControl::JobNewExternalSV},
    {ZQPEL_95,              WAIT_TIDESTART,    &CZORControl::JobRelayToGUI},
    {ZQPEL_96,              WAIT_TIDESTART,    &CZORControl::JobRelayToGUI},
    {ZQPEL_100,             WAIT_TIDESTART,    &CZORControl::JobAliveResp},
    {ZQPEL_150,             WAIT_TIDESTART,    &CZORControl::JobRelayATH},
    {ZQPEL_151,             WAIT_TIDESTART,    &CZORControl::JobRelayATH},
    {ZQPEL_152,             WAIT_TIDESTART,    &CZORControl::JobRelayToGUI},
    {ZQPEL_155,             WAIT_TIDESTART,    &CZORControl::JobRelayATH},
    {ZQPEL_156,             WAIT_TIDESTART,    &CZORControl::JobRelayATH},
    {ZQPEL_157,             WAIT_TIDESTART,    &CZORControl::JobRelayToGUI},
    {ZQPEL_160,             WAIT_TIDESTART,    &CZORControl::JobRelayRTCMLogger},
    {ZQPEL_161,             WAIT_TIDESTART,    &CZORControl::JobRelayRTCMLogger},
    {ZQPEL_162,             WAIT_TIDESTART,    &CZORControl::JobRelayToGUI},
    {ZQPEL_170,             WAIT_TIDESTART,    &CZORControl::JobRelaySRHLogger},
    {ZQPEL_171,             WAIT_TIDESTART,    &CZORControl::JobRelaySRHLogger},
    {ZQPEL_172,             WAIT_TIDESTART,    &CZORControl::JobRelayToGUI},
    {ZQPEL_176,             WAIT_TIDESTART,    &CZORControl::JobRelayIMULogger},
    {ZQPEL_177,             WAIT_TIDESTART,    &CZORControl::JobRelayIMULogger},
    {ZQPEL_178,             WAIT_TIDESTART,    &CZORControl::JobRelayVMBLogger},
    {ZQPEL_179,             WAIT_TIDESTART,    &CZORControl::JobRelayVMBLogger},
    {ZQPEL_180,             WAIT_TIDESTART,    &CZORControl::JobRelaySPOLogger},
    {ZQPEL_181,             WAIT_TIDESTART,    &CZORControl::JobRelaySPOLogger},
    {R20,                   WAIT_TIDESTART,    &CZORControl::Save},
    {ZQPEL_702,             WAIT_TIDESTART,    &CZORControl::Save},
    {ZQPEL_471,             WAIT_TIDESTART,    &CZORControl::JobUpdateSubscription},
    {ZQPEL_473,             WAIT_TIDESTART,    &CZORControl::JobRelayLogging},
    {ZQPEL_474,             WAIT_TIDESTART,    &CZORControl::JobRelayLogging},
    {ZQPEL_475,             WAIT_TIDESTART,    &CZORControl::JobRelayLogging},
    {ZQPEL_18,              WAIT_TIDESTART,    &CZORControl::Save},
    {ZQPEL_19,              WAIT_TIDESTART,    &CZORControl::Save},
    {TERM_TIDE_EXPIRED,     WAIT_TIDESTART,    &CZORControl::JobRestartTide},
    {TIDE_START_COMPL,      SUPERVISE,         &CZORControl::JobDisregardSig},
    {TIDE_START_TIMEOUT,    SUPERVISE,         &CZORControl::JobTideStartTimeout},
    {TERM_KEEL_EXPIRED,     WAIT_TIDESTART,    &CZORControl::JobRestartKeel},
    {KEEL_START_COMPL,      SUPERVISE,         &CZORControl::JobDisregardSig},
    {KEEL_START_TIMEOUT,    SUPERVISE,         &CZORControl::JobKeelStartTimeout},
    {LOGGER_START_TIMEOUT,  WAIT_TIDESTART,    &CZORControl::JobDropSilent},
    {TERM_LOGGER_EXPIRED,   SUPERVISE,         &CZORControl::JobDropSilent},  // shadowed: never fires
    {LOGGER_START_COMPL,    SUPERVISE,         &CZORControl::JobDisregardSig},
    {TERM_BARO_EXPIRED,     WAIT_TIDESTART,    &CZORControl::JobDropSilent},
    {BARO_START_COMPL,      SUPERVISE,         &CZORControl::JobDisregardSig},
    {BARO_START_TIMEOUT,    SUPERVISE,         &CZORControl::JobDropSilent},
    {TERM_GEODI_EXPIRED,    WAIT_TIDESTART,    &CZORControl::JobDropSilent},
    {GEODI_START_COMPL,     SUPERVISE,         &CZORControl::JobDisregardSig},
    {GEODI_START_TIMEOUT,   SUPERVISE,         &CZORControl::JobDropSilent},
};

// Left only on SSV_START_COMPL. Sentences 20, 21, 22 and 6 have no row here, so the default Save
// holds them back; in SUPERVISE they would be relayed.
const CZORControl::Row CZORControl::s_waitSsvstartRows[] = {
    // signal               next               job
    {TIDE,                  WAIT_SSVSTART,     &CZORControl::JobRelayCommandAll},
    {NMEA_APB,              WAIT_SSVSTART,     &CZORControl::JobRelayCommandAll},
    {NMEA_XTE,              WAIT_SSVSTART,     &CZORControl::JobRelayCommandAll},
    {ZQPEL_5,               WAIT_SSVSTART,     &CZORControl::Save},
    {ZQPEL_13,              WAIT_SSVSTART,     &CZORControl::Save},
    {ZQPEL_39,              WAIT_SSVSTART,     &CZORControl::JobRelayToGUI},
    {ZQPEL_24,              STATE_TERMINATE,   &CZORControl::JobPrepTerminate},
    {ZQPEL_32,              WAIT_SSVSTART,     &CZORControl::JobRelayToGUI},
    {ZQPEL_60,              WAIT_SSVSTART,     &CZORControl::JobRelayCommand},
    {ZQPEL_61,              WAIT_SSVSTART,     &CZORControl::JobRelayCommand},
    {ZQPEL_62,              WAIT_SSVSTART,     &CZORControl::JobRelayCommand},
    {ZQPEL_762,             WAIT_SSVSTART,     &CZORControl::JobRelayCommand},
    {ZQPEL_71,              WAIT_SSVSTART,     &CZORControl::Save},
    {ZQPEL_72,              WAIT_SSVSTART,     &CZORControl::Save},
    {ZQPEL_76,              WAIT_SSVSTART,     &CZORControl::Save},
    {ZQPEL_77,              WAIT_SSVSTART,     &CZORControl::Save},
    {ZQPEL_78,              WAIT_SSVSTART,     &CZORControl::Save},
    {ZQPEL_80,              WAIT_SSVSTART,     &CZORControl::JobNewExternalSV},
    {ZQPEL_95,              WAIT_SSVSTART,     &CZORControl::JobRelayToGUI},
    {ZQPEL_96,              WAIT_SSVSTART,     &CZORControl::JobRelayToGUI},
    {ZQPEL_100,             WAIT_SSVSTART,     &CZORControl::JobAliveResp},
    {ZQPEL_150,             WAIT_SSVSTART,     &CZORControl::JobRelayATH},
    {ZQPEL_151,             WAIT_SSVSTART,     &CZORControl::JobRelayATH},
    {ZQPEL_152,             WAIT_SSVSTART,     &CZORControl::JobRelayToGUI},
    {ZQPEL_155,             WAIT_SSVSTART,     &CZORControl::JobRelayATH},
    {ZQPEL_156,             WAIT_SSVSTART,     &CZORControl::JobRelayATH},
    {ZQPEL_157,             WAIT_SSVSTART,     &CZORControl::JobRelayToGUI},
    {ZQPEL_160,             WAIT_SSVSTART,     &CZORControl::JobRelayRTCMLogger},
    {ZQPEL_161,             WAIT_SSVSTART,     &CZORControl::JobRelayRTCMLogger},
    {ZQPEL_162,             WAIT_SSVSTART,     &CZORControl::JobRelayToGUI},
    {ZQPEL_170,             WAIT_SSVSTART,     &CZORControl::JobRelaySRHLogger},
    {ZQPEL_171,             WAIT_SSVSTART,     &CZORControl::JobRelaySRHLogger},
    {ZQPEL_172,             WAIT_SSVSTART,     &CZORControl::JobRelayToGUI},
    {ZQPEL_176,             WAIT_SSVSTART,     &CZORControl::JobRelayIMULogger},
    {ZQPEL_177,             WAIT_SSVSTART,     &CZORControl::JobRelayIMULogger},
    {ZQPEL_178,             WAIT_SSVSTART,     &CZORControl::JobRelayVMBLogger},
    {ZQPEL_179,             WAIT_SSVSTART,     &CZORControl::JobRelayVMBLogger},
    {ZQPEL_180,             WAIT_SSVSTART,     &CZORControl::JobRelaySPOLogger},
    {ZQPEL_181,             WAIT_SSVSTART,     &CZORControl::JobRelaySPOLogger},
    {R20,                   WAIT_SSVSTART,     &CZORControl::JobHandleRemote},
    {ZQPEL_702,             WAIT_SSVSTART,     &CZORControl::Save},
    {ZQPEL_471,             WAIT_SSVSTART,     &CZORControl::JobUpdateSubscription},
    {ZQPEL_473,             WAIT_SSVSTART,     &CZORControl::JobRelayLogging},
    {ZQPEL_474,             WAIT_SSVSTART,     &CZORControl::JobRelayLogging},
    {ZQPEL_475,             WAIT_SSVSTART,     &CZORControl::JobRelayLogging},
    {ZQPEL_18,              WAIT_SSVSTART,     &CZORControl::Save},
    {ZQPEL_19,              WAIT_SSVSTART,     &CZORControl::Save},
    {SSV_START_COMPL,       SUPERVISE,         &CZORControl::JobDisregardSig},
};

// Once shutdown has begun, only the alive query, relays to the GUI and handler answers are served;
// everything else is disregarded. FINISH_TERM and TERM_EXPIRED both lead to JobTerminate, so the
// shutdown ends on whichever comes first.
const CZORControl::Row CZORControl::s_stateTerminateRows[] = {
    // signal               next               job
    {ZQPEL_24,              STATE_TERMINATE,   &CZORControl::JobDisregardSig},
    {ZQPEL_32,              STATE_TERMINATE,   &CZORControl::JobRelayToGUI},
    {ZQPEL_100,             STATE_TERMINATE,   &CZORControl::JobAliveResp},
    {TERMINATED,            STATE_TERMINATE,   &CZORControl::JobHandlerTermResp},
    {FINISH_TERM,           STATE_TERMINATE,   &CZORControl::JobTerminate},
    {TERM_EXPIRED,          STATE_TERMINATE,   &CZORControl::JobTerminate},
};

// Sentence 24 runs JobTerminate directly. Unlike the other states, this skips JobPrepTerminate, so
// no quit sentences, handler terminations or grid server shutdown are sent.
const CZORControl::Row CZORControl::s_dbErrorRows[] = {
    // signal               next               job
    {ZQPEL_24,              SUPERVISE,         &CZORControl::JobTerminate},
    {ZQPEL_32,              DBERROR,           &CZORControl::JobRelayToGUI},
};

// Each state's default next state is the state itself, so a signal without a row never changes
// state. Only the default job differs: JobError in the three working states, Save in the two
// waiting states, and JobDisregardSig in STATE_TERMINATE and DBERROR.
const CZORControl::State CZORControl::s_states[] = {
    // name                 default next       default job                       rows
    {"START_HANDL",         START_HANDL,       &CZORControl::JobError,           Rows(s_startHandlRows)},
    {"WAIT_HANDL_COMPL",    WAIT_HANDL_COMPL,  &CZORControl::JobError,           Rows(s_waitHandlComplRows)},
    {"SUPERVISE",           SUPERVISE,         &CZORControl::JobError,           Rows(s_superviseRows)},
    {"WAIT_TIDESTART",      WAIT_TIDESTART,    &CZORControl::Save,               Rows(s_waitTidestartRows)},
    {"WAIT_SSVSTART",       WAIT_SSVSTART,     &CZORControl::Save,               Rows(s_waitSsvstartRows)},
    {"STATE_TERMINATE",     STATE_TERMINATE,   &CZORControl::JobDisregardSig,    Rows(s_stateTerminateRows)},
    {"DBERROR",             DBERROR,           &CZORControl::JobDisregardSig,    Rows(s_dbErrorRows)},
};
// clang-format on

const CZORControl::StateList CZORControl::kStateList = States(CZORControl::s_states);

// ---- construction and start-up ----------------------------------------------

bool CZORControl::MakesHandler(uint16_t type) {
    // A linear search over the 18 listed types. A start-list item of any other type, for example
    // 1105, still gets a registry entry, but its handler is null.
    return std::find(std::begin(kHandlerTypes), std::end(kHandlerTypes), type) !=
           std::end(kHandlerTypes);
}

// The database and message sink fall back to the process-wide ones when the setup leaves them
// null. Both are shared with the auxiliary processes through the context built below.
CZORControl::CZORControl(const char* name, int32_t initialState, LogTrace* trace, uint8_t debugMask,
                         CControlSetup setup)
    : QObject(nullptr),
      CApplFsm(name, initialState, trace, debugMask),
      m_setup(std::move(setup)),
      m_debugMask(debugMask),
      m_db(m_setup.db != nullptr ? m_setup.db : &ProcessDatabase()),
      m_messages(m_setup.messages != nullptr ? m_setup.messages : &ProcessMessages()) {
    // The aux context routes its trace text through this machine's data and job trace lines. Its
    // lambdas capture this, and m_aux is reset in the destructor before the last trace line.
    CAuxContext context;
    context.db = m_db;
    context.messages = m_messages;
    context.traceData = [this](const std::string& text) { TraceLine(text); };
    context.traceJob = [this](const std::string& text) { TraceJobLine(text); };
    m_aux = std::make_unique<CAuxProcesses>(std::move(context));
    // The grid client's trace sink also captures this. Its requests are waited for in the
    // destructor, at the end.
    m_grid =
        std::make_unique<CGridServerClient>([this](const std::string& text) { TraceLine(text); });
    // The listen filter's report callback captures this, so the destructor clears it with
    // set_report({}) once the totals are out.
    if (m_setup.listen.filter) {
        m_setup.listen.filter->set_report([this](const std::string& text) {
            TraceLine(text);
            // The whole text goes to the data trace. The log gets it without its leading newlines
            // and tabs, so "\n\tabc" is logged as "abc". A text made only of those characters
            // reaches the trace alone.
            const size_t words = text.find_first_not_of("\n\t");
            if (words != std::string::npos)
                LOG4CPLUS_WARN(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ZORCtrl")),
                               text.substr(words));
        });
    }
}

// The order matters. Reception stops first, so that the intake posts nothing more into this
// machine. Then the machine's worker stops, the handlers and retired deletions are freed, the
// auxiliary processes are waited for, and the grid server's reply is given time.
CZORControl::~CZORControl() {
    // The receiver stops before the I/O thread, so no data callback runs into an intake whose
    // target is being taken apart.
    if (m_receiver) m_receiver->stop();
    if (m_ioThread) m_ioThread->stop();
    // Nothing is received any more: what was refused is final.
    if (m_setup.listen.filter) {
        m_setup.listen.filter->report_totals();
        // The callback set in the constructor captures this. It is replaced by an empty one before
        // the members it uses go.
        m_setup.listen.filter->set_report({});
    }
    // A job that still blocks after the wait is left behind only when the
    // process ends right here; otherwise it must finish before the members
    // it works on go.
    //
    // That join has no limit of its own, yet it ends: every job of the
    // controller is bounded (a handler is freed through FreeMachine, at most
    // 20 s for its threads and 20 s for its programs; a retired deletion the
    // same; database statements end with the data source's timeout; sends
    // never block; KillImage walks one snapshot). Freeing the members under
    // a job that still runs would be worse than waiting for it.
    bool stopped = StopFsm() == 0;
    // StopFsm returns 0 when the machine has stopped. With an end hook, the join is put off until
    // the hook comes back (see below). Without one, it happens here.
    if (!stopped && !m_setup.endProcess) {
        JoinFsm();
        stopped = true;
    }
    if (stopped) {
        // Deletions begun by a shutdown that never reached its end; the
        // worker that began them has stopped.
        WaitForRetiredHandlers();
        // An owner that lives on frees the handlers still registered (their
        // TERMINATED never came; the process's own end leaves them be): each
        // only once its threads have ended, so a handler whose job never
        // returns cannot hold the owner up.
        if (!m_setup.endProcess) {
            // Both maps are emptied together, so neither can point at a freed handler.
            for (auto& entry : m_byKey) FreeMachine(std::move(entry.second));
            m_byKey.clear();
            m_byHandler.clear();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // WaitAll returns -1 when the processes started through m_aux have not all ended within
    // kProcessWait. The error line is written then, and the OK line otherwise.
    if (m_aux->Processes().WaitAll(kProcessWait) == -1)
        TraceData("%s", "\n\tError: Processes started by ZORControl not terminated correctly.\n\r");
    else
        TraceJob("%s", "\n\tProcesses started by ZORControl terminated OK.\n\r");
    m_aux.reset();
    TraceData("%s", "\n\tZOR terminates.\n");
    // The grid server's shutdown request goes out from the main thread's
    // loop, which has ended: give it its reply here, briefly.
    m_grid->WaitForPending(kGridReplyWait);

    // Without an end hook, stopped is true by now, because the worker was joined above, so the
    // members may go.
    if (!m_setup.endProcess) return;
    // The end hook ends the process from here. If it returns while the worker still runs, the join
    // and the wait for retired deletions below must finish before the members are destroyed.
    m_setup.endProcess();
    // An end that came back: the members may only go once no job runs.
    if (!stopped) {
        JoinFsm();
        WaitForRetiredHandlers();
    }
}

// 0 when no receiver exists or the port did not open. This includes the case where the I/O thread
// could not start after the bind succeeded, since that clears m_commandPortOpen.
uint16_t CZORControl::CommandPort() const {
    return m_receiver && m_commandPortOpen ? m_receiver->local_port() : 0;
}

// The steps run in order. The sender comes first, since m_aux sends through it. Addresses are set
// only after the command port is bound. The I/O thread starts only after the receiver has started.
// Nothing else runs when the port fails.
void CZORControl::InitJob() {
    TraceJob("InitJob");
    // One io_context is shared by the sender, the receiver, the I/O thread and every handler the
    // factory makes in JobStartHandl.
    m_io = std::make_shared<boost::asio::io_context>();
    m_sender = ua::sockudp::make_sender(m_io);
    m_aux->SetSender(m_sender);
    if (!OpenCommandPort()) return;
    m_aux->SetAddresses();
    m_ioThread = std::make_unique<ua::sockudp::io_thread>(m_io);
    try {
        // The callback runs when the I/O thread's context ends. It leaves only a warning line in
        // the data trace.
        m_ioThread->start([this] {
            TraceData("%s", "\n\tWarn: Thread for IO context for server connections terminated");
        });
    } catch (const std::exception& e) {
        // Without the I/O thread nothing is received: as bad as no port.
        m_commandPortOpen = false;
        const std::string reason = std::string("cannot start the I/O thread: ") + e.what();
        std::cerr << "ZOR: " << reason << std::endl;
        TraceData("\n\tERROR: %s", reason.c_str());
        // The bound receiver is stopped. Since m_commandPortOpen is false, CommandPort reports 0,
        // as it does for a port that never opened.
        m_receiver->stop();
        return;
    }
    // Without launchProcesses, ZOR only listens. The keel input port, the bridge ports, the
    // initial processes, the grid server and the init sentences all depend on it, and they come in
    // this order.
    if (!m_setup.launchProcesses) return;
    m_aux->DeriveKeelInputPort();
    m_aux->AllocateBridgePorts();
    m_aux->StartInitialProcesses();
    m_grid->StartGridServer();
    m_aux->SendInitSentences();
}

// The intake gets this machine both as the target and as the named sender. Every datagram signal
// therefore comes from the controller itself, and it carries the machine's trace settings and
// name.
bool CZORControl::OpenCommandPort() {
    m_intake = std::make_unique<CCommandIntake>(this, this, Trace(),
                                                (TraceFlags() & FSM_TRACE_DATA) != 0, Name());
    // The log callback is set before start, so the receiver's status text during binding is
    // traced. If start throws, the data callback was never set, so no datagram reaches the intake.
    try {
        m_receiver = std::make_unique<ua::sockudp::receiver>(m_io);
        m_receiver->set_log_callback(m_intake->LogCallback());
        m_receiver->start(m_setup.commandPort, m_setup.listen);
        m_receiver->set_data_callback(m_intake->DataCallback());
        // Set only after start succeeded. InitJob uses the return value to stop the rest of
        // start-up.
        m_commandPortOpen = true;
        return true;
    } catch (const std::exception& e) {
        // A ZOR that cannot hear its commands must say so and not run on.
        const std::string reason =
            "cannot bind the command port " + std::to_string(m_setup.commandPort) +
            (m_setup.listen.bind_address != 0
                 ? " on " + ua::sockudp::ipv4_text(m_setup.listen.bind_address)
                 : std::string()) +
            ": " + e.what();
        std::cerr << "ZOR: " << reason << std::endl;
        TraceData("\n\tERROR: %s", reason.c_str());
        // The receiver may already exist when start throws. It is stopped so that it holds no
        // socket.
        if (m_receiver) m_receiver->stop();
        return false;
    }
}

// A slot-like forwarder, so that the client's restart of the grid server can also be reached
// through the controller.
void CZORControl::StartTesseraCont() {
    m_grid->StartTesseraCont();
}

// ---- small helpers ------------------------------------------------------------

void CZORControl::TraceLine(const std::string& text) {
    // The text goes in as a %s argument, so a '%' inside it is printed and never read as a format.
    TraceData("%s", text.c_str());
}

void CZORControl::TraceJobLine(const std::string& text) {
    TraceJob("%s", text.c_str());
}

// An empty address means there is nowhere to send, and nothing is sent. Every relay and quit
// sentence depends on this.
void CZORControl::SendText(std::string_view text, const std::string& address) {
    if (address.empty()) return;
    ua::sockudp::send_text(m_sender.get(), text, address);
}

// nullptr for an unknown key, and also for a key registered without a handler.
CFsmBase* CZORControl::HandlerOf(CSounderKey key) const {
    const auto found = m_byKey.find(key);
    return found == m_byKey.end() ? nullptr : found->second.get();
}

// Counts entries without handlers too. JobPrepTerminate and JobHandlerTermResp rely on that count.
size_t CZORControl::RegistryEntries() const {
    return m_byKey.size();
}

// Each accepted handler that exists gets its own copy of the signal. The original stays with the
// caller, which still has to drop its payload.
void CZORControl::CopyToHandlers(const CPELSignal& signal,
                                 const std::function<bool(CSounderKey)>& accept) {
    for (const auto& [key, handler] : m_byKey)
        if (handler && accept(key)) handler->PutSignal(std::make_unique<CPELSignal>(signal), true);
}

// The lookup goes through m_byHandler, which holds only real handlers. An entry registered without
// a handler can therefore never be taken here.
std::unique_ptr<CFsmBase> CZORControl::TakeHandler(const CPELSignal& signal) {
    // Only a handler the registry holds is handed over: a stray sender is
    // not ours to free.
    const auto found = m_byHandler.find(signal.sender);
    if (found == m_byHandler.end()) return nullptr;
    const CSounderKey key = found->second;
    m_byHandler.erase(found);
    // The key exists in m_byKey, because the two maps are filled and emptied together.
    std::unique_ptr<CFsmBase> handler = std::move(m_byKey[key]);
    m_byKey.erase(key);
    return handler;
}

// The handler is freed on a thread of its own, so the machine's worker does not block while the
// handler ends its processes. The thread is kept in m_retiring until WaitForRetiredHandlers joins
// it.
void CZORControl::RetireHandler(std::unique_ptr<CFsmBase> handler) {
    if (!handler) return;
    try {
        // mutable because FreeMachine takes the handler by move out of the lambda's capture.
        m_retiring.emplace_back([retired = std::move(handler)]() mutable {
            try {
                FreeMachine(std::move(retired));
            } catch (...) {
                // A handler's destructor does not throw; nothing may leave the thread.
            }
        });
    } catch (const std::exception&) {
        // No thread to be had: the handler went with the unwinding, deleted
        // here as it would be before the end.
    }
}

// Joins every deletion begun so far and forgets the threads. This runs from JobTerminate and from
// the destructor.
void CZORControl::WaitForRetiredHandlers() {
    for (std::thread& deletion : m_retiring)
        if (deletion.joinable()) deletion.join();
    m_retiring.clear();
}

// ---- the three small jobs -------------------------------------------------------

void CZORControl::JobError(SignalSlot& slot) {
    // JobError and JobDisregardSig both drop the payload and differ only in the job trace line
    // they leave.
    TraceJob("JobError");
    if (slot) slot->payload.reset();
}

void CZORControl::JobDisregardSig(SignalSlot& slot) {
    TraceJob("JobDisregardSig");
    if (slot) slot->payload.reset();
}

// Drops the payload as JobDisregardSig does, without even a job trace line.
void CZORControl::JobDropSilent(SignalSlot& slot) {
    if (slot) slot->payload.reset();
}

// ---- the registry and the start list ------------------------------------------

CFsmBase* CZORControl::FindHandler(const char* payload, int32_t length) {
    // A null payload or a length of 0 or less becomes an empty text, which SounderOfThirdField
    // treats as garbled.
    const std::string s(payload != nullptr && length > 0 ? payload : "",
                        payload != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
    // A key is read from the third field, for example "$ZQPEL,n,1101_7,..." gives type 1101 and
    // serial 7. A garbled sentence gets a data trace line and message kMsgGarbled with the
    // shortened text.
    const std::optional<CSounderKey> key = cs::SounderOfThirdField(s);
    if (!key) {
        TraceData("\n\tERROR: Received ZQPEL command is garbled and disregarded: \n\t%s",
                  s.c_str());
        m_messages->reportMessage(kMsgGarbled, cs::ShortenedForMessage(s));
        return nullptr;
    }
    const auto found = m_byKey.find(*key);
    // An unknown sounder only gets a warning in the data trace; no message is reported.
    if (found == m_byKey.end()) {
        TraceData(
            "\n\tWarning: No map entry for sounder type %i, serno %i given in ZQPEL command:\n\t%s",
            key->type, key->serial, s.c_str());
        return nullptr;
    }
    // An entry without a handler is reported as missing, with type and serial, through message
    // kMsgMissingHandler.
    if (!found->second) {
        TraceData("\n\tERROR: ZOR handler for given sounder type: %i, serial number %i is missing.",
                  key->type, key->serial);
        m_messages->reportMessage(kMsgMissingHandler, std::to_string(key->type), key->serial);
        return nullptr;
    }
    return found->second.get();
}

// Makes one registry entry per new item of the start list and starts INIT_TIMEOUT. It then posts
// the list to itself as STARTED_OK, which moves the machine to WAIT_HANDL_COMPL and runs
// JobInitHandl there.
void CZORControl::JobStartHandl(SignalSlot& slot) {
    TraceJob("JobStartHandl");
    const std::string text = slot ? std::string(slot->payload.view()) : std::string();
    TraceData("\n\tInfo: Received start list: %s ", text.c_str());
    const std::string list = cs::StartListBody(text);
    for (const cs::CStartItem& item : cs::StartListItems(list)) {
        TraceData("\n\tInfo: Item from start list: %s ", item.text.c_str());
        // A key that is already registered, from an earlier list or repeated in this one, is
        // skipped. Its handler is kept and no second one is made.
        if (m_byKey.count(item.key) != 0) continue;
        std::unique_ptr<CFsmBase> handler;
        if (MakesHandler(item.key.type) && m_setup.handlerFactory) {
            // The texts are used as they stand: type text "1101" and serial text "7" give
            // "ZORH_11017".
            const std::string name = "ZORH_" + item.typeText + item.serialText;
            try {
                handler = m_setup.handlerFactory(name, Trace(), m_debugMask, m_io);
            } catch (const std::exception& e) {
                // An entry without a handler, as for a type outside the set;
                // the trace keeps its own lines, the log says why.
                LOG4CPLUS_ERROR(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ZORCtrl")),
                                LOG4CPLUS_STRING_TO_TSTRING("Handler " + name +
                                                            " could not be made: " + e.what()));
            }
        }
        // Only a real handler is entered in m_byHandler. A null entry exists in m_byKey alone.
        if (handler) m_byHandler[handler.get()] = item.key;
        m_byKey[item.key] = std::move(handler);
    }
    StartTimer(INIT_TIMEOUT, 0);
    // The list is posted with one trailing zero byte, which is counted in the payload length.
    std::string body = list;
    body.push_back('\0');
    PutInternal(std::make_unique<CPELSignal>(
        STARTED_OK, CFsmPayload::Copy(body.data(), static_cast<int32_t>(body.size()))));
    if (slot) slot->payload.reset();
}

// Sends INIT_PARAM with its sounder key to the handler of each listed item. Items without a
// handler are skipped. A handler that existed before this list also gets INIT_PARAM.
void CZORControl::JobInitHandl(SignalSlot& slot) {
    TraceJob("JobInitHandl");
    const std::string list = slot ? std::string(slot->payload.view()) : std::string();
    for (const cs::CStartItem& item : cs::StartListItems(list)) {
        TraceData("\n\tInfo: Item from start list: %s ", item.text.c_str());
        CFsmBase* handler = HandlerOf(item.key);
        if (handler == nullptr) continue;
        auto init = std::make_unique<CPELSignal>(INIT_PARAM, this);
        PackSounderKey(*init, item.key);
        handler->PutSignal(std::move(init), true);
    }
    if (slot) slot->payload.reset();
}

// Ends the start-up wait, whether it came from INIT_COMPL or INIT_TIMEOUT.
void CZORControl::JobBeginSuperv(SignalSlot& slot) {
    TraceJob("JobBeginSuperv");
    StopTimer(INIT_TIMEOUT);
    if (slot) slot->payload.reset();
}

// TakeHandler gives null for a sender that is not a registered handler. The registry is then left
// unchanged.
void CZORControl::JobHandlTerm(SignalSlot& slot) {
    TraceJob("JobHandlTerm");
    if (slot) {
        // Deleted here: a start list that follows may start the same
        // sounder's programs again only once the old ones are gone. The
        // deletion may block while the handler ends its processes.
        FreeMachine(TakeHandler(*slot));
        slot->payload.reset();
    }
}

// Each real handler gets sentence 19 naming its own sounder, for example "$ZQPEL,19,1101_7\n\r".
// Entries without a handler get nothing.
void CZORControl::JobTermAllHandl(SignalSlot& slot) {
    for (const auto& [key, handler] : m_byKey) {
        if (!handler) continue;
        handler->PutSignal(
            std::make_unique<CPELSignal>(
                ZQPEL_19, this,
                CFsmPayload::Copy(cs::MakeHandlerTermSentence(key.type, key.serial))),
            true);
    }
    if (slot) slot->payload.reset();
}

// ---- supervision of the bridges, alive query ------------------------------------

void CZORControl::JobAliveResp(SignalSlot& slot) {
    // The answer goes to the GUI address. When that address is empty, SendText sends nothing.
    TraceJob("JobAliveResp");
    SendText(kAliveAnswerSentence, m_aux->GuiAddress());
    if (slot) slot->payload.reset();
}

// Two timers are started. *_START_TIMEOUT bounds the whole restart, while TERM_*_EXPIRED fires in
// WAIT_TIDESTART to run RestartStep once the old bridge has had time to end.
void CZORControl::PrepRestart(RestartableBridge bridge, SignalSlot& slot) {
    const bool tide = bridge == RestartableBridge::Tide;
    m_aux->BeginRestart(bridge);
    StartTimer(tide ? TIDE_START_TIMEOUT : KEEL_START_TIMEOUT, kBridgeStartTimeoutMs);
    StartTimer(tide ? TERM_TIDE_EXPIRED : TERM_KEEL_EXPIRED, kBridgeTermExpiryMs);
    if (slot) slot->payload.reset();
}

void CZORControl::JobPrepRestartTIDE(SignalSlot& slot) {
    TraceJob("JobPrepRestartTIDE");
    PrepRestart(RestartableBridge::Tide, slot);
}

void CZORControl::JobPrepRestartKEEL(SignalSlot& slot) {
    TraceJob("JobPrepRestartKEEL");
    PrepRestart(RestartableBridge::Keel, slot);
}

// When the bridge has started, the start timeout is stopped and *_START_COMPL is posted, which
// takes the machine back to SUPERVISE. Otherwise the expiry timer is armed again, so the next step
// tries once more until the start timeout fires.
void CZORControl::RestartStep(RestartableBridge bridge, SignalSlot& slot) {
    const bool tide = bridge == RestartableBridge::Tide;
    const auto result = m_aux->RestartStep(bridge);
    if (result == CAuxProcesses::RestartResult::Started) {
        StopTimer(tide ? TIDE_START_TIMEOUT : KEEL_START_TIMEOUT);
        PutInternal(std::make_unique<CPELSignal>(tide ? TIDE_START_COMPL : KEEL_START_COMPL, this));
    } else {
        StartTimer(tide ? TERM_TIDE_EXPIRED : TERM_KEEL_EXPIRED, kBridgeTermExpiryMs);
    }
    if (slot) slot->payload.reset();
}

void CZORControl::JobRestartTide(SignalSlot& slot) {
    TraceJob("JobRestartTide");
    RestartStep(RestartableBridge::Tide, slot);
}

void CZORControl::JobRestartKeel(SignalSlot& slot) {
    TraceJob("JobRestartKeel");
    RestartStep(RestartableBridge::Keel, slot);
}

// Reached from WAIT_TIDESTART when the tide bridge did not start within kBridgeStartTimeoutMs. It
// leaves a trace line and message kMsgTideRestart, and the table returns to SUPERVISE.
void CZORControl::JobTideStartTimeout(SignalSlot& slot) {
    TraceJob("JobTideStartTimeout");
    TraceData("%s",
              "\n\tERROR: Not able to restart Realtime Tide RStoUDP. \n\t       Try a restart of "
              "real time Tide from tools menu.\n");
    m_messages->reportNumber(kMsgTideRestart);
    if (slot) slot->payload.reset();
}

// The keel counterpart of JobTideStartTimeout, with message kMsgKeelRestart.
void CZORControl::JobKeelStartTimeout(SignalSlot& slot) {
    TraceJob("JobKeelStartTimeout");
    TraceData("%s",
              "\n\tERROR: Not able to restart Dept Below Keel RStoUDP. \n\t       Try a restart of "
              "depth below Keel from tools menu.\n");
    m_messages->reportNumber(kMsgKeelRestart);
    if (slot) slot->payload.reset();
}

// ---- relays -------------------------------------------------------------------

void CZORControl::JobRelayCommand(SignalSlot& slot) {
    // When a handler is found, the whole signal moves to it, so slot is empty afterwards.
    // Otherwise only the payload is dropped here.
    TraceJob("JobRelayCommand");
    if (!slot) return;
    CFsmBase* handler = FindHandler(slot->payload.data(), slot->payload.length());
    if (handler != nullptr)
        handler->PutSignal(std::move(slot), true);
    else
        slot->payload.reset();
}

// Every registered handler gets a copy of TIDE, APB and XTE, whatever its sounder.
void CZORControl::JobRelayCommandAll(SignalSlot& slot) {
    TraceJob("JobRelayCommandAll");
    if (!slot) return;
    CopyToHandlers(*slot, [](CSounderKey) { return true; });
    slot->payload.reset();
}

// The payload is dropped even when no GUI address is known, so nothing is kept for later.
void CZORControl::JobRelayToGUI(SignalSlot& slot) {
    TraceJob("JobRelayToGUI");
    if (!slot) return;
    if (!m_aux->GuiAddress().empty()) SendPayload(*slot, m_aux->GuiAddress(), m_sender.get());
    slot->payload.reset();
}

// One relay to an auxiliary process: which sentence may start it, how, and
// how long the new process gets to open its port.
struct CZORControl::ProcessRelay {
    const char* job;
    int32_t firstNumber;  // 0: never starts the process
    // A second sentence number that may also start the process; 0 adds none.
    int32_t altFirstNumber;
    // The process whose Pid tells whether it still has to be started; -1 means not running.
    CAuxProcesses::Process process;
    // Starts the process through m_aux. It runs only for a first sentence while no process is
    // running.
    std::function<void(CAuxProcesses&)> start;
    const char* startTrace;  // null: none
    // How long the worker sleeps after a start, and only when the setup's pauseAfterStart is set.
    std::chrono::milliseconds pause;
    // A member function of CAuxProcesses that gives the process's address, read after any start.
    const std::string& (CAuxProcesses::*address)() const;
    const char* sendTrace;  // null: none
};

// Relays one sentence to an auxiliary process and starts that process first when needed. For ATH,
// sentences 150 and 155 start ApplanixCtrl if its Pid is -1 and then relay to it, while 151 and
// 156 are only relayed.
void CZORControl::RelayToProcess(SignalSlot& slot, const ProcessRelay& relay) {
    TraceJob("%s", relay.job);
    if (!slot) return;
    const int32_t number = slot->GetSignalNo();
    const bool first =
        relay.firstNumber != 0 && (number == relay.firstNumber || number == relay.altFirstNumber);
    if (first && m_aux->Pid(relay.process) == -1) {
        if (relay.startTrace != nullptr) TraceJob("%s", relay.startTrace);
        relay.start(*m_aux);
        // The sleep blocks this machine's worker, so no other signal is handled during the pause.
        if (m_setup.pauseAfterStart) std::this_thread::sleep_for(relay.pause);
    }
    // The address is read after the start, so a process started just now is reached at once when
    // its address is known.
    const std::string& address = ((*m_aux).*relay.address)();
    if (!address.empty()) {
        if (relay.sendTrace != nullptr) TraceData("%s", relay.sendTrace);
        SendPayload(*slot, address, m_sender.get());
    }
    slot->payload.reset();
}

// Function-local static: the relay description is built once, on the first call, and shared by
// every later one.
void CZORControl::JobRelayATH(SignalSlot& slot) {
    static const ProcessRelay relay{"JobRelayATH",
                                    ZQPEL_150,
                                    ZQPEL_155,
                                    CAuxProcesses::Process::ApplanixCtrl,
                                    [](CAuxProcesses& aux) { aux.StartApplanixCtrl(); },
                                    nullptr,
                                    std::chrono::seconds(1),
                                    &CAuxProcesses::ApplanixAddress,
                                    nullptr};
    RelayToProcess(slot, relay);
}

// Sentence 160 may start the RTCM logger; 161 is only relayed.
void CZORControl::JobRelayRTCMLogger(SignalSlot& slot) {
    static const ProcessRelay relay{"JobRelayRTCMLogger",
                                    ZQPEL_160,
                                    0,
                                    CAuxProcesses::Process::RtcmLogger,
                                    [](CAuxProcesses& aux) { aux.StartRtcmLogger(true); },
                                    "JobRelayRTCMLogger - CreateTerraTec",
                                    std::chrono::seconds(1),
                                    &CAuxProcesses::RtcmLoggerAddress,
                                    nullptr};
    RelayToProcess(slot, relay);
}

// Sentence 170 may start the SRH logger; 171 is only relayed.
void CZORControl::JobRelaySRHLogger(SignalSlot& slot) {
    static const ProcessRelay relay{"JobRelaySRHLogger",
                                    ZQPEL_170,
                                    0,
                                    CAuxProcesses::Process::SrhLogger,
                                    [](CAuxProcesses& aux) { aux.StartSrhLogger(); },
                                    nullptr,
                                    std::chrono::seconds(1),
                                    &CAuxProcesses::SrhLoggerAddress,
                                    nullptr};
    RelayToProcess(slot, relay);
}

// firstNumber 0: sentences 176 and 177 never start the IMU logger. They reach it only when its
// address is known.
void CZORControl::JobRelayIMULogger(SignalSlot& slot) {
    static const ProcessRelay relay{"JobRelayIMULogger",
                                    0,
                                    0,
                                    CAuxProcesses::Process::ImuLogger,
                                    [](CAuxProcesses&) {},
                                    nullptr,
                                    std::chrono::seconds(0),
                                    &CAuxProcesses::ImuLoggerAddress,
                                    nullptr};
    RelayToProcess(slot, relay);
}

// Sentence 178 may start the VMB logger, with a 2 s pause; 179 is only relayed. Each relayed
// sentence leaves a data trace line.
void CZORControl::JobRelayVMBLogger(SignalSlot& slot) {
    static const ProcessRelay relay{"JobRelayVMBLogger",
                                    ZQPEL_178,
                                    0,
                                    CAuxProcesses::Process::VmbLogger,
                                    [](CAuxProcesses& aux) { aux.StartVmbLogger(); },
                                    "JobRelaySPOLogger - CreateVMB",
                                    std::chrono::seconds(2),
                                    &CAuxProcesses::VmbLoggerAddress,
                                    "Relay command to VMBLogger.."};
    RelayToProcess(slot, relay);
}

// Sentence 180 may start the SPO logger; 181 is only relayed.
void CZORControl::JobRelaySPOLogger(SignalSlot& slot) {
    static const ProcessRelay relay{"JobRelaySPOLogger",
                                    ZQPEL_180,
                                    0,
                                    CAuxProcesses::Process::SpoLogger,
                                    [](CAuxProcesses& aux) { aux.StartSpoLogger(); },
                                    "JobRelaySPOLogger - CreateSPO",
                                    std::chrono::seconds(1),
                                    &CAuxProcesses::SpoLoggerAddress,
                                    nullptr};
    RelayToProcess(slot, relay);
}

// Sentence 43, built from fields 3 to 5 of sentence 80, goes to the SSV data address. When field 3
// is empty or missing, nothing is sent and the payload is just dropped.
void CZORControl::JobNewExternalSV(SignalSlot& slot) {
    TraceJob("JobNewExternalSV");
    if (!slot || slot->payload.empty()) return;
    const std::optional<std::string> sentence = cs::ExternalSvSentence(slot->payload.view());
    if (sentence) SendText(*sentence, kSsvDataAddress);
    slot->payload.reset();
}

// The remote datagram is copied to every handler of the type named after its '='. For example
// "…=1101" reaches the handlers of type 1101 with any serial. Without '=' it reaches none.
void CZORControl::JobHandleRemote(SignalSlot& slot) {
    TraceJob("JobHandleRemote");
    if (!slot) return;
    const std::optional<uint16_t> type = cs::RemoteSounderType(slot->payload.view());
    if (type) CopyToHandlers(*slot, [&](CSounderKey key) { return key.type == *type; });
    slot->payload.reset();
}

// KeyFields keeps values beyond 16 bits. The range test makes such a value, for example type
// 70000, match no sounder, so the sentence is dropped.
void CZORControl::RelayToHandler(SignalSlot& slot, long long type, long long serial) {
    TraceJob("JobRelayCommand");
    // Within range, the key is looked up exactly. A registered key without a handler is dropped
    // like an unknown one.
    if (type >= 0 && type <= 0xFFFF && serial >= 0 && serial <= 0xFFFF) {
        CFsmBase* handler =
            HandlerOf(CSounderKey{static_cast<uint16_t>(type), static_cast<uint16_t>(serial)});
        if (handler != nullptr) {
            handler->PutSignal(std::move(slot), true);
            return;
        }
    }
    slot->payload.reset();
}

// For sentence 471, the type and serial are fields 4 and 5.
void CZORControl::JobUpdateSubscription(SignalSlot& slot) {
    TraceJob("JobUpdateSubscription");
    if (!slot || slot->payload.empty()) return;
    if (const auto key = cs::KeyFields(slot->payload.view(), 4))
        RelayToHandler(slot, key->type, key->serial);
    else
        slot->payload.reset();
}

// For sentences 473 to 475, the type and serial are fields 3 and 4.
void CZORControl::JobRelayLogging(SignalSlot& slot) {
    TraceJob("JobRelayLogging");
    if (!slot || slot->payload.empty()) return;
    if (const auto key = cs::KeyFields(slot->payload.view(), 3))
        RelayToHandler(slot, key->type, key->serial);
    else
        slot->payload.reset();
}

// ---- shutdown -----------------------------------------------------------------

void CZORControl::JobPrepTerminate(SignalSlot& slot) {
    // The payload is dropped first. The same slot is handed to JobTermAllHandl below, which only
    // drops it again.
    if (slot) slot->payload.reset();
    // Only the SRH logger's quit gets a trace line. The others are sent silently, and SendText
    // skips each empty address.
    if (!m_aux->SrhLoggerAddress().empty()) {
        TraceData("%s", "\n\tInfo: Terminate SRHLogger ...\n");
        SendText(kQuitSentence, m_aux->SrhLoggerAddress());
    }
    SendText(kQuitSentence, m_aux->SsvAddress());
    SendText(kQuitSentence, m_aux->ApplanixAddress());
    SendText(kQuitSentence, m_aux->VmbLoggerAddress());
    SendText(kQuitSentence, m_aux->SpoLoggerAddress());
    // Queued on the grid client's thread. The destructor gives it its reply with WaitForPending.
    m_grid->RequestShutdownAtExit();

    // An entry without a handler never answers, so a registry holding one
    // ends its wait with TERM_EXPIRED.
    if (RegistryEntries() > 0) {
        StartTimer(TERM_EXPIRED, kTermExpiryMs);
        JobTermAllHandl(slot);
    } else {
        PutInternal(std::make_unique<CPELSignal>(FINISH_TERM, this));
    }
    // The GUI is killed after the handlers were told to end, whichever branch ran.
    platform::KillImage(kGuiImage);
}

// Each answering handler is taken from the registry and deleted in the background. When the last
// entry is gone, FINISH_TERM is posted and TERM_EXPIRED stopped. While an entry without a handler
// remains, the count never reaches 0.
void CZORControl::JobHandlerTermResp(SignalSlot& slot) {
    TraceJob("JobHandlerTermResp");
    if (!slot) return;
    RetireHandler(TakeHandler(*slot));
    if (RegistryEntries() == 0) {
        PutInternal(std::make_unique<CPELSignal>(FINISH_TERM, this));
        StopTimer(TERM_EXPIRED);
    }
    slot->payload.reset();
}

// The whole signal is dropped, not only its payload. The retired deletions are joined before the
// leftover distribution processes are killed, then terminate is emitted to the owner.
void CZORControl::JobTerminate(SignalSlot& slot) {
    TraceJob("JobTerminate");
    slot.reset();
    StopTimer(TERM_EXPIRED);
    // Handlers that answered have had the programs they started told to
    // quit; they get their full wait before what is left is killed.
    WaitForRetiredHandlers();
    for (const char* image : kLeftoverImages) platform::KillImage(image);
    emit terminate();
}
