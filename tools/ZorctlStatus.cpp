/*
 * Reads the process-id list the suite keeps in its database and asks the operating system whether
 * each listed process still runs. It then lays the rows out as a fixed-width table.
 * ReadRegisteredProcesses opens its own connection for the one query and closes it on return;
 * FormatStatus works only on the rows it got.
 */
#include "ZorctlStatus.h"

#include <DBconnection.h>
#include <PeerSupport.h>
#include <Process.h>
#include <ProcessDatabase.h>

#include <algorithm>

#include "ZorctlOdbc.h"

namespace zorctl {

std::optional<std::vector<RegisteredProcess>> ReadRegisteredProcesses(const std::string& dsn,
                                                                      std::string& error) {
    CDBconnection connection;
    if (!Login(connection, dsn, error)) return std::nullopt;
    Statement statement(connection.Handle());
    SQLINTEGER pid = 0;
    char name[256] = {};
    SQLLEN pidIndicator = 0, nameIndicator = 0;
    const char* query = "SELECT pid, proc_name FROM pid_list ORDER BY proc_name, pid";
    // Each step runs only when the one before it succeeded, so a missing handle, a failed execute
    // or a failed bind leaves ok false and the fetch loop never starts.
    bool ok =
        statement.Handle() != SQL_NULL_HSTMT &&
        SQL_SUCCEEDED(SQLExecDirect(
            statement.Handle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(query)), SQL_NTS)) &&
        SQL_SUCCEEDED(
            SQLBindCol(statement.Handle(), 1, SQL_C_SLONG, &pid, sizeof pid, &pidIndicator)) &&
        SQL_SUCCEEDED(
            SQLBindCol(statement.Handle(), 2, SQL_C_CHAR, name, sizeof name, &nameIndicator));
    std::vector<RegisteredProcess> rows;
    while (ok) {
        const SQLRETURN rc = SQLFetch(statement.Handle());
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            ok = false;
            break;
        }
        RegisteredProcess row;
        // A NULL pid becomes 0, which the alive test below counts as not running without asking
        // the system.
        row.pid = pidIndicator == SQL_NULL_DATA ? 0 : static_cast<int>(pid);
        row.name = nameIndicator == SQL_NULL_DATA ? "" : std::string(name);
        row.alive = row.pid > 0 && platform::IsProcessRunning(row.pid);
        rows.push_back(row);
    }
    // Any failure, including one after some rows were fetched, discards those rows and reports the
    // whole table as unreadable.
    if (!ok) {
        error = "cannot read the process-id list (table pid_list) of \"" + dsn + "\"";
        return std::nullopt;
    }
    return rows;
}

std::string FormatStatus(const std::vector<RegisteredProcess>& rows) {
    // The name column is as wide as the longest escaped name, and at least as wide as the header;
    // every cell is then padded to that width plus two spaces.
    size_t width = 4;  // "NAME"
    // Names come from the database: shown escaped, one line each.
    for (const auto& row : rows) width = std::max(width, peer::Escape(row.name).size());
    auto line = [width](const std::string& name, const std::string& pid, const std::string& state) {
        std::string text = name + std::string(width - name.size() + 2, ' ');
        // The PID cell is padded to 10 characters, so "12345" gets five spaces; a pid of 10 or
        // more digits still gets one space.
        text += pid + std::string(pid.size() < 10 ? 10 - pid.size() : 1, ' ');
        return text + state + "\n";
    };
    std::string out = line("NAME", "PID", "STATE");
    for (const auto& row : rows)
        out += line(peer::Escape(row.name), std::to_string(row.pid), row.alive ? "alive" : "gone");
    return out;
}

}  // namespace zorctl
