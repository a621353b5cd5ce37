find_program(NODE_EXECUTABLE node REQUIRED)
kiv_benchmark(ae_tool_road SOURCES "${CMAKE_CURRENT_LIST_DIR}/ae_tool_road.cpp" DEPS kiv_runtime PkgConfig::BENCH_HTTPLIB)
target_compile_definitions(bench_ae_tool_road PRIVATE "KIV_BENCH_NODE=\"${NODE_EXECUTABLE}\""
                                                      "KIV_REPOSITORY_DIR=\"${PROJECT_SOURCE_DIR}\""
                                                      "KIV_ROAD_FLOOR_SCRIPT=\"${CMAKE_CURRENT_LIST_DIR}/ae_tool_road_floor.mjs\"")
