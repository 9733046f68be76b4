# Audio analysis engine: decoding, mono mix, media layer and waveform peaks.
# The test files are made at test time (engine_fixtures) by our generator and ffmpeg.

add_executable(engine_fixture_gen ${CMAKE_CURRENT_LIST_DIR}/engine_fixture_gen.cpp)
target_link_libraries(engine_fixture_gen PRIVATE marvoquelin_warnings)

set(engine_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/engine_fixtures)
add_test(NAME engine_fixtures
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/engine_fixtures.sh $<TARGET_FILE:engine_fixture_gen>
                 ${engine_fixture_dir})
set_tests_properties(engine_fixtures PROPERTIES FIXTURES_SETUP engine_files)

foreach(suite engine_decode_test engine_waveform_test)
  add_executable(${suite} ${CMAKE_CURRENT_LIST_DIR}/${suite}.cpp)
  target_include_directories(${suite} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(${suite} PRIVATE marvoquelin_lib marvoquelin_warnings GTest::gtest_main)
  gtest_discover_tests(${suite} DISCOVERY_MODE PRE_TEST
                       PROPERTIES FIXTURES_REQUIRED engine_files
                                  ENVIRONMENT ENGINE_FIXTURES=${engine_fixture_dir})
endforeach()
