# Project-wide compile settings and the helpers every folder uses.

set(TANDEMORA_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
if(TANDEMORA_WERROR)
  list(APPEND TANDEMORA_WARNINGS -Werror)
endif()

if(TANDEMORA_SANITIZE)
  add_compile_options(-fsanitize=${TANDEMORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TANDEMORA_SANITIZE})
endif()

# Off by default: with the headers precompiled GCC 12 inlines differently and may report other
# false -Warray-bounds/-Wrestrict warnings than without; scripts/test turns it on for the
# sanitizer builds, whose warnings are not errors.
option(TANDEMORA_PCH "Precompile the heavy third-party headers (Asio, nlohmann/json, GoogleTest)" OFF)
# GCC only: clang refuses a precompiled header shared by sources whose definitions differ.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(TANDEMORA_PCH OFF)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Paths below the source folder are hashed relative to the build folder, so that two build
  # folders side by side with the same settings share their objects (the release test's build
  # takes the main build's).
  set(ccache_env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1)
  if(TANDEMORA_PCH)
    # With precompiled headers ccache needs these sloppinesses to cache at all (it cannot see
    # the macros a precompiled header was made with, and the header is newer than the sources).
    list(APPEND ccache_env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime)
  endif()
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${ccache_env} ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${ccache_env} ${CCACHE_PROGRAM})
endif()

# Precompiled headers. Most sources of the libraries above the runtime include Asio (through
# runtime/runtime.h) and nlohmann/json (through app/invocation.h), and every test includes
# GoogleTest: parsing them is most of such a source's compile time. Two headers are made once
# per build and shared: one for those libraries, one (adding GoogleTest) for the tests.
set(TANDEMORA_PCH_LIBRARIES app runtime bridge update desktop shell)
set(TANDEMORA_PCH_HEADERS
  <asio/awaitable.hpp> <asio/executor_work_guard.hpp> <asio/io_context.hpp> <asio/steady_timer.hpp>
  <nlohmann/json.hpp>)
