# Precompiled headers: the standard and third-party headers most translation units include
# (cmake/pch/<set>.hpp). With the sanitizers on, most of a file's compile time goes into the
# JSON, Asio and test-framework headers. Each header set is precompiled once per group of
# targets compiled alike and reused by all of them, rather than once per target: a target
# records its set here, and kiv_share_precompiled_headers() assigns the groups once every
# target exists.
function(kiv_precompile_headers target set)
  set_property(GLOBAL APPEND PROPERTY KIV_PCH_TARGETS "${target}|${set}")
endfunction()

# Whether ASIO_STANDALONE reaches the target through itself or what it links: it decides
# which part of the header set is compiled in, so such targets need their own precompile.
function(kiv_target_uses_asio target out)
  set(pending ${target})
  set(visited "")
  set(uses_asio FALSE)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST visited)
      continue()
    endif()
    list(APPEND visited ${current})
    set(definitions "")
    set(links "")
    if(current STREQUAL target)
      get_target_property(definitions ${current} COMPILE_DEFINITIONS)
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    get_target_property(interface_definitions ${current} INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(interface_links ${current} INTERFACE_LINK_LIBRARIES)
    if("ASIO_STANDALONE" IN_LIST definitions OR "ASIO_STANDALONE" IN_LIST interface_definitions)
      set(uses_asio TRUE)
      break()
    endif()
    foreach(link IN LISTS links interface_links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET "${link}")
        list(APPEND pending "${link}")
      endif()
    endforeach()
  endwhile()
  set(${out} ${uses_asio} PARENT_SCOPE)
endfunction()

# One host target per group (header set, library or program code, with or without Asio)
# precompiles the set; the group's targets reuse it. GCC silently compiles without a
# precompiled header whose options differ from the file's (position-independent code for
# libraries versus programs, the Asio definitions): -Winvalid-pch reports any such miss.
function(kiv_share_precompiled_headers)
  get_property(entries GLOBAL PROPERTY KIV_PCH_TARGETS)
  set(empty_source "${PROJECT_BINARY_DIR}/kiv_pch_host.cpp")
  file(CONFIGURE OUTPUT "${empty_source}" CONTENT "int main() { return 0; }\n")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 target)
    list(GET entry 1 set)
    get_target_property(type ${target} TYPE)
    kiv_target_uses_asio(${target} uses_asio)
    set(host kiv_pch_${set})
    if(type STREQUAL "EXECUTABLE")
      string(APPEND host _program)
    endif()
    if(uses_asio)
      string(APPEND host _asio)
    endif()
    if(NOT TARGET ${host})
      if(type STREQUAL "EXECUTABLE")
        add_executable(${host} "${empty_source}")
      else()
        add_library(${host} OBJECT "${empty_source}")
      endif()
      target_link_libraries(${host} PRIVATE nlohmann_json::nlohmann_json)
      if(set STREQUAL "test")
        target_link_libraries(${host} PRIVATE GTest::gtest)
      endif()
      if(uses_asio)
        # The Asio configuration without a build-order dependency on the core libraries.
        target_include_directories(${host} PRIVATE $<TARGET_PROPERTY:kiv_app_api,INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${host} PRIVATE $<TARGET_PROPERTY:kiv_app_api,INTERFACE_COMPILE_DEFINITIONS>)
      endif()
      set_target_properties(${host} PROPERTIES UNITY_BUILD OFF)
      target_precompile_headers(${host} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch/${set}.hpp")
    endif()
    target_precompile_headers(${target} REUSE_FROM ${host})
  endforeach()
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
# ffmpeg and ffprobe as links to this machine's own). What is copied is in place once CMake
# has run; the harness script is built, so the program depends on it and a build of the
# program alone leaves no dangling link.
function(kiv_stage_resources program)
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
  add_dependencies(${program} kiv_sidecar_script)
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

# One Google Benchmark program per file in bench/; built by the release build and run from
# it by `make bench`, never by CTest.
function(kiv_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY KIV_BENCHMARKS bench_${name})
endfunction()
