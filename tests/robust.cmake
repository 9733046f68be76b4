# Robustness: malformed script-bridge requests through the application's request handler, as
# the program assembles it (no display).
marvoquelin_pack_page(robust_page ${CMAKE_CURRENT_LIST_DIR}/fixtures/page robust_page_assets)

add_executable(robust_ipc_test ${CMAKE_CURRENT_LIST_DIR}/robust_ipc_test.cpp)
target_link_libraries(robust_ipc_test PRIVATE marvoquelin_lib robust_page GTest::gtest_main
                      marvoquelin_warnings)
gtest_discover_tests(robust_ipc_test DISCOVERY_TIMEOUT 30)
