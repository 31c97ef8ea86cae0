#pragma once
// Plain reads of the suite database for zorctl: a login to the data source
// and a query whose columns all come back as text, each cut to a bound.

#include <DBconnection.h>

#include <optional>
#include <string>
#include <vector>

namespace zorctl {

// One statement handle, freed whichever way the read ends.
class Statement {
  public:
    explicit Statement(SQLHDBC connection) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &m_handle)))
            m_handle = SQL_NULL_HSTMT;
    }
    ~Statement() {
        if (m_handle != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, m_handle);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    SQLHSTMT Handle() const { return m_handle; }

  private:
    SQLHSTMT m_handle = SQL_NULL_HSTMT;
};

// Logs in to the data source with the suite's user; false (with `error`
// set to a readable reason) when it cannot.
bool Login(CDBconnection& connection, const std::string& dsn, std::string& error);

// Every row of the query, `columns` text columns each (NULL as ""), every
// value cut to `maxChars`. Empty optional when the statement fails.
std::optional<std::vector<std::vector<std::string>>> QueryText(CDBconnection& connection,
                                                               const std::string& sql,
                                                               std::size_t columns,
                                                               std::size_t maxChars = 1024);

}  // namespace zorctl
