#pragma once
// What the handler tests share: a suite database and a survey-settings
// folder of their own, the trace log captured, the process-wide I/O thread,
// a stand-in controller that records what the handler sends it, and UDP
// sinks on the distribution processes' ports.

#include <Environment.h>
#include <IoThread.h>
#include <LogTrace.h>
#include <Paths.h>
#include <SuiteVocabulary.h>
#include <SurveyData.h>
#include <SuspendMode.h>
#include <TraceCapture.h>

#include <QDir>
#include <QSettings>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SuiteDb.h"
#include "ZORHandl.h"

namespace handler_test {

// Stands for the controller: keeps every signal the handler posts to it.
class CFakeController : public CFsmBase {
  public:
    struct Entry {
        int32_t number;
        CFsmBase* sender;
        std::string payload;
        const CPELSignal* address;
    };
    void PutSignal(CPELSignalPtr signal, bool atBack = true) override {
        if (!signal) return;
        std::lock_guard<std::mutex> guard(m_mutex);
        m_posted.push_back({signal->GetSignalNo(), signal->sender,
                            std::string(signal->payload.view()), signal.get()});
        m_backs.push_back(atBack);
        m_kept.push_back(std::move(signal));
        m_cv.notify_all();
    }
    std::vector<Entry> Posted() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_posted;
    }
    // Waits until a signal with the number has arrived `count` times.
    bool WaitFor(int32_t number, size_t count = 1, int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return Count(number) >= count; });
    }
    size_t CountOf(int32_t number) {
        std::lock_guard<std::mutex> guard(m_mutex);
        return Count(number);
    }
    bool AllAtBack() {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (bool b : m_backs)
            if (!b) return false;
        return true;
    }

  private:
    size_t Count(int32_t number) const {
        size_t n = 0;
        for (const auto& p : m_posted) n += p.number == number ? 1 : 0;
        return n;
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Entry> m_posted;
    std::vector<bool> m_backs;
    std::vector<CPELSignalPtr> m_kept;
};

// A UDP socket bound to 127.0.0.1:port, read on the test's own thread
// through an I/O context of its own.
class UdpSink {
  public:
    explicit UdpSink(uint16_t port) : m_socket(m_context) {
        boost::system::error_code error;
        m_socket.open(boost::asio::ip::udp::v4(), error);
        if (!error) m_socket.bind({boost::asio::ip::address_v4::loopback(), port}, error);
        m_bound = !error;
    }
    UdpSink(const UdpSink&) = delete;
    UdpSink& operator=(const UdpSink&) = delete;
    bool Bound() const { return m_bound; }

    // The next datagram, waiting at most `ms`.
    std::optional<std::string> Next(int ms = 10000) {
        if (!m_bound) return std::nullopt;
        std::optional<std::string> got;
        m_socket.async_receive(boost::asio::buffer(m_buffer),
                               [&](const boost::system::error_code& error, std::size_t n) {
                                   if (!error) got = std::string(m_buffer.data(), n);
                               });
        m_context.restart();
        m_context.run_for(std::chrono::milliseconds(ms));
        if (!m_context.stopped()) {
            // The limit passed with the receive still waiting: end it here,
            // so that it never writes into a later call's result.
            m_socket.cancel();
            m_context.restart();
            m_context.run();
        }
        return got;
    }
    // Whether nothing arrives within `ms`.
    bool Quiet(int ms = 300) { return !Next(ms).has_value(); }

  private:
    boost::asio::io_context m_context;
    boost::asio::ip::udp::socket m_socket;
    std::array<char, 70000> m_buffer{};
    bool m_bound = false;
};

// Sends one datagram to 127.0.0.1:port.
inline void SendTo(uint16_t port, const std::string& bytes) {
    boost::asio::io_context context;
    boost::asio::ip::udp::socket socket(context);
    boost::system::error_code error;
    socket.open(boost::asio::ip::udp::v4(), error);
    if (error) return;
    socket.send_to(boost::asio::buffer(bytes), {boost::asio::ip::address_v4::loopback(), port}, 0,
                   error);
}

// The suite database (demo rows), a private data folder with the survey
// settings, the trace captured, the I/O thread running.
class HandlerEnvironment {
  public:
    explicit HandlerEnvironment(int suspendMode = platform::kSuspendBoth)
        : m_suite(zortest::SuiteDb::Options{true}),
          m_programData("ProgramData", m_suite.Folder() + "ProgramData"),
          m_context(std::make_shared<boost::asio::io_context>()),
          m_io(m_context) {
        QDir().mkpath(QString::fromStdString(platform::DataFolder()));
        CSurveyData::resetSavedInProcess();
        platform::SetSuspendMode(suspendMode);
        m_io.start();
    }
    ~HandlerEnvironment() {
        m_io.stop();
        platform::SetSuspendMode(platform::kSuspendNone);
    }

    // Writes Common and group keys of SurveyInfo.ini.
    void WriteSettings(const std::vector<std::pair<std::string, std::string>>& values) {
        QSettings settings(QString::fromStdString(CSurveyData::settingsFilePath()),
                           QSettings::IniFormat);
        for (const auto& [key, value] : values)
            settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
        settings.sync();
    }

    // The handler's setup with a start delay of `startDelayMs`: where the
    // test's own sockets stand in for DRZ and XDRZ (bound before the
    // handler starts) nothing needs the 4 s; where real programs start, the
    // delay still gives them the time to bind their ports.
    static CHandlerSetup Setup(int32_t startDelayMs) {
        CHandlerSetup setup;
        setup.startDelayMs = startDelayMs;
        return setup;
    }
    static constexpr int32_t kQuickStartMs = 100;

    // A handler as the controller makes one.
    std::unique_ptr<CZORHandl> MakeHandler(const std::string& name, uint8_t mask = 31,
                                           int32_t state = CZORHandl::ZPEL_IDLE,
                                           CHandlerSetup setup = {}) {
        auto handler = std::make_unique<CZORHandl>(name, state, &m_trace, mask, setup);
        handler->SetIoContext(m_context);
        return handler;
    }

    // INIT_PARAM as the controller sends it.
    static CPELSignalPtr InitParam(CFsmBase* controller, uint16_t type, uint16_t serial) {
        auto s = std::make_unique<CPELSignal>(vocab::INIT_PARAM, controller);
        vocab::PackSounderKey(*s, CSounderKey{type, serial});
        return s;
    }
    static CPELSignalPtr Sentence(int32_t number, const std::string& text,
                                  CFsmBase* sender = nullptr) {
        return std::make_unique<CPELSignal>(number, sender, CFsmPayload::Copy(text));
    }

    zortest::SuiteDb& Suite() { return m_suite; }
    TraceCapture& Capture() { return m_capture; }
    LogTrace& Trace() { return m_trace; }
    const std::shared_ptr<boost::asio::io_context>& Context() const { return m_context; }

  private:
    zortest::SuiteDb m_suite;
    platform::ScopedEnv m_programData;
    TraceCapture m_capture;
    LogTrace m_trace{"", 0};
    std::shared_ptr<boost::asio::io_context> m_context;
    ua::sockudp::io_thread m_io;
};

// The job lines of a trace, in order ("JobX" for "...Job: JobX").
inline std::vector<std::string> JobLines(const std::vector<std::string>& lines) {
    std::vector<std::string> jobs;
    for (const auto& line : lines) {
        const size_t at = line.find("Job: ");
        if (at != std::string::npos) jobs.push_back(line.substr(at + 5));
    }
    return jobs;
}

}  // namespace handler_test
