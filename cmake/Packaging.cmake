# Installation and the Debian package.
#
#   cmake --install build --prefix /usr        (or DESTDIR=... for a staging root)
#   make package                               (build/zor_<version>_<arch>.deb)
#
# Layout (prefix /usr):
#   bin/zor, bin/zorctl          the process and the operator tool
#   bin/zor-demo                 ZOR on the demo suite in a folder of one's own
#   lib/zor/suite/               the simulated suite peers, under the image
#                                names the demo database starts
#   share/zor/                   schema.sql, demo.sql, make-suite-db,
#                                demo-data/ (the demo suite's local files) and
#                                demo-suite.sh (the demo's steps, for zor-demo)
#   share/doc/zor/               README.md
# Included at the end of the top-level CMakeLists.txt, once every target is
# defined.
include(GNUInstallDirs)

set(ZOR_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/zor)
set(ZOR_INSTALL_SUITEDIR lib/zor/suite)

# The peers are copies of one program under several image names; the copies
# are made after the build, so they are installed as files.
function(zor_install_peers destination)
  get_directory_property(peer_images DIRECTORY tools DEFINITION ZOR_UDP_PEER_IMAGES)
  get_directory_property(peer_folder DIRECTORY tools DEFINITION ZOR_SUITE_DIR)
  list(TRANSFORM peer_images PREPEND ${peer_folder}/)
  install(PROGRAMS ${peer_images} DESTINATION ${destination})
  install(TARGETS zor_grid_server RUNTIME DESTINATION ${destination})
endfunction()

if(WIN32)
  # Windows: one folder, as installed under Program Files\ZOR: zor.exe and
  # zorctl.exe with the DLLs they need beside them (scripts/windows/deploy,
  # run on the staged folder), suite\ with the simulated peers and their
  # DLLs, demo\ with the demo suite's database script and local files.
  # `cpack` in the build folder makes the zip and the NSIS installer of it.
  foreach(target zor zorctl)
    if(TARGET ${target})
      install(TARGETS ${target} RUNTIME DESTINATION .)
    endif()
  endforeach()
  if(TARGET zor_udp_peer)
    zor_install_peers(suite)
  endif()
  install(FILES suite/schema.sql suite/demo.sql DESTINATION demo)
  install(DIRECTORY suite/demo-data/ DESTINATION demo/demo-data)
  # The demo's own set-up on Windows: zor-demo.cmd makes its databases with
  # the sqlite3 shell and names the SQLite ODBC driver in its data source
  # (both built with the libraries, beside sqlite3.dll here).
  install(PROGRAMS scripts/windows/zor-demo.cmd DESTINATION .)
  foreach(tool sqlite3.exe sqlite3odbc.dll)
    find_file(ZOR_WINDOWS_${tool} ${tool} PATHS ${ZOR_WINDOWS_PREFIX} PATH_SUFFIXES bin
              NO_DEFAULT_PATH NO_CACHE)
    if(ZOR_WINDOWS_${tool})
      install(PROGRAMS ${ZOR_WINDOWS_${tool}} DESTINATION .)
    else()
      message(WARNING "${tool} is not built (scripts/windows/build-deps sqliteodbc): "
                      "the package's demo cannot make its databases without it")
    endif()
  endforeach()
  install(FILES README.md DESTINATION .)
  # The DLLs: the libraries' prefixes hold them in bin\, Qt's plugins come
  # from the last prefix (Qt's).
  set(dll_folders "")
  foreach(prefix IN LISTS ZOR_WINDOWS_PREFIX)
    string(APPEND dll_folders " \"${prefix}/bin\"")
  endforeach()
  if(TARGET zor)
    get_target_property(qt_core Qt5::Core IMPORTED_LOCATION_RELEASE)
    get_filename_component(qt_prefix "${qt_core}" DIRECTORY)
    get_filename_component(qt_prefix "${qt_prefix}" DIRECTORY)
    # The package's programs and DLLs without their debugging information
    # (CPack installs with CMAKE_INSTALL_DO_STRIP); a plain install keeps it.
    install(CODE "
      set(strip_option \"\")
      if(CMAKE_INSTALL_DO_STRIP)
        set(strip_option --strip)
      endif()
      execute_process(COMMAND \"${CMAKE_SOURCE_DIR}/scripts/windows/deploy\" \${strip_option}
                              --qt \"${qt_prefix}\"
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\"${dll_folders}
                      COMMAND_ERROR_IS_FATAL ANY)")
  endif()

  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_PACKAGE_NAME ZOR)
  set(CPACK_PACKAGE_VENDOR "ZOR project")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control process of the PEL seafloor-mapping suite")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY ZOR)
  set(CPACK_PACKAGE_FILE_NAME ZOR-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_NSIS_PACKAGE_NAME ZOR)
  set(CPACK_NSIS_DISPLAY_NAME "ZOR ${PROJECT_VERSION}")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_MENU_LINKS zor.exe "ZOR" zor-demo.cmd "ZOR demo" README.md "ZOR README")
  set(CPACK_STRIP_FILES ON)
  # A 64-bit installer for 64-bit programs: it sees the 64-bit registry and
  # Program Files as they do (and needs no 32-bit layer of Windows or Wine).
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  # The demo's data source (zor-demo.cmd) names this folder's driver: it goes
  # with the programs, and only when it is that one.
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
    ReadRegStr $0 HKCU 'Software\\ODBC\\ODBC.INI\\ZPELDB' 'Driver'
    StrCmp $0 '$INSTDIR\\sqlite3odbc.dll' 0 +3
      DeleteRegKey HKCU 'Software\\ODBC\\ODBC.INI\\ZPELDB'
      DeleteRegValue HKCU 'Software\\ODBC\\ODBC.INI\\ODBC Data Sources' 'ZPELDB'")
  include(CPack)
  return()
