# The libraries of the Windows cross build (cmake/mingw-w64.cmake): SQLite,
# log4cplus, ACE and Qt built by scripts/windows/build-deps, whose prefixes
# ZOR_WINDOWS_PREFIX lists; ODBC and Winsock from MinGW-w64; Boost.Asio's
# headers from the build machine; GoogleTest from its Debian sources.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

set(ZOR_WINDOWS_PREFIX "$ENV{ZOR_WINDOWS_PREFIX}" CACHE STRING
    "Prefixes of the Windows libraries (scripts/windows/build-deps --print-prefixes)")
set(pkg_dirs "")
foreach(prefix IN LISTS ZOR_WINDOWS_PREFIX)
  list(APPEND pkg_dirs ${prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" pkg_dirs "${pkg_dirs}")
if(pkg_dirs STREQUAL "")
  set(pkg_dirs ${CMAKE_BINARY_DIR}/no-windows-prefix)  # an empty one means the defaults
endif()
# Only the cross prefixes: the build machine's .pc files describe Linux libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

pkg_check_modules(ACE QUIET IMPORTED_TARGET ACE)
pkg_check_modules(LOG4CPLUS QUIET IMPORTED_TARGET log4cplus)
pkg_check_modules(SQLITE3 QUIET IMPORTED_TARGET sqlite3)
find_package(Qt5 5.15 QUIET COMPONENTS Core Gui Widgets Network Sql)
# ACE is built with its inline functions in the headers; its users must see
# them the same way.
if(ACE_FOUND)
  set_property(TARGET PkgConfig::ACE APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS __ACE_INLINE__)
endif()

# ODBC is part of Windows; the driver manager's installer calls with it.
add_library(zor_odbc INTERFACE)
target_link_libraries(zor_odbc INTERFACE odbc32 odbccp32)
add_library(PkgConfig::ODBC ALIAS zor_odbc)
add_library(PkgConfig::ODBCINST ALIAS zor_odbc)

# Boost.Asio and Boost.System are headers only: the build machine's serve,
# seen through a folder that holds nothing else of /usr/include.
set(boost_view ${CMAKE_BINARY_DIR}/boost-headers)
file(MAKE_DIRECTORY ${boost_view})
file(CREATE_LINK /usr/include/boost ${boost_view}/boost SYMBOLIC)
add_library(zor_boost INTERFACE)
target_include_directories(zor_boost SYSTEM INTERFACE ${boost_view})
target_compile_definitions(zor_boost INTERFACE BOOST_ERROR_CODE_HEADER_ONLY)
target_link_libraries(zor_boost INTERFACE ws2_32 mswsock)
add_library(Boost::system ALIAS zor_boost)
add_library(Boost::boost ALIAS zor_boost)
add_library(Boost::headers ALIAS zor_boost)

# Where Wine finds the DLLs (':'-separated, for scripts/windows/wine-run) of a program run from the build folder: the
# libraries' prefixes and the compiler's run-time (C++, GCC, threads).
set(ZOR_WINEPATH "")
foreach(prefix IN LISTS ZOR_WINDOWS_PREFIX)
  string(APPEND ZOR_WINEPATH "${prefix}/bin:")
endforeach()
foreach(dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(dll_dir ${dll_path} DIRECTORY)
  get_filename_component(dll_dir ${dll_dir} REALPATH)
  string(APPEND ZOR_WINEPATH "${dll_dir}:")
endforeach()

if(ZOR_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# What the libraries found so far allow, layer by layer (the cache is filled
# one library at a time); everything once all are there.
set(windows_folders platform)
if(ACE_FOUND AND LOG4CPLUS_FOUND)
  list(APPEND windows_folders Libs/LogTrace fsm net)
  if(SQLITE3_FOUND AND Qt5_FOUND)
    list(APPEND windows_folders db messages handler control app tools)
  endif()
endif()
if(NOT (ACE_FOUND AND LOG4CPLUS_FOUND AND SQLITE3_FOUND AND Qt5_FOUND))
  message(STATUS "Windows build: ACE ${ACE_FOUND}, log4cplus ${LOG4CPLUS_FOUND}, "
                 "SQLite ${SQLITE3_FOUND}, Qt ${Qt5_FOUND}: building ${windows_folders}")
  set(ZOR_FOLDERS ${windows_folders})
endif()
