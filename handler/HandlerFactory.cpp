/*
 * Builds a sounder handler in ZPEL_IDLE, gives it the I/O context and listen rules, and then
 * starts its state machine.
 */
#include "HandlerFactory.h"

#include "ZORHandl.h"

std::unique_ptr<CFsmBase> MakeSounderHandler(const std::string& name, LogTrace* trace,
                                             uint8_t debugMask,
                                             std::shared_ptr<boost::asio::io_context> io,
                                             const ua::sockudp::listen_rules& rules) {
    auto handler = std::make_unique<CZORHandl>(name, CZORHandl::ZPEL_IDLE, trace, debugMask);
    handler->SetIoContext(std::move(io));
    handler->SetListenRules(rules);
    // A nonzero StartFsm result discards the handler, so the caller gets null.
    if (handler->StartFsm(0) != 0) return nullptr;
    return handler;
}
