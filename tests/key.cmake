# Key estimation: the key-detection library through its binding, key names and excerpt plan.
add_executable(key_test ${CMAKE_CURRENT_LIST_DIR}/key_binding_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/key_estimation_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/key_file_test.cpp)
target_include_directories(key_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(key_test PRIVATE marvoquelin_lib GTest::gtest_main marvoquelin_warnings)
gtest_discover_tests(key_test)
