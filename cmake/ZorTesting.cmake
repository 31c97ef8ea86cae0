# zor_add_test(NAME <name> SOURCES <files...> LIBS <libs...>
#              [NETNS] [PIDNS] [TSAN] [EACH_CASE] [LABELS <labels...>] [TIMEOUT <s>])
#
# One GoogleTest executable registered as one CTest test, or with EACH_CASE
# as one CTest test per test case ("<name>/<Suite>.<Case>"), found by
# listing the program's cases after it is built: with NETNS or PIDNS each
# case then runs in namespaces of its own, so the cases of a program never
# share ports or processes and CTest may run them side by side.
#  NETNS  runs it in a private network namespace with loopback up, so tests
#         that bind the system's fixed ports never collide with each other
#         or with anything running on the machine.
#  PIDNS  also gives it a PID namespace of its own (implies NETNS): kills by
#         image name reach only its own processes, and whatever it leaves
#         running ends with it.
#  TSAN   marks it as part of the thread-sanitizer run (label "tsan").
include(GoogleTest)
set(ZOR_NETNS_RUN ${CMAKE_SOURCE_DIR}/scripts/netns-run)
# Fails a test program that ended before GoogleTest finished its run.
set(ZOR_GTEST_GUARD ${CMAKE_SOURCE_DIR}/scripts/gtest-guard)

function(zor_add_test)
  cmake_parse_arguments(T "NETNS;PIDNS;TSAN;EACH_CASE" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  set(labels ${T_LABELS})
  if(T_TSAN)
    list(APPEND labels tsan)
  endif()
  set(wrapper ${ZOR_GTEST_GUARD})
  if(WIN32)
    # Under Wine, each test program with a Wine prefix (and so a wineserver)
    # of its own: its process snapshots and kills by image name see only
    # its own programs, which is what the PID namespace gives on Linux.
    # Fixed ports still want a network of their own.
    set(wrapper ${ZOR_GTEST_GUARD} ${CMAKE_CROSSCOMPILING_EMULATOR})
    if(T_NETNS OR T_PIDNS)
      set(wrapper ${ZOR_NETNS_RUN} ${wrapper})
      list(APPEND labels netns)
    endif()
  elseif(T_PIDNS)
    set(wrapper ${ZOR_NETNS_RUN} --pid ${ZOR_GTEST_GUARD})
    list(APPEND labels netns pidns)
  elseif(T_NETNS)
    set(wrapper ${ZOR_NETNS_RUN} ${ZOR_GTEST_GUARD})
    list(APPEND labels netns)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(environment
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp"
    "UBSAN_OPTIONS=print_stacktrace=1"
    "TSAN_OPTIONS=second_deadlock_stack=1")
  if(WIN32)
    # The ODBC driver manager under Wine is the host's, which reads its
    # data sources from the environment Wine was started with: a folder per
    # test, which the suite-database fixture fills.
    list(APPEND environment "WINEPREFIX=${CMAKE_BINARY_DIR}/wine/${T_NAME}"
         "ZOR_WINE_TEMPLATE=${CMAKE_BINARY_DIR}/wine/template"
         "ZOR_WINEPATH=${ZOR_WINEPATH}" "ZOR_WINE_END_PREFIX=1"
         "ODBCSYSINI=${CMAKE_BINARY_DIR}/wine/${T_NAME}-odbc"
         "ODBCINI=${CMAKE_BINARY_DIR}/wine/${T_NAME}-odbc/odbc.ini")
  endif()
  if(T_EACH_CASE)
    # The wrapper goes in front of both the listing and every case's run.
    set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR ${wrapper})
    gtest_discover_tests(${T_NAME} TEST_PREFIX ${T_NAME}/ DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}" ENVIRONMENT "${environment}")
  else()
    add_test(NAME ${T_NAME} COMMAND ${wrapper} $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}"
      ENVIRONMENT "${environment}")
  endif()
  if(T_TSAN)
    set_property(GLOBAL APPEND PROPERTY ZOR_TSAN_TARGETS ${T_NAME})
  endif()
endfunction()

# zor_label_wine_drive(<test> <label>)
#
# Under Wine: the test's prefix is made (its server ended with it) and its
# C: drive labelled <label> before the test starts, since Wine's mount
# manager reads the label (drive_c/.windows-label) once, when the prefix's
# server starts. The test finds the label in ZOR_WINE_LABEL.
function(zor_label_wine_drive test label)
  add_test(NAME ${test}_label COMMAND bash -c
    "${CMAKE_SOURCE_DIR}/scripts/windows/wine-run cmd /c exit 0 && printf '%s\\n' ${label} > \"$WINEPREFIX/drive_c/.windows-label\"")
  set_tests_properties(${test}_label PROPERTIES FIXTURES_SETUP ${test}_label
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine/${test};ZOR_WINE_TEMPLATE=${CMAKE_BINARY_DIR}/wine/template;ZOR_WINE_END_PREFIX=1")
  set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED ${test}_label)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ZOR_WINE_LABEL=${label})
endfunction()
