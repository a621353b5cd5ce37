kiv_benchmark(core_tools_images SOURCES "${CMAKE_CURRENT_LIST_DIR}/core_tools_images.cpp" DEPS kiv_tools kiv_media)
