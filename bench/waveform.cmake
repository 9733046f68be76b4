# Waveform peaks against a full decode and ffmpeg (run by hand, files from
# make_waveform_files.sh).
add_executable(bench_waveform ${CMAKE_CURRENT_LIST_DIR}/waveform.cpp)
target_link_libraries(bench_waveform PRIVATE marvoquelin_lib marvoquelin_warnings)
