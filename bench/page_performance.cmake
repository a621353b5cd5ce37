find_program(BENCH_NODE_EXECUTABLE node REQUIRED)
kiv_benchmark(page_performance SOURCES "${CMAKE_CURRENT_LIST_DIR}/page_performance.cpp" DEPS nlohmann_json::nlohmann_json)
add_dependencies(bench_page_performance kiv_dev_host kiv_fake_server)
target_compile_definitions(bench_page_performance PRIVATE
  KIV_NODE_PATH="${BENCH_NODE_EXECUTABLE}"
  KIV_PAGE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/page_performance.mjs"
  KIV_WEB_DIR="${PROJECT_SOURCE_DIR}/web"
  KIV_DEV_HOST_PATH="$<TARGET_FILE:kiv_dev_host>"
  KIV_FAKE_SERVER_PATH="$<TARGET_FILE:kiv_fake_server>")
