add_executable(bench_support_bare_http_server "${CMAKE_CURRENT_LIST_DIR}/support/bare_http_server.cpp")
target_link_libraries(bench_support_bare_http_server PRIVATE PkgConfig::BENCH_HTTPLIB)

kiv_benchmark(dev_host_start SOURCES "${CMAKE_CURRENT_LIST_DIR}/dev_host_start.cpp"
              DEPS kiv_platform PkgConfig::BENCH_HTTPLIB)
add_dependencies(bench_dev_host_start kiv_dev_host bench_support_bare_http_server)
target_include_directories(bench_dev_host_start PRIVATE "${CMAKE_CURRENT_LIST_DIR}")
target_compile_definitions(bench_dev_host_start PRIVATE KIV_DEV_HOST_PATH="$<TARGET_FILE:kiv_dev_host>"
                           KIV_BARE_SERVER_PATH="$<TARGET_FILE:bench_support_bare_http_server>")
