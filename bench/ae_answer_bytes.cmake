find_program(BENCH_NODE_EXECUTABLE node REQUIRED)
kiv_benchmark(ae_answer_bytes SOURCES "${CMAKE_CURRENT_LIST_DIR}/ae_answer_bytes.cpp" DEPS nlohmann_json::nlohmann_json)
target_compile_definitions(bench_ae_answer_bytes PRIVATE
  KIV_NODE_PATH="${BENCH_NODE_EXECUTABLE}"
  KIV_ANSWER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/ae_answer_bytes.mjs"
  KIV_REPOSITORY_DIR="${PROJECT_SOURCE_DIR}")
