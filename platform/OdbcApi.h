#pragma once
// The ODBC API (unixODBC on Linux, the system's driver manager on Windows).
// On Windows its headers build on windows.h, which must come first.

#ifdef _WIN32
// The suite's texts are bytes, so the calls are the ANSI ones whatever
// UNICODE says (Qt's Windows builds define it, which would turn SQLConnect
// into SQLConnectW).
#ifndef SQL_NOUNICODEMAP
#define SQL_NOUNICODEMAP
#endif
#include <winsock2.h>
// after winsock2.h
#include <windows.h>
#endif

#include <sql.h>
#include <sqlext.h>
