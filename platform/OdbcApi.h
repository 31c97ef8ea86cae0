#pragma once
// The ODBC API (unixODBC on Linux, the system's driver manager on Windows).
// On Windows its headers build on windows.h, which must come first.

#ifdef _WIN32
#include <winsock2.h>
// after winsock2.h
#include <windows.h>
#endif

#include <sql.h>
#include <sqlext.h>
