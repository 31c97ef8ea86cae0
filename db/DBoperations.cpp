// Stack: ODBC for the statements; SQLite's C API for the direct handle on the same file.
#include "DBoperations.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>

#include "DbBinding.h"
#include "Paths.h"
#include "TranslateChar.h"

namespace {

// Size of the buffer SQLGetInfo may fill with the database name in OpenSqlite; the local array
// there has one more char, zero-filled, so the name stays terminated.
constexpr SQLSMALLINT kDatabaseNameChars = 1000;

using dbdetail::AsInt;
using dbdetail::Binding;
using dbdetail::IntColumn;
using dbdetail::Succeeded;

}  // namespace

// Deleter for the unique_ptr that owns the direct SQLite handle.
void CDBoperations::SqliteCloser::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

CDBoperations::CDBoperations(const char* debugName)
    : m_translator(std::make_unique<CTranslateChar>(kTranslationTable)) {
    // A null debug name becomes the empty name, so later file names and messages never read a null
    // pointer.
    SetDebugName(debugName != nullptr ? debugName : "");
}

CDBoperations::~CDBoperations() {
    // The connection disconnects in its destructor. The SQLite library is
    // not shut down: other objects, the ODBC driver and the token store of
    // the same process still use it.
    m_connection.reset();
    m_sqlite.reset();
    m_debugFile.reset();
    m_translator.reset();
    m_repeat.lastLogged.clear();
    m_repeat.lastText.clear();
}

// The whole buffer is zeroed first, so the bytes after a shorter copied name are zero; at most
// kDebugNameChars characters are copied.
void CDBoperations::SetDebugName(const char* name) {
    std::memset(m_debugName, 0, sizeof m_debugName);
    std::strncpy(m_debugName, name, kDebugNameChars);
}

// The parts are joined with no separator added: temp folder, "db_", the name, "_", the number,
// ".txt". With name "ctl" and n 2 the file ends in "db_ctl_2.txt".
std::string CDBoperations::DebugFileName(const char* debugName, int n) {
    return platform::TempFolder() + "db_" + debugName + "_" + std::to_string(n) + ".txt";
}

// Opens the debug file lazily on the first call. While no file could be opened, every call
// searches again and writes nothing. Always returns 0; a null text only opens the file.
int CDBoperations::writeDebugText(const char* text) {
    if (!m_debugFile) {
        // Choosing, claiming and clearing the next name is one step for the
        // whole process: objects of one name (every handler's) must neither
        // share a file nor clear the one another object has just claimed.
        static std::mutex choosing;
        std::lock_guard<std::mutex> guard(choosing);
        std::error_code ec;
        int n = 0;
        for (;;) {
            // Finds the lowest free number: if 0 and 1 exist and 2 does not, n becomes 2.
            while (n < kDebugFiles && std::filesystem::exists(DebugFileName(m_debugName, n), ec))
                ++n;
            if (n == kDebugFiles) {  // all present: number 0 is made anew
                n = 0;
                // Mode "w" truncates file 0, so its old text is lost.
                m_debugFile.reset(std::fopen(DebugFileName(m_debugName, n).c_str(), "w"));
                break;
            }
            // Objects of one name (every handler's) may look for a free file at
            // the same moment: each claims its own, or moves on to the next.
            m_debugFile.reset(std::fopen(DebugFileName(m_debugName, n).c_str(), "wx"));
            // Any other open error ends the search with no file.
            if (m_debugFile || errno != EEXIST) break;
            ++n;
        }
        // Left empty when no file could be opened.
        m_debugPath = m_debugFile ? DebugFileName(m_debugName, n) : std::string();
        // The gap after the newest file marks where the next run starts.
        std::filesystem::remove(DebugFileName(m_debugName, (n + 1) % kDebugFiles), ec);
    }
    if (m_debugFile && text != nullptr) {
        std::fwrite(text, 1, std::strlen(text), m_debugFile.get());
        // Flushed after each text, so the file holds everything written so far even if the process
        // ends abruptly.
        std::fflush(m_debugFile.get());
    }
    return 0;
}

