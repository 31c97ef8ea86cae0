/*
 * Logs in to an ODBC data source with the suite's fixed user and password, and runs a query whose
 * columns all come back as text. QueryText executes through a Statement, which frees its handle on
 * every return path. It binds each column as character data into its own buffer, then fetches rows
 * until the driver reports no more data, copying each buffer out as a string.
 */
#include "ZorctlOdbc.h"

#include <ProcessDatabase.h>

namespace zorctl {

bool Login(CDBconnection& connection, const std::string& dsn, std::string& error) {
    connection.setDsn(dsn.c_str());
    connection.setUser(kSuiteUser);
    connection.setPassword(kSuitePassword);
    // A return of 0 from connect() counts as success; any other value leaves the readable reason
    // below and returns false.
    if (connection.connect() == 0) return true;
    error = "cannot log in to the data source \"" + dsn +
            "\" (is it in the odbc.ini that ODBCINI and ODBCSYSINI point at, and does its "
            "database file exist?)";
    return false;
}

std::optional<std::vector<std::vector<std::string>>> QueryText(CDBconnection& connection,
                                                               const std::string& sql,
                                                               std::size_t columns,
                                                               std::size_t maxChars) {
    Statement statement(connection.Handle());
    if (statement.Handle() == SQL_NULL_HSTMT) return std::nullopt;
    // Each buffer has one byte more than maxChars to hold the terminating zero, so a value of up
    // to maxChars characters comes back whole; with the default 1024, each buffer is 1025 bytes.
    std::vector<std::vector<char>> buffers(columns, std::vector<char>(maxChars + 1));
    std::vector<SQLLEN> indicators(columns, 0);
    if (!SQL_SUCCEEDED(SQLExecDirect(statement.Handle(),
                                     reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                     SQL_NTS)))
        return std::nullopt;
    // ODBC numbers columns from 1, hence c + 1; once bound, every fetch below writes straight into
    // these buffers.
    for (std::size_t c = 0; c < columns; ++c) {
        if (!SQL_SUCCEEDED(SQLBindCol(statement.Handle(), static_cast<SQLUSMALLINT>(c + 1),
                                      SQL_C_CHAR, buffers[c].data(),
                                      static_cast<SQLLEN>(buffers[c].size()), &indicators[c])))
            return std::nullopt;
    }
    std::vector<std::vector<std::string>> rows;
    for (;;) {
        const SQLRETURN rc = SQLFetch(statement.Handle());
        if (rc == SQL_NO_DATA) break;
        // A fetch error throws away the rows already read: the caller gets an empty optional,
        // never a partial result.
        if (!SQL_SUCCEEDED(rc)) return std::nullopt;
        std::vector<std::string> row;
        for (std::size_t c = 0; c < columns; ++c) {
            // The driver ends the text within the buffer; a longer value is cut.
            row.emplace_back(indicators[c] == SQL_NULL_DATA ? "" : std::string(buffers[c].data()));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace zorctl
