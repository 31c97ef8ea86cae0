#pragma once
// A signal's payload on the wire: the framework's side of the UDP sender,
// for the relays that pass a received sentence on as it came.

#include <Sender.h>

#include <string>

#include "FsmSignal.h"

// Sends the payload of `signal` (exactly payload-length bytes) to `address`
// through `via`. Nothing happens for a null signal or one without payload.
// The caller keeps the signal. Never throws: every failure is written to
// stderr and nothing is sent (see ua::sockudp::send_text).
void SendPayload(const CPELSignal* signal, const std::string& address,
                 ua::sockudp::sender* via) noexcept;
void SendPayload(const CPELSignal& signal, const std::string& address,
                 ua::sockudp::sender* via) noexcept;
