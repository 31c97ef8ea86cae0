// A real handler whose job never returns, under the real controller: the
// controller goes on relaying, sentence 24 still runs to its end, and the
// controller's deletion returns within the handler's stop limits, leaving
// the stuck handler allocated rather than freeing it under its own job.
// Sounder 1302/221 of the demo suite (DRZ 23242, XDRZ 23243), suspend mode
// 1: no process is started.
#include <DBoperations.h>
#include <Messages.h>
#include <ZORControl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ControlTestSupport.h"
#include "HandlerTestSupport.h"

namespace {

using namespace controltest;
using handler_test::HandlerEnvironment;
using handler_test::UdpSink;

// The handler's raw-data clock stands still until the test lets it go: a
// logging sentence then keeps the handler's worker in its job.
struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
};
Latch latch;

std::time_t StuckClock() {
    std::unique_lock<std::mutex> lock(latch.mutex);
    latch.entered = true;
    latch.cv.notify_all();
    latch.cv.wait(lock, [] { return latch.open; });
    return 0;
}

TEST(StuckHandler, TheControllerRelaysOnEndsAndIsDeletedWithinTheHandlersLimits) {
    HandlerEnvironment env;
    UdpSink drz{23242};
    UdpSink xdrz{23243};
    ASSERT_TRUE(drz.Bound() && xdrz.Bound());
    CDBoperations db{"stuck"};
    CMessages messages;
    messages.setDbOperations(&db);
    ASSERT_EQ(db.connectDatabase(zortest::SuiteDb::kDsn, zortest::SuiteDb::kUser,
                                 zortest::SuiteDb::kPassword, nullptr),
              0);
    messages.initCatalogue();

    CControlSetup setup;
    setup.commandPort = 0;
    setup.launchProcesses = false;
    setup.db = &db;
    setup.messages = &messages;
    CZORHandl* made = nullptr;  // kept allocated by the controller's end
    setup.handlerFactory = [&env, &made](const std::string& name, LogTrace*, uint8_t,
                                         std::shared_ptr<boost::asio::io_context> io) {
        auto handler = std::make_unique<CZORHandl>(name, CZORHandl::ZPEL_IDLE, &env.Trace(), 31);
        made = handler.get();
        handler->SetIoContext(std::move(io));
        handler->SetClock(&StuckClock);
        handler->SetStopLimits(1, 1);
        handler->StartFsm(0);
        return handler;
    };
    std::atomic<int> terminations{0};
    auto controller = std::make_unique<CZORControl>("ZORControl", CZORControl::SUPERVISE,
                                                    &env.Trace(), 0x1F, setup);
    QObject::connect(
        controller.get(), &CZORControl::terminate, controller.get(), [&] { ++terminations; },
        Qt::DirectConnection);
    ASSERT_EQ(controller->StartFsm(0), 0);
    const uint16_t port = controller->CommandPort();
    ASSERT_NE(port, 0);

    SendUdp("$ZQPEL,13,1302_221\n\r", port);
    // Active once both are greeted.
    ASSERT_EQ(drz.Next(), std::string("$ZQPEL,6,\n\r")) << env.Capture().Text();
    ASSERT_EQ(xdrz.Next(), std::string("$ZQPEL,6,\n\r"));
    SendUdp("$ZQPEL,20,1302_221:7,0\n\r", port);
    {
        std::unique_lock<std::mutex> lock(latch.mutex);
        ASSERT_TRUE(
            latch.cv.wait_for(lock, std::chrono::seconds(10), [] { return latch.entered; }));
    }

    // The controller is not held up by the handler's job.
    CInbox gui(4002);
    SendUdp("$ZQPEL,100,\n\r", port);
    EXPECT_EQ(gui.Next(), std::optional<std::string>("$ZQPEL,101,\n\r"));

    // The handler cannot answer 19: the end comes with TERM_EXPIRED.
    SendUdp("$ZQPEL,24,\n\r", port);
    ASSERT_TRUE(WaitUntil([&] { return terminations.load() == 1; }, 20000));

    const auto before = Clock::now();
    controller.reset();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(8));
    EXPECT_TRUE(env.Capture().WaitFor(
        "machine ZORH_1302221: a job still runs 2 s after the stop; the machine is left "
        "allocated"));
    // The handler was not freed: no destructor line, no quit sentence.
    EXPECT_EQ(env.Capture().Text().find("~CZORHandl"), std::string::npos);
    EXPECT_TRUE(xdrz.Quiet());

    // Let the job finish in the handler that was kept for it.
    {
        std::lock_guard<std::mutex> guard(latch.mutex);
        latch.open = true;
    }
    latch.cv.notify_all();
    EXPECT_TRUE(drz.Next().has_value());  // the path it was building
    // Its worker, stopped long ago, now ends; nothing is left running.
    ASSERT_NE(made, nullptr);
    made->JoinFsm();
}

}  // namespace
