// Stack: ODBC, every statement through the helpers of CDBoperations.
// Every statement ZOR runs through ODBC, with its exact text and the fields
// it fills. Each follows the standard steps of CDBoperations: compose,
// allocate, bind, execute, fetch, free; failures are reported in the debug
// file and return -1. A record is written only on success.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DBoperations.h"
#include "DbBinding.h"
#include "TranslateChar.h"

using dbdetail::AsInt;
using dbdetail::Binding;
using dbdetail::IntColumn;
using dbdetail::IsPlainName;
using dbdetail::Quoted;
using dbdetail::Succeeded;
using dbdetail::TextColumn;

namespace {

// Copies a field that is already zero-terminated within its width.
template <std::size_t N>
void CopyField(char (&to)[N], const char (&from)[N]) {
    // Copies all N bytes, then forces a zero into the last byte, so even a field filled to its
    // full width still ends in a terminator.
    std::memcpy(to, from, N);
    to[N - 1] = '\0';
}

// 24 × 3,600 × 1,000 = 86,400,000, so a day's stamps run from 0 to 86,399,999.
constexpr int kMillisPerDay = 86400000;

}  // namespace

// Both keys go into the statement as quoted integers. Three ids are bound to unsigned temporaries
// and three texts straight into a local row, and only the first row is read. `params` is assigned
// only after the query succeeds, so on -1 the caller's record is unchanged.
int CDBoperations::getDrzProcParams(int soundertype, int serialnumber, DrzProcParams& params) {
    std::string statement;
    if (!Compose(statement, kStatementChars,
                 "select id,processname,drz_path,drz_argument_str,drz_send_socket_id,"
                 "drz_recv_socket_id from zor_proc_param_drz_v where soundertype='%i' and "
                 "serialnumber ='%i'",
                 soundertype, serialnumber)) {
        return -1;
    }
    DrzProcParams row;
    // Integer columns are bound as SQLUINTEGER and turned into the record's int fields with AsInt
    // after the fetch.
    SQLUINTEGER id = 0, send = 0, recv = 0;
    std::vector<Binding> columns{IntColumn(id),
                                 TextColumn(row.processname),
                                 TextColumn(row.drz_path),
                                 TextColumn(row.drz_argument_str),
                                 IntColumn(send),
                                 IntColumn(recv)};
    if (QueryFirstRow(statement, columns) != 0) return -1;
    row.id = AsInt(id);
    row.drz_send_socket_id = AsInt(send);
    row.drz_recv_socket_id = AsInt(recv);
    params = row;
    return 0;
}

// Follows the same steps as getDrzProcParams on the xdrz view, but this view has no id column, so
// only the two socket ids need converting.
int CDBoperations::getXdrzProcParams(int soundertype, int serialnumber, XdrzProcParams& params) {
    std::string statement;
    if (!Compose(statement, kStatementChars,
                 "select processname,xdrz_path,xdrz_argument_str,xdrz_send_socket_id,"
                 "xdrz_recv_socket_id from zor_proc_param_xdrz_v where soundertype='%i' and "
                 "serialnumber ='%i'",
                 soundertype, serialnumber)) {
        return -1;
    }
    XdrzProcParams row;
    SQLUINTEGER send = 0, recv = 0;
    std::vector<Binding> columns{TextColumn(row.processname), TextColumn(row.xdrz_path),
                                 TextColumn(row.xdrz_argument_str), IntColumn(send),
                                 IntColumn(recv)};
    if (QueryFirstRow(statement, columns) != 0) return -1;
    row.xdrz_send_socket_id = AsInt(send);
    row.xdrz_recv_socket_id = AsInt(recv);
    params = row;
    return 0;
}

// The name is quoted for the literal and upper-cased by the database before the comparison. Only
// the first matching row is kept.
int CDBoperations::getDrzAllParams(const std::string& processname, DrzAllParams& params) {
    std::string statement;
    if (!Compose(statement, kStatementChars,
                 "select soundertype, serialnumber, rawdata_location, rawdata_location_structure, "
                 "file_name_structure, comment from drz_all_parameters_v where "
                 "processname=upper('%s')",
                 Quoted(processname).c_str())) {
        return -1;
    }
    DrzAllParams row;
    SQLUINTEGER type = 0, serial = 0;
    std::vector<Binding> columns{IntColumn(type),
                                 IntColumn(serial),
                                 TextColumn(row.rawdata_location),
                                 TextColumn(row.rawdata_location_structure),
                                 TextColumn(row.file_name_structure),
                                 TextColumn(row.comment)};
    if (QueryFirstRow(statement, columns) != 0) return -1;
    row.soundertype = AsInt(type);
    row.serialnumber = AsInt(serial);
    params = row;
    return 0;
}

