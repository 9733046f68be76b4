# The set-up script's choice of a Node for the page (tests/setup_test.sh, over fake programs).
foreach(setup_case old-node suitable-node stale-node no-node no-suitable-node ranges)
  add_test(NAME setup.${setup_case}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/setup_test.sh ${setup_case})
endforeach()
