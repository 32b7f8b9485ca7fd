# What the plugin host tests of tests/ladspa and tests/lv2 share: the reference
# renderer, the host programs they need, and one way to add a host test.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(HOST_TEST_SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)

# CI passes ON: there, a missing host program is an error, not a skipped test.
option(OMBREL_REQUIRE_PLUGIN_HOSTS "Fail to configure when a plugin host program is missing" OFF)

# The renderer the hosts' output is compared with, besides the program.
add_executable(plugin_reference_render ${CMAKE_CURRENT_LIST_DIR}/reference_render.cpp)
target_link_libraries(plugin_reference_render PRIVATE zun32 PkgConfig::HOST_TEST_SNDFILE)
target_compile_definitions(plugin_reference_render PRIVATE OMBREL_MODULE_PATH="$<TARGET_FILE:ombrel>")
add_dependencies(plugin_reference_render ombrel)

# A sanitized plugin needs the sanitizer runtimes preloaded into the hosts.
# (Cached: this file is read once, by the first folder that includes it.)
set(preload "")
if(OMBREL_SANITIZE)
  foreach(runtime libasan.so libubsan.so libclang_rt.asan-x86_64.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${runtime_path}" AND EXISTS "${runtime_path}")
      list(APPEND preload ${runtime_path})
    endif()
  endforeach()
  list(JOIN preload ":" preload)
endif()
set(OMBREL_HOST_PRELOAD "${preload}" CACHE INTERNAL "Sanitizer runtimes to preload into the hosts")
if(OMBREL_SANITIZE AND NOT preload)
  set(OMBREL_HOSTS_RUNNABLE OFF CACHE INTERNAL "")
else()
  set(OMBREL_HOSTS_RUNNABLE ON CACHE INTERNAL "")
endif()

# Finds each program of `programs` (names) as <NAME>_EXECUTABLE and puts
# <NAME>_PATH="<its path>" into `definitions`. Sets `found` to OFF when one is
# missing: an error with OMBREL_REQUIRE_PLUGIN_HOSTS, else a test that says
# which tests are skipped and why.
function(ombrel_find_hosts found definitions group packages)
  set(missing "")
  set(paths "")
  foreach(program ${ARGN})
    string(TOUPPER "${program}" name)
    string(REPLACE "-" "_" name "${name}")
    find_program(${name}_EXECUTABLE ${program})
    if(NOT ${name}_EXECUTABLE)
      list(APPEND missing ${program})
    endif()
    list(APPEND paths "${name}_PATH=\"${${name}_EXECUTABLE}\"")
  endforeach()
  set(${definitions} "${paths}" PARENT_SCOPE)
  if(NOT missing)
    set(${found} ON PARENT_SCOPE)
    return()
  endif()
  set(${found} OFF PARENT_SCOPE)
  list(JOIN missing ", " missing)
  set(message "${missing} not found (Debian: ${packages}): the ${group} host tests are skipped")
  if(OMBREL_REQUIRE_PLUGIN_HOSTS)
    message(FATAL_ERROR "${message}")
  endif()
  add_test(NAME ${group}_hosts_skipped COMMAND sh -c "echo '${message}'; exit 77")
  set_tests_properties(${group}_hosts_skipped PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# A GoogleTest program of host tests of the `group` plugins (target PLUGIN),
# run in the host programs PROGRAMS (Debian: PACKAGES), which it is given as
# <NAME>_PATH besides the DEFINITIONS (NAME="value"); not built unless every
# program is found (see ombrel_find_hosts). The program is compared with the
# command-line program too once that is known to exist.
function(ombrel_add_host_test target source group)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "PLUGIN;PACKAGES" "PROGRAMS;DEFINITIONS")
  ombrel_find_hosts(found program_paths ${group} "${arg_PACKAGES}" ${arg_PROGRAMS})
  if(NOT found)
    return()
  endif()
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE GTest::gtest_main PkgConfig::HOST_TEST_SNDFILE)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    REFERENCE_RENDER_PATH="$<TARGET_FILE:plugin_reference_render>" ${arg_DEFINITIONS}
    ${program_paths})
  add_dependencies(${target} ombrel plugin_reference_render ${arg_PLUGIN})
  if(OMBREL_HOST_PRELOAD)
    target_compile_definitions(${target} PRIVATE SANITIZER_PRELOAD="${OMBREL_HOST_PRELOAD}")
  endif()
  if(OMBREL_HOSTS_RUNNABLE)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  else()
    add_test(NAME ${target}_skipped
             COMMAND sh -c "echo 'no sanitizer runtime to preload into the hosts: ${target} is skipped'; exit 77")
    set_tests_properties(${target}_skipped PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  # A deferred call's arguments are read when it runs: pass the name as text.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL ombrel_host_test_compare_with_program [[${target}]])")
endfunction()

# The program is added after the tests.
function(ombrel_host_test_compare_with_program target)
  if(TARGET ombrel_cli)
    target_compile_definitions(${target} PRIVATE OMBREL_CLI_PATH="$<TARGET_FILE:ombrel_cli>")
    add_dependencies(${target} ombrel_cli)
  endif()
endfunction()
