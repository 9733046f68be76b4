# Key estimation: accuracy on the key corpus (key_accuracy.sh runs key_detect), speed
# (key_speed.sh runs key_speed), and the library's tuning tool.
add_executable(key_detect ${CMAKE_CURRENT_LIST_DIR}/key_detect.cpp)
target_link_libraries(key_detect PRIVATE marvoquelin_lib marvoquelin_warnings)

add_executable(key_speed ${CMAKE_CURRENT_LIST_DIR}/key_speed.cpp)
target_link_libraries(key_speed PRIVATE marvoquelin_lib marvoquelin_warnings)

add_executable(key_tune ${CMAKE_CURRENT_LIST_DIR}/key_tune.cpp)
target_link_libraries(key_tune PRIVATE keyfinder marvoquelin_warnings)
