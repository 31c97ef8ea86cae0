// zorctl: drives a running ZOR the way the operator's GUI does, by sending
// the suite's sentences to its command port, and shows what ZOR sends back
// and which processes it registered.
//
//   zorctl [--to HOST:PORT] COMMAND [ARGUMENTS] [OPTIONS]
//
// Exit status: 0 done; 1 the command could not be carried out (no answer,
// a port that cannot be bound, a failed send, an unreachable database);
// 2 the command line is wrong (unknown command or option, bad sounder key,
// bad counter, bad escape).
#include <Messages.h>
#include <PeerSupport.h>
#include <PortTable.h>
#include <Process.h>
#include <ProcessDatabase.h>
#include <SuiteVocabulary.h>

#include <QString>
#include <QtGlobal>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "UtcClock.h"
#include "ZorctlCheck.h"
#include "ZorctlMessages.h"
#include "ZorctlOdbc.h"
#include "ZorctlSentences.h"
#include "ZorctlStatus.h"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

// Parse and every Run function return one of these three values, and main hands it back as the
// process's exit status.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The longest payload one UDP datagram can carry.
constexpr size_t kMaxDatagram = 65507;

// A parsed command line.
struct Invocation {
    std::string command;
    std::vector<std::string> words;             // positional arguments
    std::map<std::string, std::string> values;  // options with a value
    std::set<std::string> flags;                // options without one
    // By default commands go to the loopback host on the port the port table names ZOR_CMD; --to
    // replaces both host and port.
    zorctl::Destination to{std::string(vocab::kLoopbackHost), PortOf("ZOR_CMD")};
};

// One entry of the command table: Parse checks the words and options against it, PrintHelp and
// PrintOverview print its texts, and main calls run.
struct Command {
    const char* name;
    const char* synopsis;  // arguments and options after the name
    const char* summary;   // one line for the command list
    const char* details;   // the rest of the command's help
    // Bounds on the number of positional words, checked by Parse only after every option has been
    // taken out.
    size_t minWords;
    size_t maxWords;
    std::vector<const char*> flags;   // options without a value
    std::vector<const char*> values;  // options taking one value
    std::function<int(const Invocation&)> run;
};

// Declared ahead because Find, PrintOverview and Parse use the table, which is defined below the
// Run functions it points at.
const std::vector<Command>& Commands();

