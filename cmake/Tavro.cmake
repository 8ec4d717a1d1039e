# Shared settings for the project's own targets.

if(TAVRO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TAVRO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TAVRO_SANITIZE STREQUAL "none")
  message(FATAL_ERROR "TAVRO_SANITIZE must be none, address or thread, not '${TAVRO_SANITIZE}'")
endif()

# Boost.Asio and Boost.Thread as this code uses them: no deprecated Asio names,
# futures of Boost.Thread's version 4.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_THREAD_VERSION=4
                        BOOST_BIND_GLOBAL_PLACEHOLDERS RAPIDJSON_HAS_STDSTRING=1)

# Warnings are errors in our own code (not in dependencies' headers).
function(tavro_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Test programs whose cases carry the label "threaded" are what the ThreadSanitizer build
# runs; the target threaded_tests (made at the end of the top-level CMakeLists.txt) builds
# them and nothing else.
function(tavro_note_test_target name labels)
  if("threaded" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY TAVRO_THREADED_TARGETS ${name})
  endif()
endfunction()

# One GoogleTest executable of a tests/<folder>, registered with ctest case by case.
include(GoogleTest)
function(tavro_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tavro_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  tavro_note_test_target(${name} "${T_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS
                       PROPERTIES TIMEOUT 120)
  # Labels are set by a script of their own: a list of labels passed through PROPERTIES
  # above is split into separate words on its way to ctest, and all but the first is lost.
  set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_script}
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
endfunction()

# A libFuzzer target in fuzz/<area>/ (clang only). ctest runs it for a bounded number of
# inputs (label "fuzz"); scripts/fuzz.sh runs it for longer.
function(tavro_fuzz name)
  cmake_parse_arguments(F "" "RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  add_executable(${name} ${F_SOURCES})
  tavro_target(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_test(NAME ${name} COMMAND ${name} -runs=${F_RUNS} -max_total_time=120 -rss_limit_mb=2048)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# A Google Benchmark program in bench/<area>/; not a test (scripts/bench.sh runs them all).
function(tavro_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  tavro_target(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY TAVRO_BENCHES ${name})
endfunction()

# A GoogleTest executable of Qt widget tests: like tavro_test, but linked with the widget test
# harness (tests/widget_harness: a QApplication on the offscreen platform, a private runtime
# directory, any Qt warning fails the running test) instead of gtest_main.
#   tavro_widget_test(name SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT VAR=value ...]
#                     [FIXTURES_REQUIRED fixture ...] [RESOURCE_LOCK resource ...])
# The test properties are set by an include file of their own after discovery, because
# gtest_discover_tests flattens list values (a second label would be lost).
function(tavro_widget_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT;FIXTURES_REQUIRED;RESOURCE_LOCK" ${ARGN})
  if(NOT TARGET tavro_widget_test_main)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/widget_harness
                     ${PROJECT_BINARY_DIR}/tests/widget_harness)
  endif()
  add_executable(${name} ${T_SOURCES})
  tavro_target(${name})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} tavro_widget_test_main)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  tavro_note_test_target(${name} "${T_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  set(environment QT_QPA_PLATFORM=offscreen AVAHI_COMPAT_NOWARN=1 ${T_ENVIRONMENT})
  set(properties "LABELS \"${T_LABELS}\" TIMEOUT 120 ENVIRONMENT \"${environment}\"")
  if(T_FIXTURES_REQUIRED)
    string(APPEND properties " FIXTURES_REQUIRED \"${T_FIXTURES_REQUIRED}\"")
  endif()
  if(T_RESOURCE_LOCK)
    string(APPEND properties " RESOURCE_LOCK \"${T_RESOURCE_LOCK}\"")
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${file} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${properties})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# A private DNS-SD responder (tools/dnssd-fixture.sh) as a ctest fixture of its own: tests
# that list `fixture` in FIXTURES_REQUIRED run while it is up. Its directory,
# /tmp/tavro-zc-<dir_tag>-<hash of the build directory>, goes to `out_dir` for the tests'
# TAVRO_DNSSD_DIR, so that several build trees can run their responders side by side.
# Further arguments are the script's start options (--ipv6, --two-links).
#   tavro_dnssd_responder_fixture(fixture dir_tag out_dir [start options ...])
function(tavro_dnssd_responder_fixture fixture dir_tag out_dir)
  set(script ${PROJECT_SOURCE_DIR}/tools/dnssd-fixture.sh)
  string(MD5 build_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING ${build_hash} 0 12 build_hash)
  set(dir /tmp/tavro-zc-${dir_tag}-${build_hash})
  add_test(NAME ${fixture}_start COMMAND ${CMAKE_COMMAND} -E env TAVRO_DNSSD_DIR=${dir} ${script} start ${ARGN})
  add_test(NAME ${fixture}_stop COMMAND ${CMAKE_COMMAND} -E env TAVRO_DNSSD_DIR=${dir} ${script} stop)
  set_tests_properties(${fixture}_start PROPERTIES FIXTURES_SETUP ${fixture} LABELS "unit;threaded" TIMEOUT 60)
  set_tests_properties(${fixture}_stop PROPERTIES FIXTURES_CLEANUP ${fixture} LABELS "unit;threaded" TIMEOUT 60)
  set(${out_dir} ${dir} PARENT_SCOPE)
endfunction()