// Gives nullopt only when composing or running the statement fails. Otherwise it always gives a
// text: either the stored message or the placeholder.
std::optional<std::string> CDBoperations::getMessageText(int number, int language) {
    std::string statement;
    if (!Compose(statement, kStatementChars,
                 "select mess from messages where lang = %d and number = %d", language, number)) {
        return std::nullopt;
    }
    char mess[dbwidth::kMessage + 1] = {};
    std::vector<Binding> columns{TextColumn(mess)};
    // Only a whole text will do: no row, a failed fetch or a cut text all
    // give the placeholder, which the operator sees instead of a wrong text.
    bool whole = false;
    StatementSteps steps;
    steps.quietFetch = true;
    if (QueryAllRows(
            statement, columns,
            [this, &whole]() {
                // m_rc is the fetch's return code here. SQL_SUCCESS_WITH_INFO, which a text cut at
                // the bound width gives, is not SQL_SUCCESS, so a cut text counts as not whole.
                whole = m_rc == SQL_SUCCESS;
                // Returning false stops the fetch after the first row.
                return false;
            },
            steps) != 0) {
        return std::nullopt;
    }
    std::string text;
    if (whole) {
        text = mess;
    } else {
        text = "**** Error retrieving message no: " + std::to_string(number) +
               " from database ****\r\n";
    }
    // Language 3 texts pass through the translator when one is set. Translation can change the
    // length, so the cap on the next line comes after it.
    if (language == 3 && m_translator) text = m_translator->translateSequences(text.c_str());
    // The result never exceeds kMessage characters, the width of the buffer the column is bound
    // to.
    if (text.size() > dbwidth::kMessage) text.resize(dbwidth::kMessage);
    return text;
}

// A missing process is not an error: no row gives pid 0 and a return of 0. Only the first row is
// looked at.
int CDBoperations::getProcessPid(const std::string& processname, int& pid) {
    std::string statement;
    if (!Compose(statement, kStatementChars, "select pid from process where processname = '%s'",
                 Quoted(processname).c_str())) {
        return -1;
    }
    SQLUINTEGER value = 0;
    bool gotRow = false;
    std::vector<Binding> columns{IntColumn(value)};
    if (QueryAllRows(statement, columns, [&gotRow]() {
            gotRow = true;
            return false;
        }) != 0) {
        return -1;
    }
    pid = gotRow ? AsInt(value) : 0;
    return 0;
}

// Needs an open connection handle. It reads every row, and the last one read wins. No rows at all
// is reported as an execute failure with SQL_NO_DATA and returns -1.
int CDBoperations::getDbVersion(int& version, std::string& versionName) {
    if (m_hdbc == SQL_NULL_HDBC) return -1;
    const std::string statement = "SELECT current_version,current_versionname FROM pel_version";
    SQLUINTEGER number = 0;
    char name[dbwidth::kVersionName + 1] = {};
    std::vector<Binding> columns{IntColumn(number), TextColumn(name)};
    StatementSteps steps;
    steps.firstBindFailure = kFailAlloc;
    steps.countColumns = true;
    // The newest version is the last row.
    bool gotRow = false;
    int lastNumber = 0;
    std::string lastName;
    const int result = QueryAllRows(
        statement, columns,
        [&]() {
            gotRow = true;
            lastNumber = AsInt(number);
            lastName = name;
            // Returning true asks for the next row, so each row overwrites the one before and the
            // last row is what remains.
            return true;
        },
        steps);
    if (result != 0) return -1;
    if (!gotRow) {
        ReportFailure(kFailExecute, SQL_NO_DATA, statement);
        return -1;
    }
    version = lastNumber;
    versionName = lastName;
    return 0;
}