// A linear search by exact name; nullptr when no entry matches, which Parse reports as an unknown
// command.
const Command* Find(const std::string& name) {
    for (const Command& c : Commands()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// Writes to stderr and points at the command's own help, or at the general help when no command
// was named; always returns kUsage.
int Usage(const std::string& command, const std::string& message) {
    std::cerr << "zorctl" << (command.empty() ? "" : " " + command) << ": " << message << "\n"
              << "Try 'zorctl " << (command.empty() ? "" : command + " ") << "--help'.\n";
    return kUsage;
}

// Reports a command that was valid but could not be carried out, and always returns kFailed.
int Failure(const std::string& command, const std::string& message) {
    std::cerr << "zorctl " << command << ": " << message << "\n";
    return kFailed;
}

void PrintHelp(const Command& c) {
    // An empty synopsis drops its separating blank, and empty details drop the blank line before
    // them.
    std::cout << "Usage: zorctl [--to HOST:PORT] " << c.name << (*c.synopsis ? " " : "")
              << c.synopsis << "\n\n"
              << c.summary << "\n"
              << (*c.details ? "\n" : "") << c.details;
}

void PrintOverview(std::ostream& out) {
    out << "Usage: zorctl [--to HOST:PORT] COMMAND [ARGUMENTS] [OPTIONS]\n"
           "\n"
           "Sends the suite's command sentences to ZOR (127.0.0.1:4001 unless --to says\n"
           "otherwise), shows what ZOR sends to the GUI's port and which processes it\n"
           "registered.\n"
           "\n"
           "Commands:\n";
    for (const Command& c : Commands()) {
        std::string head = std::string("  ") + c.name;
        // Names are padded to column 22; a name that long or longer still gets one space before
        // its summary.
        head += std::string(head.size() < 22 ? 22 - head.size() : 1, ' ');
        out << head << c.summary << "\n";
    }
    out << "\n"
           "A sounder KEY is TYPE_SERIAL, both decimal 0..65535 (1302_221).\n"
           "'zorctl COMMAND --help' describes one command.\n"
           "\n"
           "Exit status: 0 done, 1 not done (no answer, port taken, send failed,\n"
           "database unreachable), 2 wrong command line.\n";
}

// ---- UDP --------------------------------------------------------------

std::optional<udp::endpoint> Resolve(asio::io_context& context,
                                     const zorctl::Destination& destination, std::string& error) {
    // Resolution asks for IPv4 only, matching the v4 sockets opened below; only the first result
    // is used.
    boost::system::error_code code;
    udp::resolver resolver(context);
    const auto results =
        resolver.resolve(udp::v4(), destination.host, std::to_string(destination.port), code);
    if (code || results.empty()) {
        error = "cannot resolve " + destination.host + ": " + code.message();
        return std::nullopt;
    }
    return results.begin()->endpoint();
}

// Sends the bytes as one datagram from the given socket, so an answer can come back to that
// socket's port.
bool SendFrom(udp::socket& socket, const udp::endpoint& to, const std::string& bytes,
              std::string& error) {
    boost::system::error_code code;
    const size_t sent = socket.send_to(asio::buffer(bytes), to, 0, code);
    // A short send also counts as failure; the reason reads "datagram cut" when no error code was
    // set.
    if (code || sent != bytes.size()) {
        error = "sending to " + to.address().to_string() + ":" + std::to_string(to.port()) +
                " failed: " + (code ? code.message() : "datagram cut");
        return false;
    }
    return true;
}

// Sends one datagram from a socket of its own.
int SendDatagram(const Invocation& inv, const std::string& bytes) {
    // Each send gets its own context and an unbound socket, so the system picks the source port.
    asio::io_context context;
    std::string error;
    const auto to = Resolve(context, inv.to, error);
    if (!to) return Failure(inv.command, error);
    udp::socket socket(context);
    boost::system::error_code code;
    socket.open(udp::v4(), code);
    if (code) return Failure(inv.command, "cannot open a UDP socket: " + code.message());
    if (!SendFrom(socket, *to, bytes, error)) return Failure(inv.command, error);
    return kOk;
}

// Binds 127.0.0.1:port; an empty optional with the reason when it is taken.
std::optional<udp::socket> BindLoopback(asio::io_context& context, uint16_t port,
                                        std::string& error) {
    udp::socket socket(context);
    boost::system::error_code code;
    socket.open(udp::v4(), code);
    // The bind runs only when the open succeeded; either error lands in the same code and gives
    // one message.
    if (!code) socket.bind(udp::endpoint(asio::ip::address_v4::loopback(), port), code);
    if (code) {
        error = "cannot bind 127.0.0.1:" + std::to_string(port) + ": " + code.message();
        if (port == kGuiPort)
            error += " (the GUI's port: is the GUI or another 'zorctl watch' running?)";
        return std::nullopt;
    }
    return socket;
}

// Runs the receive loop on `socket` until `onDatagram` returns false, the
// deadline passes or the context is stopped. False, with the reason, when
// receiving failed.
bool ReceiveLoop(asio::io_context& context, udp::socket& socket,
                 const std::function<bool(const std::string&)>& onDatagram,
                 std::optional<Clock::time_point> deadline, std::string& error) {
    // The buffer holds the largest UDP payload plus one byte.
    std::vector<char> buffer(kMaxDatagram + 1);
    udp::endpoint from;
    bool done = false;
    // arm posts one receive, and the handler calls arm again after each datagram it accepts, so
    // one receive is pending at a time. The handler captures this frame by reference, so it may
    // only run while ReceiveLoop is still on the stack.
    std::function<void()> arm = [&]() {
        socket.async_receive_from(
            asio::buffer(buffer), from, [&](const boost::system::error_code& code, size_t n) {
                // A cancelled receive ends the handler quietly, without re-arming and without an
                // error.
                if (code == asio::error::operation_aborted) return;
                // A refused or reset report belongs to an earlier send; the
                // socket goes on receiving. Anything else ends the loop.
                const bool transient = code == asio::error::connection_refused ||
                                       code == asio::error::connection_reset;
                if (code && !transient) error = "receiving failed: " + code.message();
                // The loop ends on a hard error, or when onDatagram returns false for a datagram;
                // stopping the context makes run or run_one_until return.
                if ((code && !transient) || (!code && !onDatagram(std::string(buffer.data(), n)))) {
                    done = true;
                    context.stop();
                    return;
                }
                arm();
            });
    };
    arm();
    if (deadline) {
        // With a deadline, handlers run one at a time until run_one_until returns 0 (the deadline
        // passed), the callback ended the loop, or the context was stopped. With a 1000 ms timeout
        // and no datagram, this returns after about 1000 ms with error still empty.
        while (!done && !context.stopped() && context.run_one_until(*deadline) > 0) {
        }
    } else {
        // Without a deadline, only stop() ends the loop: from the handler, or from a signal
        // handler set on the same context.
        context.run();
    }
    // Success means only that there was no hard receive error; a passed deadline and a stop by the
    // callback both return true.
    return error.empty();
}

// ---- commands -----------------------------------------------------------

std::optional<zorctl::SounderKey> KeyOrUsage(const Invocation& inv, const std::string& text,
                                             int& status) {
    // On a bad key, status receives the usage code and the empty optional is returned, so the
    // caller just returns status.
    std::string error;
    auto key = zorctl::ParseKey(text, error);
    if (!key) status = Usage(inv.command, error);
    return key;
}

int RunStartList(const Invocation& inv) {
    std::string error;
    const auto sentence = zorctl::StartList(inv.words, error);
    if (!sentence) return Usage(inv.command, error);
    return SendDatagram(inv, *sentence);
}

int RunLogging(const Invocation& inv, bool start) {
    int status = kOk;
    // words[0] and words[1] exist because Parse requires exactly two words for log-start and
    // log-stop.
    const auto key = KeyOrUsage(inv, inv.words[0], status);
    if (!key) return status;
    const std::string& counter = inv.words[1];
    if (!zorctl::IsCounter(counter))
        return Usage(inv.command, "bad file counter '" + peer::Escape(counter) +
                                      "': expected 1 to 9 decimal digits");
    // Parse accepts --label only for the commands that list it, so its presence is the whole test.
    const bool label = inv.flags.count("--label") > 0;
    return SendDatagram(inv, start ? zorctl::LogStart(*key, counter, label)
                                   : zorctl::LogStop(*key, counter, label));
}

int RunStopPing(const Invocation& inv) {
    int status = kOk;
    const auto key = KeyOrUsage(inv, inv.words[0], status);
    if (!key) return status;
    return SendDatagram(inv, zorctl::StopPing(*key, inv.flags.count("--label") > 0));
}

int RunSurveyChange(const Invocation& inv) {
    int status = kOk;
    const auto key = KeyOrUsage(inv, inv.words[0], status);
    if (!key) return status;
    return SendDatagram(inv, zorctl::SurveyChange(*key));
}

int RunPorts(const Invocation& inv) {
    int status = kOk;
    const auto key = KeyOrUsage(inv, inv.words[0], status);
    if (!key) return status;
    using vocab::SounderPortKind;
    // The three ports are worked out from the key alone; nothing is sent and no database is read.
    std::cout << "drz " << vocab::SounderPort(key->type, key->serial, SounderPortKind::Drz) << '\n'
              << "xdrz " << vocab::SounderPort(key->type, key->serial, SounderPortKind::Xdrz)
              << '\n'
              << "handler " << vocab::SounderPort(key->type, key->serial, SounderPortKind::Handler)
              << '\n';
    return kOk;
}

int RunRunning(const Invocation& inv) {
    // Process ids are accepted from 1 to the largest 32-bit int, so the cast below cannot
    // overflow.
    const auto pid = zorctl::ParseNumber(inv.words[0], 1, 2147483647);
    if (!pid) return Usage(inv.command, "bad process id '" + peer::Escape(inv.words[0]) + "'");
    // Gives its answer only through the exit status, with no output.
    return platform::IsProcessRunning(static_cast<int>(*pid)) ? kOk : kFailed;
}

int RunSend(const Invocation& inv) {
    std::string error;
    const auto bytes = zorctl::Unescape(inv.words[0], error);
    if (!bytes) return Usage(inv.command, error);
    // Unescaping comes first, so both checks apply to the bytes actually sent: "\x41" counts as
    // one byte, and "" is refused.
    if (bytes->empty()) return Usage(inv.command, "nothing to send");
    if (bytes->size() > kMaxDatagram)
        return Usage(inv.command, "more than " + std::to_string(kMaxDatagram) +
                                      " bytes do not fit one datagram");
    return SendDatagram(inv, *bytes);
}

// An absent option gives the fallback without any check. A present value that is not all digits,
// or lies outside [low, high], gives an empty optional, with status set to kUsage.
std::optional<long> OptionNumber(const Invocation& inv, const char* option, long fallback, long low,
                                 long high, int& status) {
    const auto it = inv.values.find(option);
    if (it == inv.values.end()) return fallback;
    const auto value = zorctl::ParseNumber(it->second, low, high);
    if (!value)
        status = Usage(inv.command, std::string("bad value for ") + option + ": expected " +
                                        std::to_string(low) + ".." + std::to_string(high));
    return value;
}

int RunAlive(const Invocation& inv) {
    int status = kOk;
    // --timeout defaults to 1000 ms and may be as high as 600000.
    const auto timeoutMs = OptionNumber(inv, "--timeout", 1000, 1, 600000, status);
    if (!timeoutMs) return status;
    asio::io_context context;
    std::string error;
    const auto to = Resolve(context, inv.to, error);
    if (!to) return Failure(inv.command, error);
    // ZOR answers to the GUI's address whoever asked, so the answer can only
    // be seen on the GUI's port.
    auto socket = BindLoopback(context, kGuiPort, error);
    if (!socket) return Failure(inv.command, error);
    // The clock starts before the send, so both the deadline and the reported time cover the whole
    // round trip.
    const auto start = Clock::now();
    // The request goes out from the socket bound to the GUI's port, the same one the answer is
    // awaited on.
    if (!SendFrom(*socket, *to, zorctl::Sentence(100), error)) return Failure(inv.command, error);
    bool answered = false;
    const bool received = ReceiveLoop(
        context, *socket,
        [&answered](const std::string& datagram) {
            // Whatever else ZOR relays to the GUI meanwhile is not the answer.
            answered = datagram.rfind("$ZQPEL,101,", 0) == 0;
            // Returning false once the answer has arrived ends the loop early; otherwise it runs
            // until the deadline.
            return !answered;
        },
        start + std::chrono::milliseconds(*timeoutMs), error);
    // A hard receive error is reported as such; a deadline reached without an answer falls through
    // to the next check instead.
    if (!received) return Failure(inv.command, error);
    if (!answered)
        return Failure(inv.command, "no answer from ZOR at " + inv.to.host + ":" +
                                        std::to_string(inv.to.port) + " within " +
                                        std::to_string(*timeoutMs) + " ms");
    // The reported time is measured when the loop ends, i.e. just after the answer arrived.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::cout << "ZOR is alive (answered in " << ms << " ms)\n";
    return kOk;
}

// "2026-03-05T14:07:09.123Z"
std::string UtcStamp() {
    // Seconds and milliseconds come from the same instant; for example, 1234567 ms since the epoch
    // gives ".567" after the seconds.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    char text[40];
    // If the calendar conversion fails, a zeroed tm is formatted instead of ending the watch.
    const std::tm parts = platform::UtcCalendar(seconds).value_or(std::tm{});
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    // strftime returns the length it wrote, so ".mmmZ" is appended right after the seconds; 19
    // plus 5 characters fit in 40.
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms));
    return text;
}

