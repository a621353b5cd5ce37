find_program(NODE_EXECUTABLE node REQUIRED)
kiv_benchmark(runtime_tool_call SOURCES "${CMAKE_CURRENT_LIST_DIR}/runtime_tool_call.cpp" DEPS kiv_runtime)
target_compile_definitions(bench_runtime_tool_call PRIVATE "KIV_BENCH_NODE=\"${NODE_EXECUTABLE}\""
                                                           "KIV_BENCH_RAW_RUNTIME=\"${PROJECT_SOURCE_DIR}/tests/fakes/runtime/raw/src/runtime/main.js\"")
