// The controller's transition table, row by row: every signal of the table
// (and one it does not know) dispatched in every state, with the next state
// and the job read back from the trace. Also the table's shape.
#include <DBoperations.h>
#include <LogTrace.h>
#include <Messages.h>
#include <SuiteDb.h>
#include <TraceCapture.h>
#include <ZORControl.h>
#include <gtest/gtest.h>

#include <sstream>

#include "ControlTestSupport.h"

namespace {

using namespace controltest;

// One row per signal, one column per state: next state and job, or empty
// where the state has no row (its default applies). Transcribed as the
// design states it, with two settled points: sentences 76 to 78 leave the
// controller in SUPERVISE, and of the two rows for 54045 in WAIT_TIDESTART
// only the first can ever fire.
struct MatrixRow {
    // Signal number passed to the controller; for 50000 to 50999 it is also the sentence number
    // plus 50000, which PayloadFor uses to build the sentence.
    int32_t signal;
    // Indexed by state minus one, in kStateNames order; a cell reads "<next> <job>", where the one
    // digit before the space is the next state (1 to 7) and the rest is the job name; an empty
    // cell means the state's default applies.
    const char* cells[7];
};
// clang-format off
const MatrixRow kMatrix[] = {
    // signal  START_HANDL / WAIT_HANDL_COMPL / SUPERVISE / WAIT_TIDESTART / WAIT_SSVSTART / STATE_TERMINATE / DBERROR
    {59100, {"1 JobRelayCommandAll", "2 JobRelayCommandAll", "3 JobRelayCommandAll", "4 JobRelayCommandAll", "5 JobRelayCommandAll", "", ""}},
    {58011, {"1 JobRelayCommandAll", "2 JobRelayCommandAll", "3 JobRelayCommandAll", "4 JobRelayCommandAll", "5 JobRelayCommandAll", "", ""}},
    {58012, {"1 JobRelayCommandAll", "2 JobRelayCommandAll", "3 JobRelayCommandAll", "4 JobRelayCommandAll", "5 JobRelayCommandAll", "", ""}},
    {54004, {"1 Save", "3 JobBeginSuperv", "3 JobBeginSuperv", "", "", "", ""}},
    {54002, {"2 JobInitHandl", "", "", "", "", "", ""}},
    {50005, {"1 Save", "2 Save", "3 JobRelayCommand", "4 Save", "5 Save", "", ""}},
    {50013, {"1 Save", "2 Save", "1 JobStartHandl", "4 Save", "5 Save", "", ""}},
    {50020, {"1 JobRelayCommand", "2 JobRelayCommand", "3 JobRelayCommand", "4 JobRelayCommand", "", "", ""}},
    {50021, {"1 JobRelayCommand", "2 JobRelayCommand", "3 JobRelayCommand", "4 JobRelayCommand", "", "", ""}},
    {50022, {"1 JobRelayCommand", "2 JobRelayCommand", "3 JobRelayCommand", "4 JobRelayCommand", "", "", ""}},
    {50039, {"1 JobRelayToGUI", "2 JobRelayToGUI", "3 JobRelayToGUI", "4 JobRelayToGUI", "5 JobRelayToGUI", "", ""}},
    {50024, {"6 JobPrepTerminate", "6 JobPrepTerminate", "6 JobPrepTerminate", "6 JobPrepTerminate", "6 JobPrepTerminate", "6 JobDisregardSig", "3 JobTerminate"}},
    {50032, {"1 JobRelayToGUI", "2 JobRelayToGUI", "3 JobRelayToGUI", "4 JobRelayToGUI", "5 JobRelayToGUI", "6 JobRelayToGUI", "7 JobRelayToGUI"}},
    {50060, {"1 Save", "2 Save", "3 JobRelayCommand", "4 JobRelayCommand", "5 JobRelayCommand", "", ""}},
    {50061, {"1 Save", "2 Save", "3 JobRelayCommand", "4 JobRelayCommand", "5 JobRelayCommand", "", ""}},
    {50062, {"1 Save", "2 Save", "3 JobRelayCommand", "4 JobRelayCommand", "5 JobRelayCommand", "", ""}},
    {50762, {"1 Save", "2 Save", "3 JobRelayCommand", "4 JobRelayCommand", "5 JobRelayCommand", "", ""}},
    {50066, {"1 Save", "2 Save", "", "", "", "", ""}},
    {50071, {"1 Save", "2 Save", "4 JobPrepRestartTIDE", "4 Save", "5 Save", "", ""}},
    {50072, {"1 Save", "2 Save", "4 JobPrepRestartKEEL", "4 Save", "5 Save", "", ""}},
    {50076, {"1 Save", "2 Save", "3 JobDropSilent", "4 Save", "5 Save", "", ""}},
    {50077, {"1 Save", "2 Save", "3 JobDropSilent", "4 Save", "5 Save", "", ""}},
    {50078, {"1 Save", "2 Save", "3 JobDropSilent", "4 Save", "5 Save", "", ""}},
    {50080, {"1 JobNewExternalSV", "2 JobNewExternalSV", "3 JobNewExternalSV", "4 JobNewExternalSV", "5 JobNewExternalSV", "", ""}},
    {50095, {"1 JobRelayToGUI", "2 JobRelayToGUI", "3 JobRelayToGUI", "4 JobRelayToGUI", "5 JobRelayToGUI", "", ""}},
    {50096, {"1 JobRelayToGUI", "2 JobRelayToGUI", "3 JobRelayToGUI", "4 JobRelayToGUI", "5 JobRelayToGUI", "", ""}},
    {50100, {"1 JobAliveResp", "2 JobAliveResp", "3 JobAliveResp", "4 JobAliveResp", "5 JobAliveResp", "6 JobAliveResp", ""}},
    {50150, {"1 JobRelayATH", "2 JobRelayATH", "3 JobRelayATH", "4 JobRelayATH", "5 JobRelayATH", "", ""}},
    {50151, {"1 JobRelayATH", "2 JobRelayATH", "3 JobRelayATH", "4 JobRelayATH", "5 JobRelayATH", "", ""}},
    {50152, {"1 JobRelayToGUI", "2 JobRelayToGUI", "3 JobRelayToGUI", "4 JobRelayToGUI", "5 JobRelayToGUI", "", ""}},
    {50155, {"1 JobRelayATH", "2 JobRelayATH", "3 JobRelayATH", "4 JobRelayATH", "5 JobRelayATH", "", ""}},
    {50156, {"1 JobRelayATH", "2 JobRelayATH", "3 JobRelayATH", "4 JobRelayATH", "5 JobRelayATH", "", ""}},
    {50157, {"1 JobRelayToGUI", "2 JobRelayToGUI", "3 JobRelayToGUI", "4 JobRelayToGUI", "5 JobRelayToGUI", "", ""}},
    {50160, {"1 JobRelayRTCMLogger", "2 JobRelayRTCMLogger", "3 JobRelayRTCMLogger", "4 JobRelayRTCMLogger", "5 JobRelayRTCMLogger", "", ""}},
    {50161, {"1 JobRelayRTCMLogger", "2 JobRelayRTCMLogger", "3 JobRelayRTCMLogger", "4 JobRelayRTCMLogger", "5 JobRelayRTCMLogger", "", ""}},
    {50162, {"1 JobRelayToGUI", "2 JobRelayToGUI", "3 JobRelayToGUI", "4 JobRelayToGUI", "5 JobRelayToGUI", "", ""}},
    {50170, {"1 JobRelaySRHLogger", "2 JobRelaySRHLogger", "3 JobRelaySRHLogger", "4 JobRelaySRHLogger", "5 JobRelaySRHLogger", "", ""}},
    {50171, {"1 JobRelaySRHLogger", "2 JobRelaySRHLogger", "3 JobRelaySRHLogger", "4 JobRelaySRHLogger", "5 JobRelaySRHLogger", "", ""}},
    {50172, {"1 JobRelayToGUI", "2 JobRelayToGUI", "3 JobRelayToGUI", "4 JobRelayToGUI", "5 JobRelayToGUI", "", ""}},
    {50176, {"1 JobRelayIMULogger", "2 JobRelayIMULogger", "3 JobRelayIMULogger", "4 JobRelayIMULogger", "5 JobRelayIMULogger", "", ""}},
    {50177, {"1 JobRelayIMULogger", "2 JobRelayIMULogger", "3 JobRelayIMULogger", "4 JobRelayIMULogger", "5 JobRelayIMULogger", "", ""}},
    {50178, {"1 JobRelayVMBLogger", "2 JobRelayVMBLogger", "3 JobRelayVMBLogger", "4 JobRelayVMBLogger", "5 JobRelayVMBLogger", "", ""}},
    {50179, {"1 JobRelayVMBLogger", "2 JobRelayVMBLogger", "3 JobRelayVMBLogger", "4 JobRelayVMBLogger", "5 JobRelayVMBLogger", "", ""}},
    {50180, {"1 JobRelaySPOLogger", "2 JobRelaySPOLogger", "3 JobRelaySPOLogger", "4 JobRelaySPOLogger", "5 JobRelaySPOLogger", "", ""}},
    {50181, {"1 JobRelaySPOLogger", "2 JobRelaySPOLogger", "3 JobRelaySPOLogger", "4 JobRelaySPOLogger", "5 JobRelaySPOLogger", "", ""}},
    {51120, {"1 Save", "2 Save", "3 JobHandleRemote", "4 Save", "5 JobHandleRemote", "", ""}},
    {50702, {"1 Save", "2 Save", "3 JobTermAllHandl", "4 Save", "5 Save", "", ""}},
    {50471, {"1 Save", "2 Save", "3 JobUpdateSubscription", "4 JobUpdateSubscription", "5 JobUpdateSubscription", "", ""}},
    {50473, {"1 Save", "2 Save", "3 JobRelayLogging", "4 JobRelayLogging", "5 JobRelayLogging", "", ""}},
    {50474, {"1 Save", "2 Save", "3 JobRelayLogging", "4 JobRelayLogging", "5 JobRelayLogging", "", ""}},
    {50475, {"1 Save", "2 Save", "3 JobRelayLogging", "4 JobRelayLogging", "5 JobRelayLogging", "", ""}},
    {54003, {"", "3 JobBeginSuperv", "", "", "", "", ""}},
    {50038, {"", "2 Save", "", "", "", "", ""}},
    // START_HANDL holds a handler's end report back rather than drop it.
    {54005, {"1 Save", "3 JobHandlTerm", "3 JobHandlTerm", "", "", "6 JobHandlerTermResp", ""}},
    {50006, {"", "", "3 JobRelayCommand", "", "", "", ""}},
    {50018, {"", "", "3 JobRelayCommand", "4 Save", "5 Save", "", ""}},
    {50019, {"", "", "3 JobRelayCommand", "4 Save", "5 Save", "", ""}},
    {54037, {"", "", "", "4 JobRestartTide", "", "", ""}},
    {54038, {"", "", "", "3 JobDisregardSig", "", "", ""}},
    {54036, {"", "", "", "3 JobTideStartTimeout", "", "", ""}},
    {54040, {"", "", "", "4 JobRestartKeel", "", "", ""}},
    {54041, {"", "", "", "3 JobDisregardSig", "", "", ""}},
    {54039, {"", "", "", "3 JobKeelStartTimeout", "", "", ""}},
    {54045, {"", "", "", "4 JobDropSilent", "", "", ""}},
    {54046, {"", "", "", "3 JobDisregardSig", "", "", ""}},
    {54048, {"", "", "", "4 JobDropSilent", "", "", ""}},
    {54049, {"", "", "", "3 JobDisregardSig", "", "", ""}},
    {54047, {"", "", "", "3 JobDropSilent", "", "", ""}},
    {54051, {"", "", "", "4 JobDropSilent", "", "", ""}},
    {54052, {"", "", "", "3 JobDisregardSig", "", "", ""}},
    {54050, {"", "", "", "3 JobDropSilent", "", "", ""}},
    {54022, {"", "", "", "", "3 JobDisregardSig", "", ""}},
    {54014, {"", "", "", "", "", "6 JobTerminate", ""}},
    {54013, {"", "", "", "", "", "6 JobTerminate", ""}},
};
// clang-format on

const char* const kStateNames[] = {"START_HANDL",    "WAIT_HANDL_COMPL", "SUPERVISE",
                                   "WAIT_TIDESTART", "WAIT_SSVSTART",    "STATE_TERMINATE",
                                   "DBERROR"};
// Job each state runs when it has no row for a signal; the next state is then the state itself, as
// the first test assumes and the second checks through defaultNext.
const char* const kDefaultJobs[] = {"JobError", "JobError",        "JobError",       "Save",
                                    "Save",     "JobDisregardSig", "JobDisregardSig"};
// Jobs that write no job trace line.
bool Silent(const std::string& job) {
    // For these the first test only checks that no job line starting with "Job" comes first, since
    // the job itself writes nothing.
    return job == "JobDropSilent" || job == "JobPrepTerminate" || job == "JobTermAllHandl";
}

// A payload fitting the signal: a sentence naming sounder 1302_221 for
// sentence numbers, the datagram forms of the other inputs, none for the
// controller's own signals.
std::string PayloadFor(int32_t signal) {
    // The vocab checks run before the range rule, so any signal they name gets its own datagram
    // form even if its number lies in the 50000 range.
    if (signal == vocab::TIDE) return "$xTIDE,1.25";
    if (signal == vocab::NMEA_APB) return "$GPAPB,A,A";
    if (signal == vocab::NMEA_XTE) return "$GPXTE,A,A";
    if (signal == vocab::R20) return "$ZQR20=1302";
    // Example: 50020 becomes "$ZQPEL,20,1302_221:1,2,3\n\r" and the unknown 50999 becomes
    // "$ZQPEL,999,..."; the 54000-range controller signals fall through to an empty payload.
    if (signal >= 50000 && signal < 51000)
        return "$ZQPEL," + std::to_string(signal - 50000) + ",1302_221:1,2,3\n\r";
    return "";
}

// What Parse reads from the trace of one dispatch: whether a table row matched, the state names on
// either side of the arrow, and the job lines after the transition line.
struct Observed {
    bool matched = false;
    std::string from, to;
    std::vector<std::string> jobs;  // texts of the job lines, in order
};

// Only the first transition line counts, because later ones fail the o.from.empty() test; job
// lines are collected only after it, so any earlier ones are ignored.
Observed Parse(const std::vector<std::string>& lines) {
    Observed o;
    for (const std::string& line : lines) {
        // "St:  <from> --> <to>" or "ASt: <from> --> <to>"
        const size_t st = line.find("St: ");
        const size_t arrow = line.find(" --> ");
        if (o.from.empty() && st != std::string::npos && arrow != std::string::npos) {
            // A row match prints "St:" and a default prints "ASt:", so a preceding 'A' marks a
            // default; the st == 0 test keeps line[st - 1] from reading before the start of the
            // line.
            o.matched = st == 0 || line[st - 1] != 'A';
            // The state names are padded to 15 columns, and reading with >> drops that padding.
            // Example: "St:  SUPERVISE       --> SUPERVISE" yields from = "SUPERVISE" and to =
            // "SUPERVISE".
            std::istringstream from(line.substr(st + 4, arrow - st - 4));
            std::istringstream to(line.substr(arrow + 5));
            from >> o.from;
            to >> o.to;
            continue;
        }
        const size_t job = line.find("Job: ");
        // Skips the five characters of "Job: " so only the job's own text is kept.
        if (job != std::string::npos && !o.from.empty()) o.jobs.push_back(line.substr(job + 5));
    }
    return o;
}

// Every pair of signal and state gets a fresh controller built directly in that state and is
// dispatched exactly one signal, so each cell is checked on its own.
TEST(ControlTable, EverySignalInEveryStateGivesTheRowsNextStateAndJob) {
    // Kept alive for the whole test even though no query is made.
    zortest::SuiteDb suite;  // private TMPDIR and folder; the database stays unused
    CDBoperations db("ctltable");
    CMessages messages;
    messages.setDbOperations(&db);

    // Copied into a vector so that a signal with no row anywhere can be appended as an extra case.
    std::vector<MatrixRow> rows(std::begin(kMatrix), std::end(kMatrix));
    // With all cells empty, every state must fall back to its default next state and default job.
    rows.push_back({50999, {"", "", "", "", "", "", ""}});  // a sentence no state knows
    for (const MatrixRow& row : rows) {
        for (int32_t state = 1; state <= 7; ++state) {
            SCOPED_TRACE("signal " + std::to_string(row.signal) + " in " + kStateNames[state - 1]);
            const std::string cell = row.cells[state - 1];
            // These are the expectations for an empty cell; a filled cell overrides both.
            int32_t next = state;
            std::string job = kDefaultJobs[state - 1];
            if (!cell.empty()) {
                // The next state is one digit, so only the first character is converted and the
                // job starts after the space at index 1.
                next = std::stoi(cell.substr(0, 1));
                job = cell.substr(2);
            }

            // Created before the log and the controller so that it records all of their lines; the
            // lines are read only after the controller's block has closed.
            TraceCapture trace("LogTrace");
            LogTrace log("", 0);
            CControlSetup setup;
            setup.launchProcesses = false;
            setup.pauseAfterStart = false;
            setup.db = &db;
            setup.messages = &messages;
            {
                // The state argument makes the controller start in the state under test instead of
                // its usual first state.
                CZORControl controller("ZORControl", state, &log, 0x0F, setup);
                CZORControl::SignalSlot slot(
                    new CPELSignal(row.signal, CFsmPayload::Copy(PayloadFor(row.signal))));
                controller.Dispatch(slot);
                // Read while the controller still exists, directly after the single dispatch.
                EXPECT_EQ(controller.CurrentState(), next);
            }
            const Observed seen = Parse(trace.Lines());
            // A filled cell must show as "St:" and an empty one as "ASt:", so a default that
            // happens to give the same state and job as the cell still fails here.
            EXPECT_EQ(seen.matched, !cell.empty());
            // The trace prints state names in 15 columns.
            EXPECT_EQ(seen.from, std::string(kStateNames[state - 1]).substr(0, 15));
            EXPECT_EQ(seen.to, std::string(kStateNames[next - 1]).substr(0, 15));
            if (Silent(job)) {
                // Passes either when no job line follows the transition or when the first one is
                // something other than a job name.
                EXPECT_TRUE(seen.jobs.empty() || seen.jobs[0].rfind("Job", 0) != 0) << seen.jobs[0];
            } else {
                ASSERT_FALSE(seen.jobs.empty());
                // Only the first job line after the transition is compared, so any jobs logged
                // after it do not count.
                EXPECT_EQ(seen.jobs[0], job);
            }
        }
    }
}

// Checks the controller's own state list against the test's names: seven states in order, each
// with its default and its row count.
TEST(ControlTable, StatesHaveTheirRowCountsAndDefaults) {
    // Row counts in kStateNames order, checked against the controller's table itself and not
    // against the rows listed in kMatrix.
    const int32_t counts[] = {52, 53, 53, 65, 48, 6, 2};
    ASSERT_EQ(CZORControl::kStateList.count, 7);
    for (int32_t s = 0; s < 7; ++s) {
        const auto& state = CZORControl::kStateList.states[s];
        EXPECT_STREQ(state.name, kStateNames[s]);
        // States are numbered from 1, so a defaultNext of s + 1 means a state with no row stays
        // where it is, as the first test expects.
        EXPECT_EQ(state.defaultNext, s + 1);
        EXPECT_EQ(state.rows.count, counts[s]) << state.name;
    }
}

}  // namespace
