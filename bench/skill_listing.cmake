kiv_benchmark(skill_listing SOURCES "${CMAKE_CURRENT_LIST_DIR}/skill_listing.cpp" DEPS kiv_skills)
