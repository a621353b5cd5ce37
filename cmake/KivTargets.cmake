# Precompiles the shared header set cmake/pch/<set>.hpp into a target with enough files
# to pay for it: with the sanitizers on, most of a file's compile time goes into the JSON,
# Asio and test-framework headers, and a precompiled set removes about a third of it. A
# target of a few files would spend more on the precompiled header than it saves.
set(KIV_PCH_MIN_SOURCES 4 CACHE STRING "Fewest C++ files for a target to get precompiled headers")
function(kiv_precompile_headers target set)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count GREATER_EQUAL KIV_PCH_MIN_SOURCES)
    target_precompile_headers(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch/${set}.hpp")
  endif()
endfunction()

# One static library per source folder, its sources globbed so that adding a file
# needs no edit here; a folder links only the folders it may depend on. A folder
# with headers only is an interface library.
function(kiv_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    add_library(kiv_${name} STATIC ${sources})
    target_include_directories(kiv_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(kiv_${name} PUBLIC ${ARG_DEPS})
    kiv_precompile_headers(kiv_${name} core)
  else()
    add_library(kiv_${name} INTERFACE)
    target_include_directories(kiv_${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(kiv_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One test program per test folder, every case registered with CTest.
function(kiv_test_area area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${area} ${sources})
  target_link_libraries(test_${area} PRIVATE kiv_test_support ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  kiv_precompile_headers(test_${area} test)
  # Listing the cases of a sanitizer build can take well over the default 5 s on a busy machine.
  gtest_discover_tests(test_${area} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "KIV_TEST_BIN_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# Adds every folder below the current one that has a CMakeLists.txt, so a new
# feature or test folder joins the build without an edit elsewhere.
function(kiv_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(child IN LISTS children)
    if(EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# The resource folder of a program is the folder it is built in: lay out the shipped
# resources the core looks for there (the Skills of resources/KivSkills among them; Node.js,
# ffmpeg and ffprobe as links to this machine's own).
function(kiv_stage_resources)
  set(resources "${CMAKE_CURRENT_BINARY_DIR}/resources")
  # The shipped Skills are laid out afresh, and a Skill file added to or removed from the
  # source tree stages them again, so the core copies exactly what the tree ships.
  file(GLOB_RECURSE shipped_skills CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/KivSkills/*")
  file(REMOVE_RECURSE "${resources}/KivSkills")
  file(MAKE_DIRECTORY "${resources}/KivSkills" "${resources}/KivTools/node" "${resources}/KivTools/ffmpeg")
  find_program(KIV_NODE_EXECUTABLE node REQUIRED)
  find_program(KIV_FFMPEG_EXECUTABLE ffmpeg REQUIRED)
  find_program(KIV_FFPROBE_EXECUTABLE ffprobe REQUIRED)
  file(CREATE_LINK "${KIV_NODE_EXECUTABLE}" "${resources}/KivTools/node/node" SYMBOLIC)
  file(CREATE_LINK "${KIV_FFMPEG_EXECUTABLE}" "${resources}/KivTools/ffmpeg/ffmpeg" SYMBOLIC)
  file(CREATE_LINK "${KIV_FFPROBE_EXECUTABLE}" "${resources}/KivTools/ffmpeg/ffprobe" SYMBOLIC)
  # What the source tree ships beside the program (the After Effects panel among it); the
  # harness script is built from its sources and linked in.
  if(EXISTS "${PROJECT_SOURCE_DIR}/resources")
    file(COPY "${PROJECT_SOURCE_DIR}/resources/" DESTINATION "${resources}" PATTERN "KivSidecar" EXCLUDE)
    # Staged again whenever a shipped file changes (installed npm packages and the harness
    # script's sources, which are built rather than copied, excepted).
    file(GLOB_RECURSE shipped "${PROJECT_SOURCE_DIR}/resources/*")
    list(FILTER shipped EXCLUDE REGEX "/node_modules/|/KivSidecar/")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${shipped})
  endif()
  kiv_sidecar_script()
  file(MAKE_DIRECTORY "${resources}/KivSidecar/dist")
  file(CREATE_LINK "${KIV_SIDECAR_SCRIPT}" "${resources}/KivSidecar/dist/main.js" SYMBOLIC)
endfunction()

# The harness script, bundled from resources/KivSidecar by its own npm script into the
# build folder (KIV_SIDECAR_SCRIPT); every build makes it.
function(kiv_sidecar_script)
  set(sidecar_dir "${PROJECT_SOURCE_DIR}/resources/KivSidecar")
  set(script "${PROJECT_BINARY_DIR}/KivSidecar/dist/main.js")
  set(KIV_SIDECAR_SCRIPT "${script}" CACHE INTERNAL "the bundled harness script")
  if(TARGET kiv_sidecar_script)
    return()
  endif()
  if(NOT EXISTS "${sidecar_dir}/node_modules")
    message(FATAL_ERROR "resources/KivSidecar/node_modules is missing: run scripts/install-deps (or make) first.")
  endif()
  find_program(NPM_EXECUTABLE npm REQUIRED)
  file(GLOB_RECURSE sidecar_sources CONFIGURE_DEPENDS "${sidecar_dir}/src/*.ts")
  add_custom_command(OUTPUT "${script}"
    COMMAND ${CMAKE_COMMAND} -E env "KIV_SIDECAR_OUTFILE=${script}" ${NPM_EXECUTABLE} run --silent prepare:sidecar-resources
    WORKING_DIRECTORY "${sidecar_dir}"
    DEPENDS ${sidecar_sources} "${sidecar_dir}/build.mjs" "${sidecar_dir}/package-lock.json"
    COMMENT "Bundling the harness script")
  add_custom_target(kiv_sidecar_script ALL DEPENDS "${script}")
endfunction()

# One Google Benchmark program per file in bench/; built by every build (so CI compiles
# them) and run by `make bench` from a release build, never by CTest.
function(kiv_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY KIV_BENCHMARKS bench_${name})
endfunction()
