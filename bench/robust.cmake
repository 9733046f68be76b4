# Rounds of concurrent calls inside one process, with resident memory before, at the peak and
# after (bench/concurrent.sh runs it).
add_executable(concurrent_rss ${CMAKE_CURRENT_LIST_DIR}/concurrent_rss.cpp)
target_link_libraries(concurrent_rss PRIVATE marvoquelin_lib marvoquelin_warnings)

option(MARVOQUELIN_FUZZ "Build the libFuzzer targets (the fuzz preset turns this on)" OFF)
if(MARVOQUELIN_FUZZ)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/fuzz ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  # The sanitized build of the memory bench gives concurrent.sh its leak check.
  add_dependencies(fuzz_targets concurrent_rss)
endif()