// Writes one line: the failure code and the ODBC return code, then the statement if any. Code 3
// with rc -1 gives "3 (-1): " followed by the statement. SQL_NO_DATA is written by name, not by
// number.
void CDBoperations::ReportFailure(int code, SQLRETURN rc, const std::string& statement) {
    if (rc == SQL_NO_DATA) {
        std::snprintf(m_errorText, sizeof m_errorText, "%d: (SQL_NO_DATA): ", code);
    } else {
        std::snprintf(m_errorText, sizeof m_errorText, "%d (%d): ", code, static_cast<int>(rc));
    }
    writeDebugText(m_errorText);
    if (!statement.empty()) writeDebugText(statement.c_str());
    writeDebugText("\n");
}

// Writes one line: "Statement refused, <reason>: <statement>".
void CDBoperations::ReportRefused(const char* reason, const std::string& statement) {
    writeDebugText("Statement refused, ");
    writeDebugText(reason);
    writeDebugText(": ");
    writeDebugText(statement.c_str());
    writeDebugText("\n");
}

// Formats into a buffer of capacity+1 chars. `out` always receives the text, cut to capacity when
// longer. With capacity 10 and a 14-char result, `out` holds the first 10 chars, the refusal is
// logged and false returned.
bool CDBoperations::Compose(std::string& out, std::size_t capacity, const char* format, ...) {
    std::vector<char> buffer(capacity + 1);
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    out.assign(buffer.data());
    if (length < 0 || static_cast<std::size_t>(length) > capacity) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "longer than %zu characters", capacity);
        ReportRefused(reason, out);
        return false;
    }
    return true;
}

int CDBoperations::QueryFirstRow(const std::string& statement, std::vector<Binding>& columns) {
    bool gotRow = false;
    // The callback returns false on the first row, so QueryAllRows stops fetching after one row.
    const int result = QueryAllRows(statement, columns, [&gotRow]() {
        gotRow = true;
        return false;  // only the first row is used
    });
    if (result != 0) return -1;
    // A query that ran but gave no row is reported as an execute failure with SQL_NO_DATA.
    if (!gotRow) {
        ReportFailure(kFailExecute, SQL_NO_DATA, statement);
        return -1;
    }
    return 0;
}

// An empty path means no file is watched, which counts as Same. A file that cannot be identified
// is Gone. A changed identity triggers a fresh login.
CDBoperations::FileState CDBoperations::CheckDatabaseFile() {
    if (m_databasePath.empty()) return FileState::Same;
    platform::FileIdentity now;
    if (!platform::IdentifyFile(m_databasePath, now)) return FileState::Gone;
    if (now == m_databaseIdentity) return FileState::Same;
    writeDebugText(
        ("Database file " + m_databasePath + " was replaced: logging in again\n").c_str());
    // connectDatabase refills the repeat filter with fresh entries; restoring the saved copy keeps
    // what was already logged.
    const MessageRepeatFilter kept = m_repeat;
    // Copies are taken because connectDatabase assigns m_dsn, m_user and m_password from the
    // pointers it is given, and it clears m_databasePath.
    const std::string dsn = m_dsn, user = m_user, password = m_password, path = m_databasePath;
    // connectDatabase clears m_databasePath before running its own query, so that query's file
    // check returns Same at once and does not start another login. Null keeps the debug name.
    const int result = connectDatabase(dsn.c_str(), user.c_str(), password.c_str(), nullptr);
    m_repeat = kept;
    if (result == 0) return FileState::Same;
    // Still watched: the next statement tries again.
    m_databasePath = path;
    return FileState::LoginFailed;
}

bool CDBoperations::DatabaseFileUsable(const std::string& statement) {
    switch (CheckDatabaseFile()) {
        case FileState::Same:
            return true;
        case FileState::Gone:
            ReportRefused(("the database file " + m_databasePath + " is gone").c_str(), statement);
            return false;
        case FileState::LoginFailed:
            ReportRefused("the database file was replaced and cannot be logged in to", statement);
            return false;
    }
    // Reached only for a value outside the enumerators.
    return false;
}