int RunWatch(const Invocation& inv) {
    int status = kOk;
    // --port defaults to the GUI's port, and --count 0 means no limit.
    const auto port = OptionNumber(inv, "--port", kGuiPort, 1, 65535, status);
    if (!port) return status;
    const auto count = OptionNumber(inv, "--count", 0, 0, 1000000000, status);
    if (!count) return status;
    asio::io_context context;
    std::string error;
    auto socket = BindLoopback(context, static_cast<uint16_t>(*port), error);
    if (!socket) return Failure(inv.command, error);
    // SIGINT and SIGTERM stop the context, which ends ReceiveLoop's run(); the watch then ends
    // with status 0 if the output still works.
    asio::signal_set stop(context, SIGINT, SIGTERM);
    stop.async_wait([&context](const boost::system::error_code&, int) { context.stop(); });
    std::cerr << "zorctl watch: listening on 127.0.0.1:" << *port << " (Ctrl-C ends)" << std::endl;
    long seen = 0;
    const bool received = ReceiveLoop(
        context, *socket,
        [&](const std::string& datagram) {
            // Escaping keeps control bytes from breaking the one-line layout, and std::endl
            // flushes so a pipe sees each line at once. With --count 3, seen goes 1, 2, 3, and the
            // third datagram ends the loop.
            std::cout << UtcStamp() << ' ' << peer::Escape(datagram) << std::endl;
            // Output that can no longer be written ends the watch.
            return std::cout && (*count == 0 || ++seen < *count);
        },
        std::nullopt, error);
    if (!received) return Failure(inv.command, error);
    // An output stream that failed during the watch turns an otherwise clean end into status 1.
    return std::cout ? kOk : Failure(inv.command, "cannot write the output");
}