// The table is read without a key, so the first row returned is the one used. rs_port is bound as
// text, not as an integer.
int CDBoperations::getRs2UdpParams(Rs2UdpParams& params) {
    const std::string statement =
        "select rs_pid, rs_path, rs_argument_str, rs_port, comment from rs2udp_parameters";
    Rs2UdpParams row;
    SQLUINTEGER pid = 0;
    std::vector<Binding> columns{IntColumn(pid), TextColumn(row.rs_path),
                                 TextColumn(row.rs_argument_str), TextColumn(row.rs_port),
                                 TextColumn(row.comment)};
    if (QueryFirstRow(statement, columns) != 0) return -1;
    row.rs_pid = AsInt(pid);
    params = row;
    return 0;
}

// The column is an identifier, not a value, so Quoted cannot protect it. The statement is composed
// before the check so that ReportRefused can show its full text.
int CDBoperations::getShipParameter(const std::string& column, std::string& value) {
    std::string statement;
    if (!Compose(statement, kStatementChars, "select %s from ship_parameters", column.c_str())) {
        return -1;
    }
    // The column name stands unquoted, so only a plain name is accepted.
    if (!IsPlainName(column)) {
        ReportRefused("not a plain column name", statement);
        return -1;
    }
    char field[dbwidth::kShipParameter + 1] = {};
    std::vector<Binding> columns{TextColumn(field)};
    if (QueryFirstRow(statement, columns) != 0) return -1;
    value = field;
    return 0;
}

// Collects every row. `sockets` is replaced only when every row was fetched and stored. If an
// allocation fails, fetching stops, the function returns -1, and `sockets` stays as it was.
int CDBoperations::getProcessSockets(const std::string& processname,
                                     std::vector<ProcessSocket>& sockets) {
    std::string statement;
    if (!Compose(statement, kStatementChars,
                 "select id, ip, port, udp_tcp, read_write, server_client, pid from "
                 "process_socket_v where process_socket_v.processname=upper('%s')",
                 Quoted(processname).c_str())) {
        return -1;
    }
    ProcessSocket row;
    SQLUINTEGER id = 0, port = 0, udpTcp = 0, readWrite = 0, serverClient = 0, pid = 0;
    std::vector<Binding> columns{IntColumn(id),     TextColumn(row.ip),   IntColumn(port),
                                 IntColumn(udpTcp), IntColumn(readWrite), IntColumn(serverClient),
                                 IntColumn(pid)};
    std::vector<ProcessSocket> found;
    bool allocated = true;
    const int result = QueryAllRows(statement, columns, [&]() {
        // Copying `row` carries over the ip text the fetch wrote into row's bound buffer; the
        // integer fields are then set from their temporaries.
        ProcessSocket socket = row;
        socket.id = AsInt(id);
        socket.port = AsInt(port);
        socket.udp_tcp = AsInt(udpTcp);
        socket.read_write = AsInt(readWrite);
        socket.server_client = AsInt(serverClient);
        socket.pid = AsInt(pid);
        try {
            found.push_back(socket);
        } catch (const std::bad_alloc&) {
            allocated = false;
            return false;
        }
        return true;
    });
    if (result != 0 || !allocated) return -1;
    sockets = std::move(found);
    return 0;
}

// Shared by the three per-user lookups below. It takes a finished statement and fills path and
// argument_str from the first row, assigning `params` only on success.
int CDBoperations::GetAuxProcParams(const std::string& statement, AuxProcParams& params) {
    AuxProcParams row;
    std::vector<Binding> columns{TextColumn(row.path), TextColumn(row.argument_str)};
    if (QueryFirstRow(statement, columns) != 0) return -1;
    params = row;
    return 0;
}

// The user name is quoted into a join that links users.id to the parameter table's id. Composing
// uses the kAuxStatementChars limit.
int CDBoperations::getAthProcParams(const std::string& user, AuxProcParams& params) {
    std::string statement;
    if (!Compose(statement, kAuxStatementChars,
                 "SELECT ath_path, ath_argument_str FROM ath_proc_param, users WHERE users.name = "
                 "'%s' AND users.id = ath_proc_param.id ",
                 Quoted(user).c_str()))
        return -1;
    return GetAuxProcParams(statement, params);
}

int CDBoperations::getSrhProcParams(const std::string& user, AuxProcParams& params) {
    std::string statement;
    if (!Compose(statement, kAuxStatementChars,
                 "SELECT srh_path, srh_argument_str FROM srh_proc_param, users WHERE users.name = "
                 "'%s' AND users.id = srh_proc_param.id ",
                 Quoted(user).c_str()))
        return -1;
    return GetAuxProcParams(statement, params);
}

