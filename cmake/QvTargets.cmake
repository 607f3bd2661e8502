# Helpers that keep each module's CMakeLists short: sources and tests are found
# by directory, so adding a file needs no edit here.

set(QV_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)
# The sanitized tree is the one every change is tested in: a warning there fails the build.
# GCC 12's flow analysis under the sanitizers reports uninitialised members of moved
# variants that are set; that one stays a warning.
if(QV_SANITIZE)
  list(APPEND QV_WARNINGS -Werror -Wno-error=maybe-uninitialized)
endif()
set(QV_SANITIZE_FLAGS)
if(QV_SANITIZE)
  # UndefinedBehaviorSanitizer without the checks placed on every member access,
  # pointer step and virtual call: they doubled the instrumented libraries' compile time
  # and size (and every test process's start-up relocations), and most of what they
  # find ASan finds too (a null or out-of-object access); x86-64 reads misaligned data
  # as it is. Kept: the arithmetic, shift, bounds, enum, bool, return and unreachable
  # checks.
  set(QV_SANITIZE_FLAGS -fsanitize=address,undefined
    -fno-sanitize=alignment,null,vptr,object-size,pointer-overflow
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(QV_TSAN)
  set(QV_SANITIZE_FLAGS -fsanitize=thread)
endif()

function(qv_apply_common target)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
  if(QV_SANITIZE_FLAGS)
    target_compile_options(${target} PRIVATE ${QV_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${QV_SANITIZE_FLAGS})
  endif()
endfunction()

# Tests and their stand-ins under ASan and UBSan: the code under test is instrumented
# in its own libraries; instrumenting the test code itself (assertion macros, fixtures,
# servers) doubled the tree's compile time and checks nothing the product runs. Linked
# with the sanitizers all the same, so the runtime is in every test process. Under
# ThreadSanitizer everything is instrumented: a race needs both sides seen.
function(qv_apply_test_common target)
  if(QV_SANITIZE)
    target_compile_options(${target} PRIVATE ${QV_WARNINGS} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE ${QV_SANITIZE_FLAGS})
  else()
    qv_apply_common(${target})
  endif()
endfunction()

# Static by default; QV_SHARED_LIBS builds the project's libraries shared, so a test
# tree holds one copy of each (with its debug information) instead of one per test.
if(QV_SHARED_LIBS)
  set(QV_LIBRARY_KIND SHARED)
else()
  set(QV_LIBRARY_KIND STATIC)
endif()

# Precompiled headers: the JSON library and GoogleTest take seconds to parse in every
# translation unit. One header per kind of target, reused by all targets of that kind
# (a target whose flags differ falls back to parsing, which only costs time).
set(QV_PCH_COMMON <nlohmann/json.hpp> <string> <vector> <optional> <expected> <filesystem> <functional> <memory> <chrono>)
function(qv_pch_owner name kind)
  set(src ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Owner of a shared precompiled header.\n")
  add_library(${name} OBJECT ${src})
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json ${ARGN})
  if(kind STREQUAL "SHARED")
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  qv_apply_common(${name})
endfunction()

# qv_library(<name> [STATIC] [TEST_SUPPORT] [INCLUDE_DIR <dir>] [DEPS ...]) in a directory
# with include/ (or the given INCLUDE_DIR, shared by sibling libraries) and src/.
# STATIC keeps a library static even in a shared build (test support linked
# with the static GoogleTest, which must exist once per program). TEST_SUPPORT: code
# only tests run, compiled as the tests are.
function(qv_library name)
  cmake_parse_arguments(ARG "STATIC;TEST_SUPPORT" "INCLUDE_DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_INCLUDE_DIR)
    set(ARG_INCLUDE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.S)
  if(NOT srcs)
    # Header-only until its first source file lands.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ARG_INCLUDE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  set(kind ${QV_LIBRARY_KIND})
  if(ARG_STATIC)
    set(kind STATIC)
  endif()
  add_library(${name} ${kind} ${srcs})
  if(QV_PCH)
    if(NOT TARGET qv_pch_${kind})
      qv_pch_owner(qv_pch_${kind} ${kind})
      target_precompile_headers(qv_pch_${kind} PRIVATE ${QV_PCH_COMMON})
    endif()
    target_precompile_headers(${name} REUSE_FROM qv_pch_${kind})
  endif()
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE_DIR} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_TEST_SUPPORT)
    qv_apply_test_common(${name})
  else()
    qv_apply_common(${name})
  endif()
  if(kind STREQUAL "SHARED")
    # Every symbol resolved at the library's own link: a library that reaches into one
    # it does not list (a layer above it, say) fails here.
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  if(QV_SANITIZE_FLAGS)
    target_link_options(${name} INTERFACE ${QV_SANITIZE_FLAGS})
  endif()
endfunction()

# Which test programs a tree builds (QV_TESTS): "all"; "headless" (library and
# windowless launcher tests: the sanitizer tree); "window" (tests of the real program
# and its window, which need an X display); "threads" (the programs marked THREADS:
# the ThreadSanitizer tree); "none" (the program alone).
function(qv_tree_wants_tests out kind)
  set(want OFF)
  if(QV_TESTS STREQUAL "all")
    set(want ON)
  elseif(QV_TESTS STREQUAL kind)
    set(want ON)
  endif()
  if(kind STREQUAL "window" AND NOT QV_BUILD_GUI)
    set(want OFF)
  endif()
  set(${out} ${want} PARENT_SCOPE)
endfunction()

# Test files are compiled in batches (a unity build): each batch is one translation unit
# that includes QV_TEST_BATCH test files, so the test framework, the JSON library and the
# standard headers are parsed and instantiated once a batch instead of once a file. That
# was most of the tests' compile time. 1 compiles each file on its own.
set(QV_TEST_BATCH 6 CACHE STRING "Test files compiled together in one translation unit (1: each alone)")

# Adds `files` to target `t`, QV_TEST_BATCH to a translation unit. The batch files name
# their members by relative paths, so trees at different places share the compiler cache.
function(qv_add_test_batches t)
  set(files ${ARGN})
  list(LENGTH files n)
  if(QV_TEST_BATCH LESS_EQUAL 1 OR n LESS 2)
    target_sources(${t} PRIVATE ${files})
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${t}.batches)
  set(content "")
  set(in_batch 0)
  set(batch 0)
  set(batches)
  foreach(f ${files})
    file(RELATIVE_PATH rel ${dir} ${f})
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL QV_TEST_BATCH)
      file(CONFIGURE OUTPUT ${dir}/batch_${batch}.cpp CONTENT "${content}")
      list(APPEND batches ${dir}/batch_${batch}.cpp)
      math(EXPR batch "${batch} + 1")
      set(content "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    file(CONFIGURE OUTPUT ${dir}/batch_${batch}.cpp CONTENT "${content}")
    list(APPEND batches ${dir}/batch_${batch}.cpp)
  endif()
  target_sources(${t} PRIVATE ${batches})
endfunction()

# The program that holds a test file: qv_test_program(<out> <prefix>_<stem>), e.g.
# launcher_audio_view_test, for settings that one file needs.
function(qv_test_program out key)
  get_property(t GLOBAL PROPERTY qv_test_program_${key})
  set(${out} ${t} PARENT_SCOPE)
endfunction()

# qv_links(<out> <lib> <target>...): whether any of the targets links <lib>, directly or
# through what it links (privately too), as far as the targets are defined so far.
function(qv_links out lib)
  set(todo ${ARGN})
  set(seen)
  set(found OFF)
  while(todo)
    list(POP_FRONT todo t)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
    if(t STREQUAL lib)
      set(found ON)
      break()
    endif()
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(more ${t} ${prop})
      if(more)
        list(APPEND todo ${more})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# qv_tests(<prefix> DEPS ... [LABELS ...] [ALONE <stem>...] [THREADS <stem>... THREAD_DEPS ...]
#          [WINDOW_DEPS ...])
# The test files of each folder under tests/ form one program, <prefix>[_<sub>]_<folder>_tests
# (a new test file needs no edit here), compiled in batches (above); each case is its own
# CTest entry <prefix>.<Suite>.<Case>, run in its own process, so cases that change the
# environment still run apart. ALONE files are programs of their own, <prefix>_<stem>: they
# set process-wide state as the program starts (an environment variable, a signal
# disposition, the allocator) that would reach every case of a shared program, or test a
# lookup made once per process from children of a process that never made it.
# A stem containing "window" drives the real program or a real window: those files form
# one program built where the window is (linking WINDOW_DEPS too), and its cases take the
# one X display in turn. Every other test is headless and is built in the headless tree only.
# A THREADS stem is also built in the ThreadSanitizer tree, there as a program of its own
# linked with THREAD_DEPS alone (no test support), so that tree compiles only what its
# threads need.
function(qv_tests prefix)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS;ALONE;THREADS;THREAD_DEPS;WINDOW_DEPS" ${ARGN})
  # Tests may sit in folders that mirror the sources; their shared fixtures in tests/support.
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  list(SORT tests)
  # qv-stream's libraries share the prefix: their folder tells their programs apart.
  get_filename_component(here ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(base ${prefix})
  if(NOT here STREQUAL "qv-${prefix}" AND NOT here STREQUAL prefix)
    set(base ${prefix}_${here})
  endif()
  set(programs)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(kind headless)
    if(stem MATCHES "window")
      set(kind window)
    endif()
    set(threads OFF)
    if(stem IN_LIST ARG_THREADS)
      set(threads ON)
    endif()
    if(threads AND QV_TESTS STREQUAL "threads")
      set(kind threads)
    endif()
    qv_tree_wants_tests(want ${kind})
    if(NOT want)
      continue()
    endif()
    if(kind STREQUAL "threads" OR stem IN_LIST ARG_ALONE)
      set(t ${prefix}_${stem})
    elseif(kind STREQUAL "window")
      set(t ${base}_window_tests)
    else()
      get_filename_component(folder ${src} DIRECTORY)
      file(RELATIVE_PATH folder ${CMAKE_CURRENT_SOURCE_DIR}/tests ${folder})
      string(REPLACE "/" "_" folder "${folder}")
      if(folder STREQUAL "")
        set(t ${base}_tests)
      else()
        set(t ${base}_${folder}_tests)
      endif()
    endif()
    if(NOT t IN_LIST programs)
      list(APPEND programs ${t})
      set(files_${t})
      set(kind_${t} ${kind})
    endif()
    list(APPEND files_${t} ${src})
    set_property(GLOBAL PROPERTY qv_test_program_${prefix}_${stem} ${t})
  endforeach()

  foreach(t ${programs})
    set(kind ${kind_${t}})
    set(deps ${ARG_DEPS} qv_testsupport)
    if(kind STREQUAL "threads")
      set(deps ${ARG_THREAD_DEPS})
      if(NOT deps)
        set(deps ${ARG_DEPS})
      endif()
    elseif(kind STREQUAL "window")
      list(APPEND deps ${ARG_WINDOW_DEPS})
    endif()
    add_executable(${t})
    qv_add_test_batches(${t} ${files_${t}})
    # The test main runs every case in a root folder of the program's own (HOME and the
    # profile in it, set before the first case); a library that resolves a directory once
    # per process brings the check that fails a case after which it lies elsewhere, and the
    # launcher's core the one that fails a case that leaves the interface language changed.
    target_link_libraries(${t} PRIVATE ${deps} GTest::gtest GTest::gmock qv_test_main)
    qv_links(links_store qv_stream_store ${deps})
    if(links_store)
      target_link_libraries(${t} PRIVATE qv_test_configdir_check)
    endif()
    qv_links(links_host qv_stream_host ${deps})
    if(links_host)
      target_link_libraries(${t} PRIVATE qv_test_hostlock_check)
    endif()
    qv_links(links_launcher qv_launcher_core ${deps})
    if(links_launcher)
      target_link_libraries(${t} PRIVATE qv_test_language_check)
    endif()
    if(QV_PCH)
      if(NOT TARGET qv_pch_tests)
        qv_pch_owner(qv_pch_tests EXECUTABLE GTest::gtest GTest::gmock)
        target_precompile_headers(qv_pch_tests PRIVATE ${QV_PCH_COMMON} <gtest/gtest.h> <gmock/gmock.h>)
      endif()
      target_precompile_headers(${t} REUSE_FROM qv_pch_tests)
    endif()
    target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests/support)
      target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/support)
    endif()
    set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_TEST_BIN_DIR})
    qv_apply_test_common(${t})
    set(labels ${ARG_LABELS})
    if(NOT labels)
      set(labels ${prefix})
    endif()
    # The window tests are labelled "window" alone: they run on their own, under Xvfb.
    if(kind STREQUAL "window")
      set(labels window)
    endif()
    if(kind STREQUAL "threads")
      add_dependencies(qv_thread_tests ${t})
    endif()
    # Tests that open real windows share one X display: run one at a time, or one's
    # synthetic clicks land in another's window.
    set(lock "")
    if(kind STREQUAL "window")
      set(lock RESOURCE_LOCK x-display)
    endif()
    gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${prefix}."
      PROPERTIES LABELS "${labels}" TIMEOUT 300 ${lock}
      ENVIRONMENT "QV_TEST_BIN_DIR=${QV_TEST_BIN_DIR}")
  endforeach()
endfunction()

# Fake child programs and test binaries share one directory, so tests find
# the fakes under the names the launcher looks for.
set(QV_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/testbin CACHE INTERNAL "")

# qv_programs(): one executable per programs/<name>.cpp, named <name>, placed beside
# the test binaries (fake children the launcher finds under their real names).
function(qv_programs)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB progs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/programs/*.cpp)
  foreach(src ${progs})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_TEST_BIN_DIR})
    qv_apply_common(${name})
  endforeach()
endfunction()
