find_program(BENCH_NODE_EXECUTABLE node REQUIRED)
kiv_benchmark(memory_line_merge SOURCES "${CMAKE_CURRENT_LIST_DIR}/memory_line_merge.cpp" DEPS nlohmann_json::nlohmann_json)
target_compile_definitions(bench_memory_line_merge PRIVATE
  KIV_NODE_PATH="${BENCH_NODE_EXECUTABLE}"
  KIV_MERGE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/memory_line_merge.mjs"
  KIV_WEB_DIR="${PROJECT_SOURCE_DIR}/web")