// Steps in order: file check, statement allocation, binding each column i to result column i+1,
// execution, an optional column count, then fetching. Every failure is reported and returns -1.
int CDBoperations::QueryAllRows(const std::string& statement, std::vector<Binding>& columns,
                                const std::function<bool()>& onRow, const StatementSteps& steps) {
    if (!DatabaseFileUsable(statement)) return -1;
    dbdetail::StatementScope scope(m_hstmt);
    m_rc = m_hdbc != SQL_NULL_HDBC ? SQLAllocHandle(SQL_HANDLE_STMT, m_hdbc, &m_hstmt)
                                   : SQL_INVALID_HANDLE;
    if (!Succeeded(static_cast<SQLRETURN>(m_rc))) {
        m_hstmt = SQL_NULL_HSTMT;
        ReportFailure(kFailAlloc, static_cast<SQLRETURN>(m_rc), statement);
        return -1;
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        Binding& column = columns[i];
        m_rc = SQLBindCol(m_hstmt, static_cast<SQLUSMALLINT>(i + 1), column.cType, column.buffer,
                          column.size, &column.indicator);
        if (!Succeeded(static_cast<SQLRETURN>(m_rc))) {
            // A failure on the first binding uses the code the caller chose in steps.
            ReportFailure(i == 0 ? steps.firstBindFailure : kFailBind, static_cast<SQLRETURN>(m_rc),
                          statement);
            return -1;
        }
    }
    m_rc = SQLExecDirect(m_hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement.c_str())),
                         SQL_NTS);
    const bool executed =
        Succeeded(static_cast<SQLRETURN>(m_rc)) || (steps.noDataExecutes && m_rc == SQL_NO_DATA);
    if (!executed) {
        ReportFailure(kFailExecute, static_cast<SQLRETURN>(m_rc), statement);
        return -1;
    }
    if (steps.countColumns) {
        SQLSMALLINT columnCount = 0;
        m_rc = SQLNumResultCols(m_hstmt, &columnCount);
        if (!Succeeded(static_cast<SQLRETURN>(m_rc))) {
            ReportFailure(kFailColumns, static_cast<SQLRETURN>(m_rc), statement);
            return -1;
        }
    }
    // Without a callback the statement runs but no row is fetched; Execute relies on this.
    if (!onRow) return 0;
    for (;;) {
        m_rc = SQLFetch(m_hstmt);
        if (m_rc == SQL_NO_DATA) return 0;
        if (!Succeeded(static_cast<SQLRETURN>(m_rc))) {
            // With quietFetch, a fetch error ends the query as success without a report.
            if (steps.quietFetch) return 0;
            ReportFailure(kFailExecute, static_cast<SQLRETURN>(m_rc), statement);
            return -1;
        }
        for (Binding& column : columns) column.ClearIfNull();
        // A callback returning false stops fetching with success.
        if (!onRow()) return 0;
    }
}

int CDBoperations::QueryAllRows(const std::string& statement, std::vector<Binding>& columns,
                                const std::function<bool()>& onRow) {
    return QueryAllRows(statement, columns, onRow, StatementSteps());
}

int CDBoperations::Execute(const std::string& statement, const StatementSteps& steps) {
    std::vector<Binding> noColumns;
    return QueryAllRows(statement, noColumns, nullptr, steps);
}

int CDBoperations::Execute(const std::string& statement) {
    return Execute(statement, StatementSteps());
}

int CDBoperations::connectDatabase(const char* dsn, const char* user, const char* password,
                                   const char* newDebugName) {
    // Any null argument returns -1 before anything is changed.
    if (dsn == nullptr || user == nullptr || password == nullptr) return -1;
    // A second login replaces the first.
    m_sqlite.reset();
    m_hdbc = SQL_NULL_HDBC;
    m_databasePath.clear();
    m_dsn = dsn;
    m_user = user;
    m_password = password;
    // Replacing the connection destroys the previous one, which disconnects it.
    m_connection = std::make_unique<CDBconnection>();
    m_connection->setDsn(dsn);
    m_connection->setUser(user);
    m_connection->setPassword(password);
    if (m_connection->connect() != 0) return -1;
    m_hdbc = m_connection->Handle();
    if (m_hdbc == SQL_NULL_HDBC) return -1;
    // The debug name changes only after a successful login; null keeps the current one.
    if (newDebugName != nullptr) SetDebugName(newDebugName);

    // Every number with a text is known to the repeat filter from the start.
    const std::string statement = "SELECT number FROM messages WHERE lang=3 ORDER BY number";
    SQLUINTEGER number = 0;
    std::vector<Binding> columns{IntColumn(number)};
    // Each message number starts with lastLogged 0 and lastText " ".
    const int result = QueryAllRows(statement, columns, [this, &number]() {
        m_repeat.lastLogged[AsInt(number)] = 0;
        m_repeat.lastText[AsInt(number)] = " ";
        return true;
    });
    // The connection stays open and m_hdbc stays set even when this query fails.
    if (result != 0) return -1;

    m_repeat.windowMs = kRepeatWindowMs;
    // A failure to open SQLite does not change the result of 0.
    OpenSqlite();
    return 0;
}

