kiv_benchmark(harness_flood SOURCES harness_flood.cpp DEPS kiv_harness)
target_compile_definitions(bench_harness_flood PRIVATE KIV_FAKES_DIR="${PROJECT_SOURCE_DIR}/tests/fakes")
target_include_directories(bench_harness_flood PRIVATE "${PROJECT_SOURCE_DIR}/tests")
