# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads, so
# that std::thread and std::mutex exist). Used by scripts/windows/build-deps
# for the libraries and by `make windows` for ZOR itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZOR_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ZOR_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZOR_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# The dependency prefix built by scripts/windows/build-deps comes first; the
# MinGW sysroot second. Programs (moc, uic, rcc) come from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZOR_MINGW_TRIPLE})
if(DEFINED ENV{ZOR_WINDOWS_PREFIX})
  list(PREPEND CMAKE_FIND_ROOT_PATH $ENV{ZOR_WINDOWS_PREFIX})
endif()
if(ZOR_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${ZOR_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, through a wrapper that keeps it quiet and
# makes its prefix on first use.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run)
