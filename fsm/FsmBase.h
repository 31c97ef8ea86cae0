#pragma once
#include <memory>

#include "FsmSignal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// Anything that can receive signals: the state machines, and the message
// interface whose PutSignal drops them. A signal's sender field points here.
class CFsmBase {
  public:
    virtual ~CFsmBase() = default;
    // Takes the signal over. atBack: ordinary post (true) or urgent, ahead of
    // everything already queued (false). Callable from any thread.
    virtual void PutSignal(CPELSignalPtr signal, bool atBack = true) = 0;
    // Ends whatever threads work in this object, within a bounded time. True
    // when none is left, so the object may be freed; false when a job still
    // runs in it. Objects without threads of their own are always done.
    virtual bool StopAndJoin() { return true; }
};

// How an owner frees a machine it may have to give up on: the machine is
// deleted once its threads have ended, and otherwise left allocated for
// good, since a job that never returned still works in its members (the
// machine has written why). False in that case.
inline bool FreeMachine(std::unique_ptr<CFsmBase> machine) {
    if (!machine) return true;
    if (machine->StopAndJoin()) return true;
    CFsmBase* const abandoned = machine.release();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(abandoned);
#else
    (void)abandoned;
#endif
    return false;
}
