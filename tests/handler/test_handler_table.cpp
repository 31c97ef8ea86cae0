// The handler's table, row by row and default by default, read from the
// transition trace; and the edge cases of saved signals with the machine
// running on its own threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "HandlerParsers.h"
#include "HandlerTestSupport.h"

namespace {

using namespace handler_test;
using H = CZORHandl;

// Indexed directly by a state value, so each state's value must equal its position here; slot 0 is
// empty and is never printed by the loops below, which run from ZPEL_IDLE to CLOSEDOWN.
const char* const kStateNames[] = {
    "", "ZPEL_IDLE", "ZPEL_DBINIT", "ZPEL_START_HANDL", "ZPEL_ACTIVE", "CLOSEDOWN"};

// Rebuilds the first trace line that one dispatch writes. A matched row prints "St: " and an
// unmatched one prints "ASt:". The handler name is cut to 12 characters, so "ZORH_1302_221" prints
// as "ZORH_1302_22". Both state names are padded or cut to 15 characters.
std::string DispatchLine(bool matched, int32_t from, int32_t to) {
    // The widest line is 59 characters (2 newlines, "*F: ", 12, a space, 4, a space, 15, " --> ",
    // 15), so 200 leaves room to spare.
    char line[200];
    std::snprintf(line, sizeof line, "\n\n*F: %-12.12s %s %-15.15s --> %-15.15s", "ZORH_1302_221",
                  matched ? "St: " : "ASt:", kStateNames[from], kStateNames[to]);
    return line;
}

// One expected table entry: in `state`, signal number `signal` moves the handler to `next` and
// runs exactly the job `job`.
struct Row {
    int32_t state;
    int32_t signal;
    int32_t next;
    const char* job;
};

// The table as the handler must have it.
const Row kRows[] = {
    {H::ZPEL_IDLE, 54008, H::ZPEL_DBINIT, "JobGetProcInfo"},

    {H::ZPEL_DBINIT, 52002, H::ZPEL_START_HANDL, "JobStartHandl"},
    {H::ZPEL_DBINIT, 50018, H::CLOSEDOWN, "JobTerminate"},
    {H::ZPEL_DBINIT, 50019, H::CLOSEDOWN, "JobTerminate"},
    {H::ZPEL_DBINIT, 54005, H::CLOSEDOWN, "JobTerminate"},
    {H::ZPEL_DBINIT, 50081, H::ZPEL_DBINIT, "Save"},
    {H::ZPEL_DBINIT, 50085, H::ZPEL_DBINIT, "Save"},
    {H::ZPEL_DBINIT, 50471, H::ZPEL_DBINIT, "Save"},
    {H::ZPEL_DBINIT, 50473, H::ZPEL_DBINIT, "Save"},
    {H::ZPEL_DBINIT, 50474, H::ZPEL_DBINIT, "Save"},
    {H::ZPEL_DBINIT, 50475, H::ZPEL_DBINIT, "Save"},

    {H::ZPEL_START_HANDL, 54010, H::ZPEL_ACTIVE, "JobStartProcess"},
    {H::ZPEL_START_HANDL, 50005, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50018, H::CLOSEDOWN, "JobTerminate"},
    {H::ZPEL_START_HANDL, 50019, H::CLOSEDOWN, "JobTerminate"},
    {H::ZPEL_START_HANDL, 50020, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50021, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50022, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50039, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 54005, H::CLOSEDOWN, "JobTerminate"},
    {H::ZPEL_START_HANDL, 59100, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 58011, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 58012, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50060, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50061, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50062, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50762, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50081, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50087, H::ZPEL_START_HANDL, "JobPortClosed"},
    {H::ZPEL_START_HANDL, 51120, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50355, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 87, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50471, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50473, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50474, H::ZPEL_START_HANDL, "Save"},
    {H::ZPEL_START_HANDL, 50475, H::ZPEL_START_HANDL, "Save"},

    {H::ZPEL_ACTIVE, 50005, H::ZPEL_ACTIVE, "JobChgSurvey"},
    {H::ZPEL_ACTIVE, 50018, H::CLOSEDOWN, "JobTerminate"},
    {H::ZPEL_ACTIVE, 50019, H::CLOSEDOWN, "JobTerminate"},
    {H::ZPEL_ACTIVE, 50020, H::ZPEL_ACTIVE, "JobPrepLogNewFmt"},
    {H::ZPEL_ACTIVE, 50021, H::ZPEL_ACTIVE, "JobPrepStopNewFmt"},
    {H::ZPEL_ACTIVE, 50022, H::ZPEL_ACTIVE, "JobStopPingNewFmt"},
    {H::ZPEL_ACTIVE, 50031, H::ZPEL_ACTIVE, "JobRelayZORControl"},
    {H::ZPEL_ACTIVE, 50039, H::ZPEL_ACTIVE, "JobRelayZORControl"},
    {H::ZPEL_ACTIVE, 54005, H::CLOSEDOWN, "JobTerminate"},
    {H::ZPEL_ACTIVE, 59100, H::ZPEL_ACTIVE, "JobRelayXDRZ"},
    {H::ZPEL_ACTIVE, 58011, H::ZPEL_ACTIVE, "JobRelayXDRZ"},
    {H::ZPEL_ACTIVE, 58012, H::ZPEL_ACTIVE, "JobRelayXDRZ"},
    {H::ZPEL_ACTIVE, 50060, H::ZPEL_ACTIVE, "JobRelayDRZ"},
    {H::ZPEL_ACTIVE, 50061, H::ZPEL_ACTIVE, "JobRelayDRZ"},
    {H::ZPEL_ACTIVE, 50062, H::ZPEL_ACTIVE, "JobRelayDRZ"},
    {H::ZPEL_ACTIVE, 50762, H::ZPEL_ACTIVE, "JobRelayDRZ"},
    {H::ZPEL_ACTIVE, 50081, H::ZPEL_ACTIVE, "JobRelayDRZ"},
    {H::ZPEL_ACTIVE, 50087, H::ZPEL_ACTIVE, "JobPortClosed"},
    {H::ZPEL_ACTIVE, 51120, H::ZPEL_ACTIVE, "JobRelayDRZ"},
    {H::ZPEL_ACTIVE, 87, H::ZPEL_ACTIVE, "JobRelayDRZ"},
    {H::ZPEL_ACTIVE, 50471, H::ZPEL_ACTIVE, "JobRelayDRZXDRZ"},
    {H::ZPEL_ACTIVE, 50473, H::ZPEL_ACTIVE, "JobRelayDRZ"},
    {H::ZPEL_ACTIVE, 50474, H::ZPEL_ACTIVE, "JobRelayDRZ"},
    {H::ZPEL_ACTIVE, 50475, H::ZPEL_ACTIVE, "JobRelayDRZ"},
};

// Dispatches one signal to a fresh handler in `state` on this thread and
// returns the trace lines of that dispatch alone.
std::vector<std::string> DispatchOnce(HandlerEnvironment& env, int32_t state, int32_t signal) {
    // A new handler for every dispatch, so no state or saved signal carries over from an earlier
    // row. Both trace flags are set because the checks need the transition line and the job lines.
    auto handler = env.MakeHandler("ZORH_1302_221", FSM_TRACE_TRANS | FSM_TRACE_JOB, state);
    // Cleared after construction, so lines[0] is the dispatch's own transition line and not
    // something written while the handler was built.
    env.Capture().Clear();
    // Every row gets the same sentence text; only the signal number chooses the row.
    CPELSignalPtr slot = HandlerEnvironment::Sentence(signal, "$ZQPEL,0,x:1,0\n\r");
    // StartFsm is never called here, so the capture can be read as soon as Dispatch returns,
    // without polling.
    handler->Dispatch(slot);
    return env.Capture().Lines();
}

TEST(HandlerTable, EveryRow) {
    HandlerEnvironment env;
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(kStateNames[row.state]) + " " + std::to_string(row.signal));
        const std::vector<std::string> lines = DispatchOnce(env, row.state, row.signal);
        // This ASSERT leaves the whole test, not just this row, because lines[0] below would be
        // out of range.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], DispatchLine(true, row.state, row.next));
        // Comparing with a one-element vector also fails a row that runs a second job.
        EXPECT_EQ(JobLines(lines), std::vector<std::string>{row.job});
    }
}

