# Key estimation: the key-detection library through its binding, key names and excerpt plan.
add_executable(key_test ${CMAKE_CURRENT_LIST_DIR}/key_binding_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/key_estimation_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/key_file_test.cpp)
target_include_directories(key_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(key_test PRIVATE marvoquelin_lib GTest::gtest_main marvoquelin_warnings)
# Real tracks come from engine_fixtures.
gtest_discover_tests(key_test PROPERTIES FIXTURES_REQUIRED engine_files
                                        ENVIRONMENT ENGINE_FIXTURES=${CMAKE_CURRENT_BINARY_DIR}/engine_fixtures)

# What reaches the library from real files: this program links its own keyOfAudio in place of
# the library's and compares what it is given with full decodes (files of engine_fixtures).
add_executable(key_input_test ${CMAKE_CURRENT_LIST_DIR}/key_input_test.cpp)
target_link_libraries(key_input_test PRIVATE marvoquelin_lib GTest::gtest_main
                                             marvoquelin_warnings)
gtest_discover_tests(key_input_test DISCOVERY_MODE PRE_TEST
                     PROPERTIES FIXTURES_REQUIRED engine_files
                                ENVIRONMENT ENGINE_FIXTURES=${CMAKE_CURRENT_BINARY_DIR}/engine_fixtures)
