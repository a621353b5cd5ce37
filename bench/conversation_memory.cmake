pkg_check_modules(BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
kiv_benchmark(conversation_memory SOURCES "${CMAKE_CURRENT_LIST_DIR}/conversation_memory.cpp"
              DEPS kiv_platform nlohmann_json::nlohmann_json PkgConfig::BENCH_HTTPLIB)
add_dependencies(bench_conversation_memory kiv_dev_host)
target_compile_definitions(bench_conversation_memory PRIVATE KIV_DEV_HOST_PATH="$<TARGET_FILE:kiv_dev_host>")