TEST(HandlerTable, EveryDefault) {
    HandlerEnvironment env;
    // Per state, every number of the table that has no row there, and a few
    // that no state lists (an unmapped datagram among them).
    std::vector<int32_t> numbers = {59999, handler_parse::kNotASentence, 1, 60000};
    // A number that appears in several rows is pushed once per row, so the same state and number
    // pair can be dispatched more than once; each run expects the same result.
    for (const Row& row : kRows) numbers.push_back(row.signal);
    // The loop needs the state values to be contiguous from ZPEL_IDLE to CLOSEDOWN. CLOSEDOWN has
    // no rows, so every number takes its default there.
    for (int32_t state = H::ZPEL_IDLE; state <= H::CLOSEDOWN; ++state) {
        for (int32_t number : numbers) {
            bool listed = false;
            for (const Row& row : kRows)
                listed = listed || (row.state == state && row.signal == number);
            if (listed) continue;
            SCOPED_TRACE(std::string(kStateNames[state]) + " " + std::to_string(number));
            const std::vector<std::string> lines = DispatchOnce(env, state, number);
            ASSERT_FALSE(lines.empty());
            // An unmatched signal prints "ASt:" and leaves the state where it was.
            EXPECT_EQ(lines[0], DispatchLine(false, state, state));
            // The default job differs only for ZPEL_IDLE, which gives JobError; every other state
            // gives JobDisregardSig.
            EXPECT_EQ(JobLines(lines), std::vector<std::string>{
                                           state == H::ZPEL_IDLE ? "JobError" : "JobDisregardSig"});
        }
    }
}