std::string DsnOf(const Invocation& inv) {
    const auto it = inv.values.find("--dsn");
    // Without --dsn, the suite's default data source name is used.
    return it == inv.values.end() ? kSuiteDsn : it->second;
}

int RunStatus(const Invocation& inv) {
    const std::string dsn = DsnOf(inv);
    std::string error;
    const auto rows = zorctl::ReadRegisteredProcesses(dsn, error);
    if (!rows) return Failure(inv.command, error);
    std::cout << zorctl::FormatStatus(*rows);
    // An empty table still prints its header line, followed by this note.
    if (rows->empty()) std::cout << "(no process registered)\n";
    return kOk;
}

// The token store and the settings readers narrate every read on Qt's
// debug output; a terminal tool shows only their warnings.
void QuietQtDebug() {
    // Debug and info messages are dropped; every other kind goes to stderr, one per line.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtDebugMsg || type == QtInfoMsg) return;
        std::cerr << text.toLocal8Bit().constData() << "\n";
    });
}

int RunCheck(const Invocation& inv) {
    // Installed before any Qt-based reader runs, so their debug output never reaches the terminal.
    QuietQtDebug();
    zorctl::check::Options options;
    options.dsn = DsnOf(inv);
    // Every key is parsed before any check runs, so one bad key is a usage error and nothing is
    // read.
    for (const std::string& word : inv.words) {
        std::string error;
        const auto key = zorctl::ParseKey(word, error);
        if (!key) return Usage(inv.command, error);
        options.keys.push_back(*key);
    }
    const auto findings = zorctl::check::Run(options);
    std::cout << (inv.flags.count("--json") != 0 ? zorctl::check::FormatJson(findings)
                                                 : zorctl::check::FormatText(findings))
              << std::flush;
    // All findings are printed first; the exit status is 1 exactly when AnyFailed reports a
    // failure.
    return zorctl::check::AnyFailed(findings) ? kFailed : kOk;
}

