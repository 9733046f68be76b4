add_executable(key_tune ${CMAKE_CURRENT_SOURCE_DIR}/key_tune.cpp)
target_link_libraries(key_tune PRIVATE keyfinder)
