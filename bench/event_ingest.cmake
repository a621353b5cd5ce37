kiv_benchmark(event_ingest SOURCES "${CMAKE_CURRENT_LIST_DIR}/event_ingest.cpp" DEPS kiv_backend)