// How often `messages --follow` looks for new rows.
constexpr std::chrono::milliseconds kMessagePoll{250};

int RunMessages(const Invocation& inv) {
    QuietQtDebug();
    zorctl::MessageQuery query;
    int status = kOk;
    // --lang defaults to CMessages::kReportLanguage and accepts 0..999.
    const auto language = OptionNumber(inv, "--lang", CMessages::kReportLanguage, 0, 999, status);
    if (!language) return status;
    query.language = static_cast<int>(*language);
    if (const auto it = inv.values.find("--since"); it != inv.values.end()) {
        std::string error;
        // A bad --since is a usage error, caught before any database is touched.
        query.since = zorctl::ParseSince(it->second, error);
        if (!query.since) return Usage(inv.command, error);
    }
    const bool json = inv.flags.count("--json") != 0;
    const bool follow = inv.flags.count("--follow") != 0;
    const std::string dsn = DsnOf(inv);

    CDBconnection connection;
    std::string error;
    // Two logins are needed: the plain ODBC connection runs the message reads, and db supplies the
    // catalogue text for rows logged without one. Both must succeed before anything is read.
    if (!zorctl::Login(connection, dsn, error)) return Failure(inv.command, error);
    CDBoperations db("zorctl_messages");
    if (db.connectDatabase(dsn.c_str(), kSuiteUser, kSuitePassword, nullptr) != 0)
        return Failure(inv.command, "cannot log in to the data source \"" + dsn + "\"");
    const std::string readError =
        "cannot read the operator messages (tables arrivedMessages, arrivedMessagesString) of \"" +
        dsn + "\"";

    // Prints what is new; false when the read failed.
    const auto printNew = [&]() {
        // Each read uses the query as it stands now, so afterId limits it to rows newer than the
        // last one printed.
        const auto messages = zorctl::ReadMessages(connection, db, query);
        if (!messages) return false;
        for (const auto& m : *messages) {
            std::cout << (json ? zorctl::MessageJson(m) : zorctl::FormatMessage(m)) << "\n";
            // Rows come oldest first, so after the loop afterId holds the newest printed id, and
            // the next poll starts after it.
            query.afterId = m.id;
        }
        std::cout << std::flush;
        return true;
    };
    // Only this first read can fail the command; later failures while following are reported and
    // retried.
    if (!printNew()) return Failure(inv.command, readError);
    if (!follow) {
        // An afterId still 0 means nothing was printed; JSON output gets no such note, so it holds
        // only objects.
        if (query.afterId == 0 && !json) std::cout << "(no message logged)\n";
        return kOk;
    }

    // Polls until Ctrl-C or SIGTERM; nothing is held between two reads.
    asio::io_context context;
    asio::signal_set stop(context, SIGINT, SIGTERM);
    stop.async_wait([&](const boost::system::error_code&, int) { context.stop(); });
    // One timer, re-armed after each read, gives a read every 250 ms counted from the end of the
    // previous one.
    asio::steady_timer timer(context);
    bool failing = false;
    std::function<void()> schedule = [&]() {
        timer.expires_after(kMessagePoll);
        timer.async_wait([&](const boost::system::error_code& code) {
            // An error code means the wait was cancelled; then nothing is read or rescheduled.
            if (code) return;
            const bool read = printNew();
            // failing makes a run of failed reads print one warning when it begins and one note
            // when reading works again, instead of a line per poll.
            if (!read && !failing)
                std::cerr << "zorctl messages: " << readError << "; trying again\n";
            if (read && failing) std::cerr << "zorctl messages: reading again\n";
            failing = !read;
            // A broken output stream ends the follow, and the return below then reports it as a
            // failure.
            if (!std::cout) {
                context.stop();
                return;
            }
            schedule();
        });
    };
    schedule();
    // Runs until a signal or an output failure stops the context; nothing else ends the polling.
    context.run();
    return std::cout ? kOk : Failure(inv.command, "cannot write the output");
}

