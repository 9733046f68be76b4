# The desktop shell: embedded assets, configuration, bridge protocol and routing (no display),
# and window tests of the real program under Xvfb.
marvoquelin_pack_page(shell_fixture_page ${CMAKE_CURRENT_LIST_DIR}/fixtures/page
                      fixture_page_assets)

add_executable(shell_test
  ${CMAKE_CURRENT_LIST_DIR}/shell_assets_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_config_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_bridge_test.cpp)
target_compile_definitions(shell_test PRIVATE
                           FIXTURE_PAGE_DIR="${CMAKE_CURRENT_LIST_DIR}/fixtures/page")
target_link_libraries(shell_test PRIVATE marvoquelin_lib shell_fixture_page marvoquelin_page
                      GTest::gtest_main marvoquelin_warnings)
gtest_discover_tests(shell_test DISCOVERY_TIMEOUT 30)

# Test programs: the real start-up over the fixture page, and one whose context build fails.
add_executable(shell_fixture_program ${CMAKE_CURRENT_LIST_DIR}/shell_fixture_main.cpp)
target_link_libraries(shell_fixture_program PRIVATE marvoquelin_lib shell_fixture_page)
add_executable(shell_failing_context_program ${CMAKE_CURRENT_LIST_DIR}/shell_fixture_main.cpp)
target_compile_definitions(shell_failing_context_program PRIVATE FAILING_CONTEXT)
target_link_libraries(shell_failing_context_program PRIVATE marvoquelin_lib shell_fixture_page)

pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(shell_x11_close ${CMAKE_CURRENT_LIST_DIR}/shell_x11_close.cpp)
target_link_libraries(shell_x11_close PRIVATE PkgConfig::X11)

# The drag source of every drop test (window, plugin and end-to-end tests).
add_executable(drag_source ${CMAKE_CURRENT_LIST_DIR}/drag_source.cpp)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
target_link_libraries(drag_source PRIVATE PkgConfig::GTK3)

set(shell_window_test ${CMAKE_CURRENT_LIST_DIR}/shell_window_test.sh)
foreach(window_case window quit-key close-menu menu about-menu no-display)
  add_test(NAME shell_window.${window_case}
           COMMAND ${shell_window_test} ${window_case} $<TARGET_FILE:marvoquelin>
                   $<TARGET_FILE:shell_x11_close>)
endforeach()
add_test(NAME shell_window.bridge
         COMMAND ${shell_window_test} bridge $<TARGET_FILE:shell_fixture_program>
                 $<TARGET_FILE:shell_x11_close>)
add_test(NAME shell_window.drop
         COMMAND ${shell_window_test} drop $<TARGET_FILE:shell_fixture_program>
                 $<TARGET_FILE:shell_x11_close> $<TARGET_FILE:drag_source>)
add_library(shell_no_big_stack SHARED ${CMAKE_CURRENT_LIST_DIR}/shell_no_big_stack.c)
target_link_libraries(shell_no_big_stack PRIVATE ${CMAKE_DL_LIBS})
add_test(NAME shell_window.no-thread
         COMMAND ${shell_window_test} no-thread $<TARGET_FILE:marvoquelin>
                 $<TARGET_FILE:shell_no_big_stack>)
add_test(NAME shell_window.failing-context
         COMMAND ${shell_window_test} failing-context
                 $<TARGET_FILE:shell_failing_context_program>)
set_tests_properties(shell_window.window shell_window.quit-key shell_window.close-menu
                     shell_window.menu shell_window.about-menu shell_window.no-display
                     shell_window.bridge shell_window.drop shell_window.no-thread
                     shell_window.failing-context
                     PROPERTIES TIMEOUT 90)
