#pragma once
// The controller: the one top-level machine of ZOR. It owns the command
// port, the auxiliary processes, the grid-server client and the registry of
// sounder handlers; it relays sentences to handlers, auxiliary processes and
// the GUI, and drives the shutdown.
//
// Threads: constructed, started (InitJob) and destroyed on the main thread;
// every job runs on the machine's worker thread. The registry is touched by
// the worker thread only.

#include <ApplFsm.h>
#include <ControlSentences.h>
#include <FsmSignal.h>
#include <SourceFilter.h>
#include <SuiteVocabulary.h>

#include <QObject>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class CAuxProcesses;
enum class RestartableBridge;
class CCommandIntake;
class CDBoperations;
class CGridServerClient;
class CMessages;
class LogTrace;
namespace ua::sockudp {
class receiver;
class io_thread;
class sender;
}  // namespace ua::sockudp

// Makes one sounder handler: constructs it in its first state with this
// name, trace sink and debug mask, hands it the I/O context and starts it
// (StartFsm with priority 0, so its InitJob runs on the calling thread).
// Null when no handler could be made.
using HandlerFactory = std::function<std::unique_ptr<CFsmBase>(
    const std::string& name, LogTrace* trace, uint8_t debugMask,
    std::shared_ptr<boost::asio::io_context> io)>;

// How a controller is set up beyond its name, state, trace and mask.
struct CControlSetup {
    // Makes the handlers of a start list; empty: the sounders are entered
    // into the registry without a handler.
    HandlerFactory handlerFactory;
    // Port of the command receiver; 0 binds an ephemeral one.
    uint16_t commandPort = 4001;
    // Where the command port binds and whom it hears (zor.ini, group
    // Network). The controller's trace reports the filter's refusals, and
    // the destructor their totals.
    ua::sockudp::listen_rules listen;
    // Start-up launches the auxiliary processes and the grid server, and
    // greets the auxiliary processes; false keeps start-up to the command
    // port, the addresses and the I/O thread.
    bool launchProcesses = true;
    // The relays give a process they have just started its pause before
    // the first sentence; false skips the pause.
    bool pauseAfterStart = true;
    // The end of the process, decided by the process entry: runs last in
    // the destructor, once the processes started have been waited for, and
    // does not return. Empty: the destructor returns as any other.
    std::function<void()> endProcess;
    // Database object and message catalogue of the controller's thread;
    // null: the process-wide ones.
    CDBoperations* db = nullptr;
    CMessages* messages = nullptr;
};

class CZORControl : public QObject, public CApplFsm<CZORControl, CPELSignal> {
    Q_OBJECT

  public:
    enum StateNumber {
        START_HANDL = 1,
        WAIT_HANDL_COMPL,
        SUPERVISE,
        WAIT_TIDESTART,
        WAIT_SSVSTART,
        STATE_TERMINATE,
        DBERROR,
    };

    // Timings.
    static constexpr int32_t kBridgeStartTimeoutMs = 15000;
    static constexpr int32_t kBridgeTermExpiryMs = 3000;
    static constexpr int32_t kTermExpiryMs = 10000;
    static constexpr std::chrono::seconds kProcessWait{20};
    static constexpr std::chrono::seconds kGridReplyWait{2};

    // Sounder types for which a handler is made.
    static bool MakesHandler(uint16_t type);

    CZORControl(const char* name, int32_t initialState, LogTrace* trace, uint8_t debugMask,
                CControlSetup setup = {});
    // Stops the receiver, the I/O thread and the machine, waits for the
    // processes started, and then hands over to setup.endProcess when set.
    ~CZORControl() override;

    void InitJob() override;

    // From now on the destructor ends with `end` (see CControlSetup).
    void SetEndProcess(std::function<void()> end) { m_setup.endProcess = std::move(end); }

    // False when start-up could not bind the command port or start the I/O
    // thread (the reason went to stderr and the trace).
    bool CommandPortOpen() const { return m_commandPortOpen; }
    // The bound command port (0 before start-up or when binding failed).
    uint16_t CommandPort() const;

    // The handler of a sounder, null when none (or no entry). Worker
    // thread, or while the machine does not run.
    CFsmBase* HandlerOf(CSounderKey key) const;

    // Finds the handler a sentence addresses in its third field; traces
    // and reports why when there is none.
    CFsmBase* FindHandler(const char* payload, int32_t length);

    CAuxProcesses& Aux() { return *m_aux; }

    // ---- the jobs of the table --------------------------------------------
    // The framework's Save as a member of this class: the table then holds
    // no pointer into a base class, whose call would need a this-adjustment
    // across the QObject base (which GCC's vptr sanitizer misreports).
    void Save(SignalSlot& slot) { CApplFsm::Save(slot); }
    void JobError(SignalSlot& slot);
    void JobDisregardSig(SignalSlot& slot);
    void JobDropSilent(SignalSlot& slot);