# A precompiled header is refused where a macro differs from when it was made; -pthread (which
# defines _REENTRANT) comes to most sources through GLib's flags, so every source that uses one,
# and the header itself, gets it.
set(TANDEMORA_PCH_OPTIONS ${TANDEMORA_WARNINGS} -pthread)
if(TANDEMORA_PCH)
  add_library(tandemora_pch_library OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_compile_options(tandemora_pch_library PRIVATE ${TANDEMORA_PCH_OPTIONS})
  target_link_libraries(tandemora_pch_library PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(tandemora_pch_library PRIVATE ${TANDEMORA_PCH_HEADERS})
endif()

# Maps a dependency name to a link target: our own libraries by their folder name, anything
# else (imported targets such as PkgConfig::GTK3) as given.
function(_tandemora_resolve_deps out)
  set(result)
  foreach(dep IN LISTS ARGN)
    if(TARGET tandemora_${dep})
      list(APPEND result tandemora_${dep})
    else()
      list(APPEND result ${dep})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# tandemora_library(<name> SOURCES ... DEPS ...)
# One folder, one static library `tandemora_<name>`; DEPS is the folder's whole dependency list.
function(tandemora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tandemora_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tandemora_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_compile_options(tandemora_${name} PRIVATE ${TANDEMORA_WARNINGS})
  _tandemora_resolve_deps(deps ${ARG_DEPS})
  target_link_libraries(tandemora_${name} PUBLIC ${deps})
  if(TANDEMORA_PCH AND name IN_LIST TANDEMORA_PCH_LIBRARIES)
    target_precompile_headers(tandemora_${name} REUSE_FROM tandemora_pch_library)
    target_compile_options(tandemora_${name} PRIVATE -pthread)
  endif()
endfunction()

# tandemora_test(<name> SOURCES ... DEPS ... [LABELS ...] [ONE_PROCESS] [NO_THREADS])
# A GoogleTest executable registered with CTest, one CTest test per test case.
# ONE_PROCESS: the cases share no process state, so a sanitizer build, where each process costs
# a quarter of a second to start, runs the executable as one CTest test instead.
# NO_THREADS: the code under test starts no thread; a ThreadSanitizer build leaves it out.
function(tandemora_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS;NO_THREADS" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(ARG_NO_THREADS AND TANDEMORA_SANITIZE MATCHES "thread")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TANDEMORA_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  _tandemora_resolve_deps(deps ${ARG_DEPS})
  target_link_libraries(${name} PRIVATE ${deps} GTest::gtest GTest::gmock GTest::gtest_main)
  if(TANDEMORA_PCH)
    if(NOT TARGET tandemora_pch_test)
      add_library(tandemora_pch_test OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
      target_compile_options(tandemora_pch_test PRIVATE ${TANDEMORA_PCH_OPTIONS})
      target_link_libraries(tandemora_pch_test PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
      target_precompile_headers(tandemora_pch_test PRIVATE ${TANDEMORA_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
    endif()
    target_precompile_headers(${name} REUSE_FROM tandemora_pch_test)
    target_compile_options(${name} PRIVATE -pthread)
  endif()
  target_compile_definitions(${name} PRIVATE
    TANDEMORA_TESTDATA_DIR="${TANDEMORA_TESTDATA_DIR}"
    TANDEMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  if(ARG_ONE_PROCESS AND TANDEMORA_SANITIZE)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS "${labels}" DISCOVERY_TIMEOUT 60)
  endif()
  if("unit" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY TANDEMORA_UNIT_TESTS ${name})
  endif()
endfunction()

# tandemora_resource(<out_var> NAME <c++ name> FILE <path> [BROTLI])
# Compiles a resource file into a generated source that defines
#   extern const std::span<const unsigned char> <name>;
# (namespace `resources`), declared in the generated header "<folder>/resources/<name>.h"
# (for example "shell/resources/welcome_notice_js.h"). BROTLI stores the file
# Brotli-compressed (quality 11). Appends the generated source and header to <out_var>.
function(tandemora_resource out_var)
  cmake_parse_arguments(ARG "BROTLI" "NAME;FILE" "" ${ARGN})
  get_filename_component(file "${ARG_FILE}" ABSOLUTE)
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/resources/${ARG_NAME}.cpp")
  set(header "${CMAKE_CURRENT_BINARY_DIR}/resources/${ARG_NAME}.h")
  set(input "${file}")
  set(depends "${file}")
  if(ARG_BROTLI)
    find_program(BROTLI_TOOL brotli REQUIRED)
    set(input "${CMAKE_CURRENT_BINARY_DIR}/resources/${ARG_NAME}.br")
    add_custom_command(OUTPUT "${input}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/resources"
      COMMAND ${BROTLI_TOOL} --quality=11 --force --output=${input} ${file}
      DEPENDS "${file}" VERBATIM)
    set(depends "${input}")
  endif()
  add_custom_command(OUTPUT "${generated}" "${header}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${generated} -DHEADER=${header} -DNAME=${ARG_NAME}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS "${depends}" ${PROJECT_SOURCE_DIR}/cmake/embed.cmake VERBATIM)
  set(${out_var} ${${out_var}} "${generated}" "${header}" PARENT_SCOPE)
endfunction()

# tandemora_config_values(<target> APP_URL <url> RELEASE_ENDPOINT <url> PUBKEY_FILE <file>
#                         [TRUSTED_PUBKEY_FILES <file>...] [TEST_CAPABILITIES_FILE <file>])
# An OBJECT library defining the functions of src/config/build_values.h with these values.
# The `config` library leaves them undefined: each executable links exactly one such target
# (the shipped values, or a test build's loopback address and throwaway key).
# TEST_CAPABILITIES_FILE (test builds only) adds its capabilities to the compiled permission set.
function(tandemora_config_values target)
  cmake_parse_arguments(ARG "" "APP_URL;RELEASE_ENDPOINT;PUBKEY_FILE;TEST_CAPABILITIES_FILE" "TRUSTED_PUBKEY_FILES"
                        ${ARGN})
  foreach(required APP_URL RELEASE_ENDPOINT PUBKEY_FILE)
    if(NOT ARG_${required})
      message(FATAL_ERROR "tandemora_config_values(${target}): ${required} is required")
    endif()
  endforeach()
  get_filename_component(pubkey "${ARG_PUBKEY_FILE}" ABSOLUTE)
  set(trusted "")
  foreach(file IN LISTS ARG_TRUSTED_PUBKEY_FILES)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND trusted "${file}")
  endforeach()
  # "|" between the files: a list would split the command's argument.
  string(REPLACE ";" "|" trusted_argument "${trusted}")
  set(capabilities "")
  if(ARG_TEST_CAPABILITIES_FILE)
    get_filename_component(capabilities "${ARG_TEST_CAPABILITIES_FILE}" ABSOLUTE)
  endif()
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(OUTPUT "${generated}"
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${generated} -DAPP_URL=${ARG_APP_URL}
            -DRELEASE_ENDPOINT=${ARG_RELEASE_ENDPOINT} -DPUBKEY_FILE=${pubkey}
            "-DTRUSTED_PUBKEY_FILES=${trusted_argument}" -DTEST_CAPABILITIES_FILE=${capabilities}
            -P ${PROJECT_SOURCE_DIR}/cmake/config_values.cmake
    DEPENDS "${pubkey}" ${trusted} ${capabilities} ${PROJECT_SOURCE_DIR}/cmake/config_values.cmake VERBATIM)
  add_library(${target} OBJECT "${generated}")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${TANDEMORA_WARNINGS})
endfunction()

# tandemora_backend_copy(<name> <executable>...): the toolkit module (src/platform) copied into
# the current build folder, where executables built here look for it beside themselves; the
# copy follows every rebuild of the module.
function(tandemora_backend_copy name)
  set(copy "${CMAKE_CURRENT_BINARY_DIR}/tandemora-gtk.so")
  add_custom_command(OUTPUT "${copy}"
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tandemora-gtk> "${copy}"
    DEPENDS tandemora-gtk VERBATIM)
  add_custom_target(${name} DEPENDS "${copy}")
  foreach(target IN LISTS ARGN)
    add_dependencies(${target} ${name})
  endforeach()
endfunction()
