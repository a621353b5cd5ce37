kiv_benchmark(conversation_store SOURCES "${CMAKE_CURRENT_LIST_DIR}/conversation_store.cpp" DEPS kiv_store kiv_test_support)
