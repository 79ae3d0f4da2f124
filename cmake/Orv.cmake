# orv_library(<area> [DEPS targets...] [ALONE file names...] [EXCLUDE regex]): the library
# orv_<area> from every .cpp under src/<area> (but those matching EXCLUDE), with src/ as its
# include root (so code includes "core/uuid.hpp", "rotation/line.hpp", ...), its files compiled a
# few to a unit (ORV_UNITY_LIBS) but those named in ALONE (files with compile settings of their
# own).
function(orv_library area)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS;ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${area}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    add_library(orv_${area} INTERFACE)
    target_include_directories(orv_${area} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(orv_${area} INTERFACE ${ARG_DEPS})
    return()
  endif()
  if(ORV_UNITY_LIBS)
    orv_unity_sources(sources src ${area} ${ORV_UNITY_LIB_BATCH} "${ARG_ALONE}" ${sources})
  endif()
  add_library(orv_${area} STATIC ${sources})
  target_include_directories(orv_${area} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(orv_${area} PUBLIC ${ARG_DEPS})
  if(ORV_UNITY_LIBS)
    # In a unit every file is an included one, so GCC takes a file's own class holding a type of
    # that file's anonymous namespace for a header's class doing so, which is what it warns of.
    target_compile_options(orv_${area} PRIVATE -Wno-subobject-linkage)
  endif()
  if(ORV_PCH)
    target_precompile_headers(orv_${area} PRIVATE ${ORV_LIBRARY_PCH})
  endif()
endfunction()

# The heavy third-party headers nearly every file of a kind includes, compiled once per target.
set(ORV_LIBRARY_PCH <nlohmann/json.hpp> <fmt/format.h> <expected> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <string> <string_view> <vector>)
set(ORV_TEST_PCH <gtest/gtest.h> <gmock/gmock.h> ${ORV_LIBRARY_PCH})

# Tests and benchmarks carry line tables only (enough for a backtrace with files and lines), and
# tests are optimised for debugging (-Og): at -O2 with full debug information they cost more than
# half of their compile time again and most of their link time. The code they test is the
# program's own libraries, which keep the program's optimisation and full debug information.
# Benchmarks keep -O2: what they inline from the program's headers must run as the program's does.
# orv_test_code(<target> <optimisation flag> <precompiled headers...>)
function(orv_test_code target optimisation)
  target_compile_options(${target} PRIVATE ${optimisation} -g1)
  if(ORV_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# Sets `out` to whether `file`, or a header of ours it includes, includes Asio or Beast. Such a
# file instantiates networking templates enough for a unit of its own: it compiles alone.
function(orv_uses_asio file out)
  set(${out} FALSE PARENT_SCOPE)
  file(STRINGS ${file} includes REGEX "^#include [<\"]")
  get_filename_component(dir ${file} DIRECTORY)
  foreach(line IN LISTS includes)
    if(line MATCHES "^#include <boost/(asio|beast)")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(line MATCHES "^#include \"([^\"]+\\.hpp)\"")
      foreach(root ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${dir})
        if(EXISTS ${root}/${CMAKE_MATCH_1})
          file(STRINGS ${root}/${CMAKE_MATCH_1} nested REGEX "^#include <boost/(asio|beast)")
          if(nested)
            set(${out} TRUE PARENT_SCOPE)
            return()
          endif()
          break()
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

# Groups the files `ARGN` of `area` (below the folder `root`, src or tests) into units of `batch`
# files each, so that a unit parses the headers and makes the templates its files share (the
# JSON library's, the test framework's, the fixtures') once. A unit includes its files by their
# path below `root`, so it reads the same in every clone and the compiler cache serves it there
# too. Files named in `alone` (those with compile settings of their own) and files that use Asio
# or Beast (orv_uses_asio) are compiled on their own. Sets `out` to the units and the files left
# alone.
function(orv_unity_sources out root area batch_size alone)
  set(result)
  set(batch)
  set(count 0)
  set(index 0)
  foreach(file IN LISTS ARGN)
    get_filename_component(name ${file} NAME)
    orv_uses_asio(${file} networked)
    if(name IN_LIST alone OR networked)
      list(APPEND result ${file})
      continue()
    endif()
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR}/${root} ${file})
    string(APPEND batch "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL batch_size)
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/unity/${area}_${index}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "${batch}" @ONLY)
      list(APPEND result ${unit})
      set(batch)
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  if(count GREATER 0)
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/unity/${area}_${index}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "${batch}" @ONLY)
    list(APPEND result ${unit})
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# orv_tests(<area> [DEPS targets...] [ALONE file names...]): one GoogleTest program
# orv_<area>_tests from every .cpp under tests/<area>, registered test by test with CTest, its
# files compiled a few to a unit (ORV_UNITY_TESTS) but those named in ALONE. Tests find the
# source tree through orv::testing::source_dir() (tests/support).
function(orv_tests area)
  cmake_parse_arguments(ARG "" "" "DEPS;ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(ORV_UNITY_TESTS)
    orv_unity_sources(sources tests ${area} ${ORV_UNITY_BATCH} "${ARG_ALONE}" ${sources})
  endif()
  add_executable(orv_${area}_tests ${sources})
  target_include_directories(orv_${area}_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(orv_${area}_tests PRIVATE ${ARG_DEPS} orv_test_support GTest::gmock
    GTest::gtest_main ${ORV_PROGRAM_EXTRAS})
  orv_test_code(orv_${area}_tests -Og ${ORV_TEST_PCH})
  if(ORV_UNITY_TESTS)
    # As for the libraries' units (orv_library).
    target_compile_options(orv_${area}_tests PRIVATE -Wno-subobject-linkage)
  endif()
  gtest_discover_tests(orv_${area}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${area})
endfunction()

# orv_bench(<name> SOURCES files... [DEPS targets...]): a Google Benchmark program bench_<name>.
function(orv_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  orv_test_code(bench_${name} -O2 <benchmark/benchmark.h> ${ORV_LIBRARY_PCH})
endfunction()