void CDBoperations::OpenSqlite() {
    m_sqlite.reset();
    char name[kDatabaseNameChars + 1] = {};
    SQLSMALLINT length = 0;
    // Only SQL_SUCCESS is accepted; SQL_SUCCESS_WITH_INFO, as on a truncated name, leaves no
    // SQLite handle and no watched file.
    if (SQLGetInfo(m_hdbc, SQL_DATABASE_NAME, name, kDatabaseNameChars, &length) != SQL_SUCCESS) {
        return;
    }
    // The file the login opened, watched from now on.
    const std::string path = platform::LocalFilePath(name);
    // The identity is recorded even when the SQLite open below fails, so CheckDatabaseFile still
    // watches the file.
    if (platform::IdentifyFile(path, m_databaseIdentity)) m_databasePath = path;
    sqlite3_initialize();
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // Takes ownership before the result is checked, because sqlite3_open_v2 may return a handle on
    // failure that must still be closed.
    std::unique_ptr<sqlite3, SqliteCloser> db(raw);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "SQLite specific, %s: Can't open database %s: %s\n", m_debugName, name,
                     raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return;
    }
    std::fprintf(stderr, "SQLite specific, %s: Opened database %s successfully\n", m_debugName,
                 name);
    // A failed busy timeout is only reported; the handle is kept.
    if (sqlite3_busy_timeout(raw, kSqliteBusyTimeoutMs) != SQLITE_OK) {
        std::fprintf(stderr, "SQLite specific, %s: Can't set timeout for database %s: %s\n",
                     m_debugName, name, sqlite3_errmsg(raw));
    } else {
        std::fprintf(stderr, "SQLite specific, %s: Setting timeout %dms for database %s\n",
                     m_debugName, kSqliteBusyTimeoutMs, name);
    }
    m_sqlite = std::move(db);
}

// Sets mode to 1 only for SQL_AUTOCOMMIT_ON, otherwise 0. With no connection the call fails as an
// invalid handle and returns -1.
int CDBoperations::getAutoCommit(int& mode) {
    SQLULEN value = 0;
    m_rc = m_hdbc != SQL_NULL_HDBC
               ? SQLGetConnectAttr(m_hdbc, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr)
               : SQL_INVALID_HANDLE;
    if (!Succeeded(static_cast<SQLRETURN>(m_rc)) && m_rc != SQL_NO_DATA) {
        ReportFailure(kFailExecute, static_cast<SQLRETURN>(m_rc), std::string());
        return -1;
    }
    mode = value == SQL_AUTOCOMMIT_ON ? 1 : 0;
    return 0;
}

int CDBoperations::setAutoCommit(bool on) {
    const SQLULEN value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    m_rc = m_hdbc != SQL_NULL_HDBC ? SQLSetConnectAttr(m_hdbc, SQL_ATTR_AUTOCOMMIT,
                                                       reinterpret_cast<SQLPOINTER>(value), 0)
                                   : SQL_INVALID_HANDLE;
    if (!Succeeded(static_cast<SQLRETURN>(m_rc)) && m_rc != SQL_NO_DATA) {
        ReportFailure(kFailExecute, static_cast<SQLRETURN>(m_rc), std::string());
        return -1;
    }
    return 0;
}

// Shared by commit and rollback. SQL_NO_DATA counts as success, and no connection fails as an
// invalid handle.
int CDBoperations::EndTransaction(SQLSMALLINT completion) {
    m_rc = m_hdbc != SQL_NULL_HDBC ? SQLEndTran(SQL_HANDLE_DBC, m_hdbc, completion)
                                   : SQL_INVALID_HANDLE;
    if (!Succeeded(static_cast<SQLRETURN>(m_rc)) && m_rc != SQL_NO_DATA) {
        ReportFailure(kFailExecute, static_cast<SQLRETURN>(m_rc), std::string());
        return -1;
    }
    return 0;
}

int CDBoperations::commitTransaction() {
    return EndTransaction(SQL_COMMIT);
}

int CDBoperations::rollbackTransaction() {
    return EndTransaction(SQL_ROLLBACK);
}