endif()

foreach(target zor zorctl)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(TARGET zor_udp_peer)
  zor_install_peers(${ZOR_INSTALL_SUITEDIR})
endif()

install(FILES suite/schema.sql suite/demo.sql DESTINATION ${ZOR_INSTALL_DATADIR})
install(PROGRAMS suite/make-suite-db DESTINATION ${ZOR_INSTALL_DATADIR})
install(DIRECTORY suite/demo-data/ DESTINATION ${ZOR_INSTALL_DATADIR}/demo-data
        USE_SOURCE_PERMISSIONS)
install(FILES scripts/demo-suite.sh DESTINATION ${ZOR_INSTALL_DATADIR})
install(PROGRAMS scripts/zor-demo DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- the .deb ---------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zor)
set(CPACK_PACKAGE_VENDOR "ZOR project")
set(CPACK_PACKAGE_CONTACT "ZOR project <zor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "control process of the PEL seafloor-mapping suite, with its operator tool")
set(CPACK_PACKAGE_DESCRIPTION
    "ZOR launches the suite's processes from the suite database, relays the operator's\n\
command sentences, controls raw-data logging and stops everything it started.\n\
zorctl drives a running ZOR from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# Debugging information stays in the build; the package gets stripped files.
set(CPACK_STRIP_FILES ON)

# The libraries the programs link are found by dpkg-shlibdeps (package
# dpkg-dev). What is loaded at run time by name is declared here: Qt's SQLite
# driver (the token database), the SQLite ODBC driver the data source names,
# the ODBC driver manager's tools and the sqlite3 program the scripts under
# share/zor use. Without dpkg-shlibdeps the linked libraries are listed by
# their Debian 12 package names.
set(ZOR_DEB_RUNTIME "libqt5sql5-sqlite, libsqliteodbc, unixodbc, sqlite3")
find_program(ZOR_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZOR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${ZOR_DEB_RUNTIME}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "${ZOR_DEB_RUNTIME}, libqt5core5a, libqt5gui5, libqt5widgets5, libqt5network5, libqt5sql5, libace-7.0.8, liblog4cplus-2.0.5, libsqlite3-0, libodbc2, libstdc++6, libc6")
endif()
include(CPack)

# The package, built and unpacked into a scratch root, starts from there.
if(ZOR_BUILD_TESTS AND ZOR_SANITIZE STREQUAL "" AND TARGET zor AND TARGET zorctl)
  add_test(NAME test_package_deb
           COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging/test-deb ${CMAKE_BINARY_DIR})
  set_tests_properties(test_package_deb PROPERTIES TIMEOUT 300 LABELS packaging)
endif()
