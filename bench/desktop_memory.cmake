pkg_check_modules(BENCH_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
add_executable(bench_support_minimal_webkit_window "${CMAKE_CURRENT_LIST_DIR}/support/minimal_webkit_window.cpp")
target_link_libraries(bench_support_minimal_webkit_window PRIVATE PkgConfig::BENCH_WEBKIT)

kiv_benchmark(desktop_memory SOURCES "${CMAKE_CURRENT_LIST_DIR}/desktop_memory.cpp" DEPS kiv_platform)
add_dependencies(bench_desktop_memory kiv_desktop bench_support_minimal_webkit_window)
target_compile_definitions(bench_desktop_memory PRIVATE KIV_DESKTOP_PATH="$<TARGET_FILE:kiv_desktop>"
                           KIV_MINIMAL_WINDOW_PATH="$<TARGET_FILE:bench_support_minimal_webkit_window>")
