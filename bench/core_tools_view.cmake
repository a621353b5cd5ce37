kiv_benchmark(core_tools_view SOURCES "${CMAKE_CURRENT_LIST_DIR}/core_tools_view.cpp" DEPS kiv_tools)