    void JobStartHandl(SignalSlot& slot);
    void JobInitHandl(SignalSlot& slot);
    void JobBeginSuperv(SignalSlot& slot);
    void JobHandlTerm(SignalSlot& slot);
    void JobTermAllHandl(SignalSlot& slot);

    void JobAliveResp(SignalSlot& slot);
    void JobPrepRestartTIDE(SignalSlot& slot);
    void JobPrepRestartKEEL(SignalSlot& slot);
    void JobRestartTide(SignalSlot& slot);
    void JobRestartKeel(SignalSlot& slot);
    void JobTideStartTimeout(SignalSlot& slot);
    void JobKeelStartTimeout(SignalSlot& slot);

    void JobRelayCommand(SignalSlot& slot);
    void JobRelayCommandAll(SignalSlot& slot);
    void JobRelayToGUI(SignalSlot& slot);
    void JobRelayATH(SignalSlot& slot);
    void JobRelayRTCMLogger(SignalSlot& slot);
    void JobRelaySRHLogger(SignalSlot& slot);
    void JobRelayIMULogger(SignalSlot& slot);
    void JobRelayVMBLogger(SignalSlot& slot);
    void JobRelaySPOLogger(SignalSlot& slot);
    void JobNewExternalSV(SignalSlot& slot);
    void JobHandleRemote(SignalSlot& slot);
    void JobUpdateSubscription(SignalSlot& slot);
    void JobRelayLogging(SignalSlot& slot);

    void JobPrepTerminate(SignalSlot& slot);
    void JobHandlerTermResp(SignalSlot& slot);
    void JobTerminate(SignalSlot& slot);

    static const State s_states[];
    static const StateList kStateList;

  signals:
    void terminate();

  public slots:
    // A name of the design kept as its entry point: the grid server's
    // continued start (after its restart delay) runs in
    // CGridServerClient::StartTesseraCont, which this forwards to.
    void StartTesseraCont();

  private:
    struct ProcessRelay;

    static const Row s_startHandlRows[];
    static const Row s_waitHandlComplRows[];
    static const Row s_superviseRows[];
    static const Row s_waitTidestartRows[];
    static const Row s_waitSsvstartRows[];
    static const Row s_stateTerminateRows[];
    static const Row s_dbErrorRows[];

    bool OpenCommandPort();
    void RelayToHandler(SignalSlot& slot, long long type, long long serial);
    void RelayToProcess(SignalSlot& slot, const ProcessRelay& relay);
    // Hands a copy of the signal to every handler `accept` lets through.
    void CopyToHandlers(const CPELSignal& signal, const std::function<bool(CSounderKey)>& accept);
    // Removes the handler that sent `signal` from the registry and hands it
    // over; null when the sender is not a registered handler.
    std::unique_ptr<CFsmBase> TakeHandler(const CPELSignal& signal);
    // At the end, handlers are deleted side by side, each on a thread of its
    // own: a deletion waits for the handler's distribution programs to end,
    // and one whose program never quits must not keep the others' from
    // their turn. WaitForRetiredHandlers waits for every deletion begun.
    void RetireHandler(std::unique_ptr<CFsmBase> handler);
    void WaitForRetiredHandlers();
    // Entries with a handler and entries without one alike.
    size_t RegistryEntries() const;
    void PrepRestart(RestartableBridge bridge, SignalSlot& slot);
    void RestartStep(RestartableBridge bridge, SignalSlot& slot);
    void SendText(std::string_view text, const std::string& address);
    void TraceLine(const std::string& text);
    void TraceJobLine(const std::string& text);

    CControlSetup m_setup;
    uint8_t m_debugMask;
    std::shared_ptr<boost::asio::io_context> m_io;
    // Every datagram the controller sends goes out through this socket.
    std::shared_ptr<ua::sockudp::sender> m_sender;
    std::unique_ptr<CCommandIntake> m_intake;
    std::unique_ptr<ua::sockudp::receiver> m_receiver;
    std::unique_ptr<ua::sockudp::io_thread> m_ioThread;
    CDBoperations* m_db;
    CMessages* m_messages;
    std::unique_ptr<CAuxProcesses> m_aux;
    std::unique_ptr<CGridServerClient> m_grid;
    // The registry: sounder key to its handler (or none), and handler to
    // its key.
    std::map<CSounderKey, std::unique_ptr<CFsmBase>> m_byKey;
    std::map<const CFsmBase*, CSounderKey> m_byHandler;
    // Deletions of handlers under way at the end (worker thread only).
    std::vector<std::thread> m_retiring;
    bool m_commandPortOpen = false;
};
