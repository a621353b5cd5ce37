kiv_benchmark(storyboard_frame SOURCES "${CMAKE_CURRENT_LIST_DIR}/storyboard_frame.cpp" DEPS kiv_media)
