# End-to-end tests: the real program under Xvfb with its own sound server, driven as a user
# drives it (tests/e2e_test.sh). The close tool and the drag source are the window tests'.
find_program(E2E_NODE node REQUIRED)
set(e2e_test ${CMAKE_CURRENT_LIST_DIR}/e2e_test.sh)
foreach(e2e_case open playback loop loop-end undecodable too-big web-process-ends)
  add_test(NAME e2e.${e2e_case}
           COMMAND bash ${e2e_test} ${e2e_case} $<TARGET_FILE:marvoquelin>
                   $<TARGET_FILE:shell_x11_close> $<TARGET_FILE:drag_source>
                   ${CMAKE_CURRENT_LIST_DIR}/e2e_probe.js)
  set_tests_properties(e2e.${e2e_case} PROPERTIES TIMEOUT 180)
endforeach()
