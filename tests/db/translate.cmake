zor_add_test(NAME test_translate SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_translate.cpp LIBS db)