int CDBoperations::getTerratecProcParams(const std::string& user, AuxProcParams& params) {
    std::string statement;
    if (!Compose(
            statement, kAuxStatementChars,
            "SELECT terratec_path, terratec_argument_str FROM terratec_proc_param, users WHERE "
            "users.name = '%s' AND users.id = terratec_proc_param.id ",
            Quoted(user).c_str()))
        return -1;
    return GetAuxProcParams(statement, params);
}

// Deletes, then inserts, so that after both succeed the name has exactly one pid_list row, holding
// the new pid. The two steps run one after the other, so when the insert fails the old row has
// already gone.
int CDBoperations::registerPid(int pid, const std::string& processname) {
    const std::string name = Quoted(processname);
    std::string removal, insertion;
    if (!Compose(removal, kStatementChars, "DELETE FROM pid_list WHERE proc_name = '%s'",
                 name.c_str()) ||
        !Compose(insertion, kStatementChars,
                 "INSERT INTO pid_list(pid, proc_name) values(%i, '%s')", pid, name.c_str())) {
        return -1;
    }
    // Deleting nothing (SQL_NO_DATA) is fine: the name was not registered.
    StatementSteps removing;
    removing.noDataExecutes = true;
    if (Execute(removal, removing) != 0) return -1;
    return Execute(insertion);
}

// Writes only the number row; the stamp it receives is chosen by insertArrivedMessage.
int CDBoperations::insertArrivedMessageRow(int dateYYYYMMDD, int millisecSinceMidnight,
                                           int number) {
    std::string statement;
    if (!Compose(statement, kStatementChars,
                 "INSERT INTO arrivedMessages(dateYYYYMMDD,millisecSinceMidnight,number) values "
                 "(%d,%d,%d)",
                 dateYYYYMMDD, millisecSinceMidnight, number)) {
        return -1;
    }
    return Execute(statement);
}

// Example: timeHHMMSS 134502 with millis 250 gives hours 13, minutes 45, seconds 2, so (46,800 +
// 2,700 + 2) × 1,000 + 250 = 49,502,250. Returns the stamp, 0 when the report is suppressed as a
// repeat, or -1 when the insert fails.
int CDBoperations::insertArrivedMessage(int dateYYYYMMDD, int timeHHMMSS, int millis, int number,
                                        const std::string& text, bool noText) {
    const int hours = timeHHMMSS / 10000;
    const int minutes = timeHHMMSS / 100 % 100;
    const int seconds = timeHHMMSS % 100;
    int stamp = (hours * 3600 + minutes * 60 + seconds) * 1000 + millis;
    // The stamp keys a report's text row, so within a day each report takes
    // a stamp of its own: one that collides with a stamp already used today
    // moves on to the next free millisecond. Stamp 0 is never used: callers
    // read 0 as "suppressed", the filter as "never logged". The last
    // millisecond of the day is the ceiling (reports there share it).
    const bool sameDay = dateYYYYMMDD == m_repeat.lastDate;
    if (stamp == 0) stamp = 1;
    // This bump applies even across days, because lastStamp is not cleared when the date changes.
    if (stamp == m_repeat.lastStamp) ++stamp;
    if (sameDay) {
        while (stamp < kMillisPerDay - 1 && m_repeat.usedStamps.count(stamp) != 0) ++stamp;
    }
    // A time past the day's end is held at 86,399,999.
    if (stamp >= kMillisPerDay) stamp = kMillisPerDay - 1;

    // A seeded entry (stamp 0) behaves like no entry at all.
    const auto last = m_repeat.lastLogged.find(number);
    // First report of a number: its text is remembered unless noText is set, and the report is
    // logged.
    if (last == m_repeat.lastLogged.end() || last->second == 0) {
        if (!noText) m_repeat.lastText[number] = text;
    } else if (std::abs(last->second - stamp) < m_repeat.windowMs) {
        if (noText) return 0;
        const auto previous = m_repeat.lastText.find(number);
        const std::string& lastText =
            previous != m_repeat.lastText.end() ? previous->second : std::string(" ");
        if (lastText == text) return 0;
        m_repeat.lastText[number] = text;
    }

    // The filter is updated before the insert; logArrivedMessage puts lastLogged and lastText back
    // if logging fails.
    m_repeat.lastStamp = stamp;
    // On a new date the used stamps are cleared, so the previous day's stamps no longer push new
    // ones forward.
    if (!sameDay) {
        m_repeat.usedStamps.clear();
        m_repeat.lastDate = dateYYYYMMDD;
    }
    m_repeat.usedStamps.insert(stamp);
    m_repeat.lastLogged[number] = stamp;
    return insertArrivedMessageRow(dateYYYYMMDD, stamp, number) == 0 ? stamp : -1;
}

