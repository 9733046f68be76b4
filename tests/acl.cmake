# Permission gate, scopes, the local-file scheme and the plugins' plain logic.
add_executable(acl_test
  ${CMAKE_CURRENT_LIST_DIR}/acl_gate_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acl_scope_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acl_local_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acl_event_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acl_plugins_test.cpp)
target_link_libraries(acl_test PRIVATE marvoquelin_lib GTest::gtest_main marvoquelin_warnings)
gtest_discover_tests(acl_test DISCOVERY_TIMEOUT 30)
