/*
 * Sends a signal's payload text to a UDP address through the given sender; the reference overload
 * passes the signal's address to the pointer overload.
 */
#include "SendPayload.h"

void SendPayload(const CPELSignal* signal, const std::string& address,
                 ua::sockudp::sender* via) noexcept {
    if (signal == nullptr || signal->payload.empty()) return;
    ua::sockudp::send_text(via, signal->payload.view(), address);
}

void SendPayload(const CPELSignal& signal, const std::string& address,
                 ua::sockudp::sender* via) noexcept {
    SendPayload(&signal, address, via);
}
