# The command table, the shell pieces it rests on (threads, runtime, arguments, JSON writer,
# dispatch) and the marvoquelin-invoke harness.

# Fixture: 2 s of a 440 Hz sine at half scale, 44.1 kHz mono 16-bit WAV.
set(commands_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/commands_fixtures)
add_custom_command(
  OUTPUT ${commands_fixture_dir}/tone.wav
  COMMAND ${CMAKE_COMMAND} -E make_directory ${commands_fixture_dir}
  COMMAND sox -q -n -r 44100 -c 1 -b 16 ${commands_fixture_dir}/tone.wav synth 2 sine 440 vol 0.5
  VERBATIM)
add_custom_target(commands_fixtures DEPENDS ${commands_fixture_dir}/tone.wav)

add_executable(commands_test commands_shell_test.cpp commands_test.cpp commands_harness_test.cpp
                             failing_allocation.cpp blocking_file.cpp)
target_link_libraries(commands_test PRIVATE marvoquelin_lib GTest::gtest_main marvoquelin_warnings)
target_compile_definitions(
  commands_test PRIVATE COMMANDS_FIXTURE_DIR="${commands_fixture_dir}"
                        INVOKE_TOOL="$<TARGET_FILE:marvoquelin-invoke>")
add_dependencies(commands_test commands_fixtures marvoquelin-invoke)
gtest_discover_tests(commands_test)