// A running handler whose jobs are seen in the trace.
class RunningHandler : public ::testing::Test {
  protected:
    // After StartFsm the machine runs on its own threads, so PutSignal only queues a signal and
    // the jobs appear in the trace later; reads must go through Jobs.
    void Start(int32_t state) {
        handler = env.MakeHandler("ZORH_1302_221", FSM_TRACE_TRANS | FSM_TRACE_JOB, state);
        handler->StartFsm(0);
    }
    // Waits (at most 10 s) until the trace holds `count` job lines, and
    // returns them all.
    std::vector<std::string> Jobs(size_t count) {
        // steady_clock keeps the 10 s limit unaffected by changes to the wall clock.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::string> jobs = JobLines(env.Capture().Lines());
        // Polls every 5 ms. On time-out it returns whatever has arrived, so a missing job shows up
        // as a failed comparison rather than a hang.
        while (jobs.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            jobs = JobLines(env.Capture().Lines());
        }
        return jobs;
    }
    // The wait ends at expected.size() jobs, but the whole captured list is compared, so an extra
    // job already in the trace also fails the check.
    void ExpectJobs(const std::vector<std::string>& expected) {
        EXPECT_EQ(Jobs(expected.size()), expected);
    }

    // Members are destroyed in reverse order, so the handler goes before the controller and env it
    // may still use.
    HandlerEnvironment env;
    CFakeController controller;
    std::unique_ptr<CZORHandl> handler;
};

// 50020 and 50355 are saved in ZPEL_START_HANDL. After JobStartProcess they are replayed in
// ZPEL_ACTIVE: 50020 runs JobPrepLogNewFmt, and 50355, which has no ZPEL_ACTIVE row, is
// disregarded.
TEST_F(RunningHandler, ALogRequestWaitingForTheStartRunsOnceActive) {
    Start(H::ZPEL_START_HANDL);
    handler->PutSignal(HandlerEnvironment::Sentence(50020, "$ZQPEL,20,1302_221:12,0\n\r"));
    handler->PutSignal(HandlerEnvironment::Sentence(50355, "$ZQPEL,355,1302_221\n\r"));
    handler->PutSignal(std::make_unique<CPELSignal>(vocab::START_COMPL));
    ExpectJobs((std::vector<std::string>{"InitJob", "Save", "Save", "JobStartProcess",
                                         "JobPrepLogNewFmt", "JobDisregardSig"}));
}

// 50085 is saved in ZPEL_DBINIT, while 50020, which has no row there, is disregarded at once.
// After JobStartHandl the saved 50085 finds no ZPEL_START_HANDL row, which gives the last
// JobDisregardSig.
TEST_F(RunningHandler, SentenceEightyFiveSavedInDbInitIsDisregardedAfterwards) {
    Start(H::ZPEL_DBINIT);
    handler->PutSignal(HandlerEnvironment::Sentence(50085, "$ZQPEL,85,1302_221\n\r"));
    handler->PutSignal(HandlerEnvironment::Sentence(50020, "$ZQPEL,20,1302_221:12,0\n\r"));
    handler->PutSignal(std::make_unique<CPELSignal>(vocab::DB_READ_COMPL));
    ExpectJobs((std::vector<std::string>{"InitJob", "Save", "JobDisregardSig", "JobStartHandl",
                                         "JobDisregardSig"}));
}

TEST_F(RunningHandler, TerminationReachesTheControllerOnce) {
    Start(H::ZPEL_IDLE);
    handler->PutSignal(HandlerEnvironment::InitParam(&controller, 7, 7));  // no rows for 7_7
    // Waiting here ensures 50018 and 50019 arrive after the move to CLOSEDOWN, where both are
    // disregarded rather than terminating a second time.
    ASSERT_TRUE(controller.WaitFor(vocab::TERMINATED));
    handler->PutSignal(HandlerEnvironment::Sentence(50018, "$ZQPEL,18,7_7\n\r"));
    handler->PutSignal(HandlerEnvironment::Sentence(50019, "$ZQPEL,19,7_7\n\r"));
    ExpectJobs({"InitJob", "JobGetProcInfo", "JobTerminate", "JobDisregardSig", "JobDisregardSig"});
    EXPECT_EQ(controller.CountOf(vocab::TERMINATED), 1u);
    // Every TERMINATED post must name this handler as its sender.
    for (const auto& p : controller.Posted()) {
        if (p.number == vocab::TERMINATED) {
            EXPECT_EQ(p.sender, handler.get());
        }
    }
    EXPECT_TRUE(controller.AllAtBack());
}

TEST_F(RunningHandler, IdleTakesOnlyInitParam) {
    Start(H::ZPEL_IDLE);
    handler->PutSignal(HandlerEnvironment::Sentence(50020, "$ZQPEL,20,1302_221:12,0\n\r"));
    handler->PutSignal(std::make_unique<CPELSignal>(vocab::DB_READ_COMPL));
    ExpectJobs((std::vector<std::string>{"InitJob", "JobError", "JobError"}));
    // The pattern has two spaces after "St:", which appear only in a matched line. An unmatched
    // line reads "ASt: ZPEL_IDLE" with one space and does not match, so npos means no row ever
    // matched in ZPEL_IDLE.
    EXPECT_EQ(env.Capture().Text().find("St:  ZPEL_IDLE       -->"), std::string::npos);
}

}  // namespace
