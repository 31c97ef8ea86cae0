// Connects through one ODBC driver DLL directly, without a driver manager,
// runs one query and prints the rows, one per line, columns separated by
// '|':
//   odbc-driver-probe DRIVER.dll CONNECTION-STRING QUERY
// The package's demo names its driver in a data source of the registry;
// this is how a test shows that the driver it ships loads on Windows, reads
// that data source (the driver reads its attributes itself) and answers.
// Status 0 on success, 1 with the driver's diagnostics otherwise. The driver
// is a Unicode one: its text calls are the W ones (a driver manager maps
// the ANSI calls onto them).
// windows.h first: the ODBC headers use its types.
// clang-format off
#include <windows.h>
#include <sql.h>
#include <sqlext.h>
// clang-format on

#include <cstdio>
#include <string>

namespace {

struct Driver {
    decltype(&SQLAllocHandle) allocHandle = nullptr;
    decltype(&SQLSetEnvAttr) setEnvAttr = nullptr;
    decltype(&SQLDriverConnectW) driverConnect = nullptr;
    decltype(&SQLExecDirectW) execDirect = nullptr;
    decltype(&SQLNumResultCols) numResultCols = nullptr;
    decltype(&SQLFetch) fetch = nullptr;
    decltype(&SQLGetData) getData = nullptr;
    decltype(&SQLGetDiagRecW) getDiagRec = nullptr;
    decltype(&SQLDisconnect) disconnect = nullptr;
    decltype(&SQLFreeHandle) freeHandle = nullptr;
};

template <typename F>
bool Resolve(HMODULE module, const char* name, F& function) {
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (function == nullptr)
        std::fprintf(stderr, "odbc-driver-probe: the driver has no %s\n", name);
    return function != nullptr;
}

std::wstring Wide(const char* text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
    wide.resize(wide.size() - 1);
    return wide;
}

bool Ok(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

int Fail(const Driver& d, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    std::fprintf(stderr, "odbc-driver-probe: %s failed\n", what);
    SQLWCHAR state[6] = {};
    SQLWCHAR text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    for (SQLSMALLINT i = 1;
         handle != SQL_NULL_HANDLE &&
         Ok(d.getDiagRec(type, handle, i, state, &native, text,
                         static_cast<SQLSMALLINT>(sizeof text / sizeof text[0]), &length));
         ++i) {
        std::fprintf(stderr, "  [%ls] %ls\n", reinterpret_cast<const wchar_t*>(state),
                     reinterpret_cast<const wchar_t*>(text));
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "Usage: odbc-driver-probe DRIVER.dll CONNECTION-STRING QUERY\n");
        return 2;
    }
    // As the driver manager loads a driver: its own folder first for the
    // DLLs it needs.
    HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        std::fprintf(stderr, "odbc-driver-probe: cannot load %s (error %lu)\n", argv[1],
                     GetLastError());
        return 1;
    }
    Driver d;
    if (!Resolve(module, "SQLAllocHandle", d.allocHandle) ||
        !Resolve(module, "SQLSetEnvAttr", d.setEnvAttr) ||
        !Resolve(module, "SQLDriverConnectW", d.driverConnect) ||
        !Resolve(module, "SQLExecDirectW", d.execDirect) ||
        !Resolve(module, "SQLNumResultCols", d.numResultCols) ||
        !Resolve(module, "SQLFetch", d.fetch) || !Resolve(module, "SQLGetData", d.getData) ||
        !Resolve(module, "SQLGetDiagRecW", d.getDiagRec) ||
        !Resolve(module, "SQLDisconnect", d.disconnect) ||
        !Resolve(module, "SQLFreeHandle", d.freeHandle)) {
        return 1;
    }
    SQLHENV env = SQL_NULL_HENV;
    if (!Ok(d.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return Fail(d, SQL_HANDLE_ENV, env, "SQLAllocHandle(ENV)");
    d.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!Ok(d.allocHandle(SQL_HANDLE_DBC, env, &dbc)))
        return Fail(d, SQL_HANDLE_ENV, env, "SQLAllocHandle(DBC)");
    std::wstring connection = Wide(argv[2]);
    SQLWCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;
    if (!Ok(d.driverConnect(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&connection[0]),
                            static_cast<SQLSMALLINT>(connection.size()), out,
                            static_cast<SQLSMALLINT>(sizeof out / sizeof out[0]), &outLength,
                            SQL_DRIVER_NOPROMPT)))
        return Fail(d, SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!Ok(d.allocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
        return Fail(d, SQL_HANDLE_DBC, dbc, "SQLAllocHandle(STMT)");
    std::wstring query = Wide(argv[3]);
    if (!Ok(d.execDirect(stmt, reinterpret_cast<SQLWCHAR*>(&query[0]),
                         static_cast<SQLINTEGER>(query.size()))))
        return Fail(d, SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    SQLSMALLINT columns = 0;
    d.numResultCols(stmt, &columns);
    SQLRETURN rc;
    while (Ok(rc = d.fetch(stmt))) {
        std::string row;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
            char value[512] = {};
            SQLLEN length = 0;
            if (!Ok(d.getData(stmt, c, SQL_C_CHAR, value, sizeof value, &length)))
                return Fail(d, SQL_HANDLE_STMT, stmt, "SQLGetData");
            if (c > 1) row += '|';
            row += length == SQL_NULL_DATA ? "NULL" : value;
        }
        std::printf("%s\n", row.c_str());
    }
    if (rc != SQL_NO_DATA) return Fail(d, SQL_HANDLE_STMT, stmt, "SQLFetch");
    d.freeHandle(SQL_HANDLE_STMT, stmt);
    d.disconnect(dbc);
    d.freeHandle(SQL_HANDLE_DBC, dbc);
    d.freeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
