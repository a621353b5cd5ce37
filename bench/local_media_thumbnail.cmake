kiv_benchmark(local_media_thumbnail SOURCES "${CMAKE_CURRENT_LIST_DIR}/local_media_thumbnail.cpp" DEPS kiv_media)
