kiv_benchmark(dev_host_encoding SOURCES "${CMAKE_CURRENT_LIST_DIR}/dev_host_encoding.cpp"
              DEPS kiv_platform nlohmann_json::nlohmann_json PkgConfig::BENCH_HTTPLIB)
add_dependencies(bench_dev_host_encoding kiv_dev_host)
target_include_directories(bench_dev_host_encoding PRIVATE "${CMAKE_CURRENT_LIST_DIR}")
target_compile_definitions(bench_dev_host_encoding PRIVATE KIV_DEV_HOST_PATH="$<TARGET_FILE:kiv_dev_host>")
