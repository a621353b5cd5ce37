kiv_benchmark(view_image SOURCES "${CMAKE_CURRENT_LIST_DIR}/view_image.cpp" DEPS kiv_platform)
add_dependencies(bench_view_image kiv_core_tools_cli)
target_compile_definitions(bench_view_image PRIVATE KIV_TOOLS_CLI_PATH="$<TARGET_FILE:kiv_core_tools_cli>")
