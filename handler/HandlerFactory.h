#pragma once
// The controller's way to make a sounder handler: constructed in
// "ZPEL_IDLE" with the controller's trace sink and debug mask, given the
// process-wide I/O context and started, so that its InitJob runs on the
// calling thread.

#include <FsmBase.h>
#include <SourceFilter.h>

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>

class LogTrace;

// `rules`: where the handler's own port binds and whom it hears.
std::unique_ptr<CFsmBase> MakeSounderHandler(const std::string& name, LogTrace* trace,
                                             uint8_t debugMask,
                                             std::shared_ptr<boost::asio::io_context> io,
                                             const ua::sockudp::listen_rules& rules = {});