// Returns the stamp of a logged report, 0 when it is suppressed as a repeat, or -1 when it could
// not be logged. The number's filter entries are saved first so that a failure can restore them.
int CDBoperations::logArrivedMessage(int dateYYYYMMDD, int timeHHMMSS, int millis, int number,
                                     int language, const std::string& text, bool noText) {
    // What the filter held for the number, should the report not get in.
    const auto lastLogged = m_repeat.lastLogged.find(number);
    const bool hadStamp = lastLogged != m_repeat.lastLogged.end();
    const int keptStamp = hadStamp ? lastLogged->second : 0;
    const auto lastText = m_repeat.lastText.find(number);
    const bool hadText = lastText != m_repeat.lastText.end();
    const std::string keptText = hadText ? lastText->second : std::string();

    // A replaced database file is logged in to again before the
    // transaction starts, not within it.
    CheckDatabaseFile();
    // Number and text rows go in together: with autocommit off the driver
    // opens a transaction at the first statement.
    const bool pair = !noText && setAutoCommit(false) == 0;
    int stamp = insertArrivedMessage(dateYYYYMMDD, timeHHMMSS, millis, number, text, noText);
    // The text row is keyed by the same date and stamp as the number row. A suppressed report
    // (stamp 0) writes no text row.
    if (stamp > 0 && !noText &&
        insertArrivedMessageString(dateYYYYMMDD, stamp, language, text) != 0)
        stamp = -1;
    if (pair) {
        // Commits only when both rows went in. Any failure, or a suppression, rolls back, and
        // autocommit is switched back on in every case.
        if (stamp > 0 && commitTransaction() != 0) stamp = -1;
        if (stamp <= 0) rollbackTransaction();
        setAutoCommit(true);
    }
    // Stamp 0 is returned as it is: insertArrivedMessage returned before changing the filter.
    if (stamp >= 0) return stamp;

    // Restoring the entries keeps a report that failed from counting as logged, so a retry is not
    // suppressed as a repeat of it.
    if (hadStamp) {
        m_repeat.lastLogged[number] = keptStamp;
    } else {
        m_repeat.lastLogged.erase(number);
    }
    if (hadText) {
        m_repeat.lastText[number] = keptText;
    } else {
        m_repeat.lastText.erase(number);
    }
    // The report is written to the debug file instead, without its text when noText is set.
    recordUnloggedMessage(number, noText ? std::string() : text);
    return -1;
}

void CDBoperations::recordUnloggedMessage(int number, const std::string& text) {
    // The text is cut at its first zero byte. find gives npos when there is none, and min then
    // keeps the whole text.
    const std::string kept = text.substr(0, std::min(text.find('\0'), text.size()));
    const std::string line = "Message " + std::to_string(number) + " not logged" +
                             (kept.empty() ? std::string() : ": " + kept) + "\n";
    writeDebugText(line.c_str());
}

int CDBoperations::insertArrivedMessageString(int dateYYYYMMDD, int millisecSinceMidnight,
                                              int language, const std::string& text) {
    // Cut at the first zero byte as above, then capped at kMessageTextChars before quoting.
    std::string stored = text.substr(0, std::min(text.find('\0'), text.size()));
    if (stored.size() > kMessageTextChars) stored.resize(kMessageTextChars);
    std::string statement;
    // Even a text of nothing but quotes fits once they are doubled.
    if (!Compose(statement, kMessageStatementChars,
                 "INSERT INTO arrivedMessagesString(dateYYYYMMDD,millisecSinceMidnight,lang,mess) "
                 "values (%d,%d,%d,'%s')",
                 dateYYYYMMDD, millisecSinceMidnight, language, Quoted(stored).c_str())) {
        return -1;
    }
    // Returns Execute's result, 0 or -1, which logArrivedMessage uses to decide whether to commit.
    return Execute(statement);
}