// Builds the run function for the commands that send a bare sentence with no fields.
std::function<int(const Invocation&)> Sends(int number) {
    return [number](const Invocation& inv) { return SendDatagram(inv, zorctl::Sentence(number)); };
}

const std::vector<Command>& Commands() {
    // A function-local static, built on the first call; this order is the order of PrintOverview's
    // list.
    static const std::vector<Command> commands = {
        {"start-list",
         "KEY[;NAME]...",
         "start handlers for these sounders (sentence 13)",
         "Sends \"$ZQPEL,13,\" with the items joined by \":\", then \"\\n\\r\":\n"
         "  zorctl start-list 1302_221 1602_60   ->  $ZQPEL,13,1302_221:1602_60\\n\\r\n"
         "An item may carry \";NAME\"; ZOR passes it over.\n",
         1,
         64,
         {},
         {},
         RunStartList},
        {"log-start",
         "KEY COUNTER [--label]",
         "start logging on a sounder (sentence 20)",
         "Sends \"$ZQPEL,20,KEY:COUNTER,LABEL\\n\\r\"; LABEL is 1 with --label (report the\n"
         "raw-data disk's volume label to XDRZ), else 0. COUNTER: 1 to 9 digits.\n",
         2,
         2,
         {"--label"},
         {},
         [](const Invocation& inv) { return RunLogging(inv, true); }},
        {"log-stop",
         "KEY COUNTER [--label]",
         "stop logging on a sounder (sentence 21)",
         "Sends \"$ZQPEL,21,KEY:COUNTER,LABEL\\n\\r\"; LABEL as for log-start.\n",
         2,
         2,
         {"--label"},
         {},
         [](const Invocation& inv) { return RunLogging(inv, false); }},
        {"stop-ping",
         "KEY [--label]",
         "stop pinging on a sounder (sentence 22)",
         "Sends \"$ZQPEL,22,KEY:LABEL\\n\\r\"; LABEL as for log-start.\n",
         1,
         1,
         {"--label"},
         {},
         RunStopPing},
        {"survey-change",
         "KEY",
         "the survey of a sounder changed (sentence 5)",
         "Sends \"$ZQPEL,5,KEY,\\n\\r\".\n",
         1,
         1,
         {},
         {},
         RunSurveyChange},
        {"restart-tide",
         "",
         "restart the real-time tide bridge (sentence 71)",
         "Sends \"$ZQPEL,71,\\n\\r\".\n",
         0,
         0,
         {},
         {},
         Sends(71)},
        {"restart-keel",
         "",
         "restart the depth-below-keel bridge (sentence 72)",
         "Sends \"$ZQPEL,72,\\n\\r\".\n",
         0,
         0,
         {},
         {},
         Sends(72)},
        {"alive",
         "[--timeout MS]",
         "ask ZOR whether it runs (sentence 100, answer 101)",
         "Binds 127.0.0.1:4002, sends \"$ZQPEL,100,\\n\\r\" and waits up to MS (default\n"
         "1000) milliseconds for \"$ZQPEL,101,\\n\\r\". ZOR always answers to the GUI's\n"
         "port 4002, so this fails (status 1) while the GUI or 'zorctl watch' holds it.\n"
         "Status 1 also when no answer comes in time.\n",
         0,
         0,
         {},
         {"--timeout"},
         RunAlive},
        {"terminate-handlers",
         "",
         "ask every sounder handler to end (sentence 702)",
         "Sends \"$ZQPEL,702,\\n\\r\".\n",
         0,
         0,
         {},
         {},
         Sends(702)},
        {"shutdown",
         "",
         "end ZOR and what it started (sentence 24)",
         "Sends \"$ZQPEL,24,\\n\\r\".\n",
         0,
         0,
         {},
         {},
         Sends(24)},
        {"send",
         "RAW",
         "send any text as one datagram",
         "RAW may hold the escapes \\n \\r \\t \\\\ and \\xHH; any other backslash\n"
         "sequence is refused (status 2). Example:\n"
         "  zorctl send '$ZQPEL,60,1302_221,x\\n\\r'\n",
         1,
         1,
         {},
         {},
         RunSend},
        {"watch",
         "[--port N] [--count N]",
         "print what ZOR sends to the GUI's port",
         "Binds 127.0.0.1:N (default 4002, the GUI's port: stop the GUI first) and\n"
         "prints each datagram as one line: a UTC time stamp, a blank and the bytes\n"
         "with \\n \\r \\t \\\\ escaped and other non-printing bytes as \\xHH. Runs\n"
         "until Ctrl-C or SIGTERM (status 0), or until --count datagrams arrived.\n",
         0,
         0,
         {},
         {"--port", "--count"},
         RunWatch},
        {"ports",
         "KEY",
         "print a sounder's UDP ports",
         "Prints the ports the handler of sounder KEY and its DRZ and XDRZ use, one\n"
         "a line as \"drz N\", \"xdrz N\" and \"handler N\"; sends nothing.\n",
         1,
         1,
         {},
         {},
         RunPorts},
        {"running",
         "PID",
         "tell whether a process runs",
         "Status 0 when process PID exists and has not ended (a zombie has ended),\n"
         "1 otherwise; prints nothing.\n",
         1,
         1,
         {},
         {},
         RunRunning},
        {"status",
         "[--dsn NAME]",
         "list the processes ZOR registered, alive or gone",
         "Reads the process-id list (pid_list) through the ODBC data source NAME\n"
         "(default ZPELDB, found through ODBCINI and ODBCSYSINI) and prints each\n"
         "name, process id and whether that process runs on this machine.\n"
         "Status 1 when the database cannot be reached or read.\n",
         0,
         0,
         {},
         {"--dsn"},
         RunStatus},
        {"check",
         "[KEY...] [--json] [--dsn NAME]",
         "check the suite before a survey, starting nothing",
         "Reads what ZOR reads (the data source, the token file, SurveyInfo.ini,\n"
         "gui.ini, the data folder) and works out, through ZOR's own launch code in\n"
         "a dry run, every launch of ZOR's start and of each sounder's handler\n"
         "(KEY...; default every sounder of the database): parameter rows, programs,\n"
         "command lines, ports and their collisions, the raw-data root and the first\n"
         "raw-data file name. One line per check, \"ok\", \"warn\" or \"FAIL\", with the\n"
         "operator message ZOR would raise; --json gives one JSON document.\n"
         "Status 0 when nothing failed, 1 when something did.\n",
         0,
         64,
         {"--json"},
         {"--dsn"},
         RunCheck},
        {"messages",
         "[--since TIME] [--follow] [--lang N] [--json] [--dsn NAME]",
         "the operator messages ZOR logged, oldest first",
         "Lists arrivedMessages with their texts (language N, default 3) as the\n"
         "operator GUI does: local time, number, text. --since TIME: only from TIME\n"
         "on (local, \"YYYY-MM-DD HH:MM[:SS]\" or \"HH:MM[:SS]\" today). --follow: then\n"
         "prints new ones as they are logged (four reads a second) until Ctrl-C or\n"
         "SIGTERM. --json: one JSON object per line. Status 1 when the database\n"
         "cannot be reached or read at the start.\n",
         0,
         0,
         {"--follow", "--json"},
         {"--since", "--lang", "--dsn"},
         RunMessages},
    };
    return commands;
}

