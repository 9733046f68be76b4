# Permission gate, scopes, the local-file scheme and the plugins' plain logic.
add_executable(acl_test
  ${CMAKE_CURRENT_LIST_DIR}/acl_gate_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acl_scope_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acl_local_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acl_file_uri_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acl_file_body_stream_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acl_event_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acl_plugins_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acl_dialog_filter_test.cpp)
target_link_libraries(acl_test PRIVATE marvoquelin_lib GTest::gtest_main marvoquelin_warnings)
gtest_discover_tests(acl_test DISCOVERY_TIMEOUT 30)

# Window tests under Xvfb: a host program around a test page, a drag source, and the driver.
add_executable(acl_window_host ${CMAKE_CURRENT_LIST_DIR}/acl_window_host.cpp)
target_link_libraries(acl_window_host PRIVATE marvoquelin_lib marvoquelin_warnings)
foreach(window_test drop dialog confirm link guard-drop guard-page guard-bridge guard-menu
                    swap-race)
  add_test(NAME acl_window_${window_test}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/acl_window_test.sh ${window_test}
                   $<TARGET_FILE:acl_window_host> $<TARGET_FILE:drag_source>)
  set_tests_properties(acl_window_${window_test} PROPERTIES TIMEOUT 120)
endforeach()
