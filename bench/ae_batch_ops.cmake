find_program(BENCH_NODE_EXECUTABLE node REQUIRED)
kiv_benchmark(ae_batch_ops SOURCES "${CMAKE_CURRENT_LIST_DIR}/ae_batch_ops.cpp" DEPS nlohmann_json::nlohmann_json)
target_compile_definitions(bench_ae_batch_ops PRIVATE
  KIV_NODE_PATH="${BENCH_NODE_EXECUTABLE}"
  KIV_BATCH_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/ae_batch_ops.mjs"
  KIV_REPOSITORY_DIR="${PROJECT_SOURCE_DIR}")