// A word of the command line; after "--" every word is an argument.
struct Word {
    std::string text;
    bool plain;  // cannot be an option
};

// A lone "-" is not an option, and neither is any word after "--"; "-5" does count as one, so a
// word like that needs "--" before it.
bool IsOption(const Word& word) {
    return !word.plain && word.text.size() > 1 && word.text[0] == '-';
}

// Splits the command line; returns the status to end with when the command
// is not to be run (help given, or a usage error).
std::optional<int> Parse(int argc, char** argv, Invocation& inv, const Command*& command) {
    bool wantHelp = false;
    bool plain = false;
    std::vector<Word> rest;  // after the command name
    for (int i = 1; i < argc; ++i) {
        // The first non-option word is the command name wherever it stands, so --help and --to may
        // come before or after it.
        const Word word{argv[i], plain};
        if (!IsOption(word)) {
            if (inv.command.empty())
                inv.command = word.text;
            else
                rest.push_back(word);
        } else if (word.text == "--") {
            // The "--" word itself is dropped, and every later word goes to rest as a plain
            // argument, even one starting with "-".
            plain = true;
        } else if (word.text == "--help" || word.text == "-h") {
            wantHelp = true;
        } else if (word.text == "--to") {
            // --to takes the next word as its value even if that word looks like an option, and
            // may be given for any command.
            if (i + 1 >= argc) return Usage(inv.command, "--to needs HOST:PORT");
            std::string error;
            const auto to = zorctl::ParseDestination(argv[++i], error);
            if (!to) return Usage(inv.command, error);
            inv.to = *to;
        } else {
            // Options not handled here stay in their place in rest, so the value that follows one
            // is still next to it for the check below.
            rest.push_back(word);  // the command's own option, checked below
        }
    }
    // In "zorctl help COMMAND", the first word after help becomes the command, and any further
    // words are dropped.
    if (inv.command == "help") {
        // "zorctl help COMMAND" is "zorctl COMMAND --help".
        inv.command = rest.empty() ? "" : rest.front().text;
        rest.clear();
        wantHelp = true;
    }
    if (inv.command.empty()) {
        // Asked for, the overview is the output; otherwise it explains an
        // error.
        PrintOverview(wantHelp ? std::cout : std::cerr);
        // A bare "zorctl" is a usage error with status 2, while "zorctl --help" prints the same
        // overview and succeeds.
        return wantHelp ? kOk : kUsage;
    }
    command = Find(inv.command);
    // Asking for help on an unknown command is refused here, before wantHelp is looked at.
    if (command == nullptr) return Usage("", "unknown command '" + inv.command + "'");
    // --help wins over any later error on the line, since the command's options and word counts
    // are not checked yet.
    if (wantHelp) {
        PrintHelp(*command);
        return kOk;
    }
    // Exact string match against a command's list of accepted option names.
    auto listed = [](const std::vector<const char*>& names, const std::string& text) {
        for (const char* name : names) {
            if (text == name) return true;
        }
        return false;
    };
    // Walks the rest in order, so an option's value is always the word right after it.
    for (size_t i = 0; i < rest.size(); ++i) {
        const Word& word = rest[i];
        if (!IsOption(word)) {
            inv.words.push_back(word.text);
        } else if (listed(command->flags, word.text)) {
            inv.flags.insert(word.text);
        } else if (listed(command->values, word.text)) {
            if (i + 1 >= rest.size()) return Usage(inv.command, word.text + " needs a value");
            // The next word is taken as the value even if it starts with "-", so "--dsn -x" sets
            // "-x"; a repeated option keeps its last value.
            inv.values[word.text] = rest[++i].text;
        } else {
            return Usage(inv.command, "unknown option '" + word.text + "'");
        }
    }
    // The counts are checked only after every option and value has been taken out of the words.
    if (inv.words.size() < command->minWords) return Usage(inv.command, "missing arguments");
    if (inv.words.size() > command->maxWords) return Usage(inv.command, "too many arguments");
    // No status means the command is to be run.
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    Invocation inv;
    const Command* command = nullptr;
    // An exception from parsing or from a command ends the run with status 1 and the exception's
    // text on stderr.
    try {
        if (const auto status = Parse(argc, argv, inv, command)) return *status;
        // command is never null here: every path in Parse that leaves it null returns a status
        // first.
        return command->run(inv);
    } catch (const std::exception& e) {
        std::cerr << "zorctl: " << e.what() << "\n";
        return kFailed;
    }
}
