kiv_benchmark(composer_import_memory SOURCES "${CMAKE_CURRENT_LIST_DIR}/composer_import_memory.cpp"
              DEPS kiv_platform nlohmann_json::nlohmann_json PkgConfig::BENCH_HTTPLIB)
add_dependencies(bench_composer_import_memory kiv_dev_host)
target_include_directories(bench_composer_import_memory PRIVATE "${CMAKE_CURRENT_LIST_DIR}")
target_compile_definitions(bench_composer_import_memory PRIVATE KIV_DEV_HOST_PATH="$<TARGET_FILE:kiv_dev_host>")
