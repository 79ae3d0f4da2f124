# orv_library(<area> [DEPS targets...]): the library orv_<area> from every .cpp under src/<area>,
# with src/ as its include root (so code includes "core/uuid.hpp", "rotation/line.hpp", ...).
function(orv_library area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${area}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  if(NOT sources)
    add_library(orv_${area} INTERFACE)
    target_include_directories(orv_${area} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(orv_${area} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(orv_${area} STATIC ${sources})
  target_include_directories(orv_${area} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(orv_${area} PUBLIC ${ARG_DEPS})
endfunction()

# orv_tests(<area> [DEPS targets...]): one GoogleTest program orv_<area>_tests from every .cpp
# under tests/<area>, registered test by test with CTest. Tests run with the source tree as their
# working directory's parent known through ORV_SOURCE_DIR.
function(orv_tests area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(orv_${area}_tests ${sources})
  target_include_directories(orv_${area}_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(orv_${area}_tests PRIVATE ORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(orv_${area}_tests PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(orv_${area}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${area})
endfunction()

# orv_bench(<name> SOURCES files... [DEPS targets...]): a Google Benchmark program bench_<name>.
function(orv_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(bench_${name} PRIVATE ORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
