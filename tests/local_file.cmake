# Window tests of the local-file scheme and the drops under Xvfb: a host program around a test
# page (tests/local_file_window_host.cpp) and the driver (tests/local_file_window_test.sh).
add_executable(local_file_window_host ${CMAKE_CURRENT_LIST_DIR}/local_file_window_host.cpp)
target_link_libraries(local_file_window_host PRIVATE marvoquelin_lib marvoquelin_warnings)
foreach(window_test swap-race other-host)
  add_test(NAME local_file_window.${window_test}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/local_file_window_test.sh ${window_test}
                   $<TARGET_FILE:local_file_window_host> $<TARGET_FILE:drag_source>)
  set_tests_properties(local_file_window.${window_test} PROPERTIES TIMEOUT 180)
endforeach()
