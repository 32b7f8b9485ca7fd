# The module defines no dynamic symbol of its own, and the only symbols it
# leaves to whatever defines them first, with no version tag, are the seven
# host functions. Run as: cmake -DMODULE=<ombrel.so> -DNM=<nm> -P check_symbols.cmake
set(host_functions
    TAM_MMX_available TAM_digital_configuration TAM_mem_alloc_lock TAM_mem_free_lock
    VEK_provider_library_handle VEK_register_interface VEK_unregister_interface)

execute_process(COMMAND ${NM} -D --defined-only ${MODULE} OUTPUT_VARIABLE defined
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(STRIP "${defined}" defined)
if(NOT defined STREQUAL "")
  message(FATAL_ERROR "the module defines dynamic symbols:\n${defined}")
endif()

execute_process(COMMAND ${NM} -D --undefined-only ${MODULE} OUTPUT_VARIABLE undefined
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${undefined}")
set(unversioned)
foreach(line ${lines})
  # Strong undefined references ("U name"); versioned ones come from the C
  # and C++ libraries, weak ones from the toolchain's start-up code.
  if(line MATCHES "^ *U ([^ @]+)$")
    set(name ${CMAKE_MATCH_1})
    # A sanitizer build also calls its runtime, which interposes the memory
    # functions, and fprintf (the report of a broken invariant), under their
    # bare names.
    if(SANITIZE AND name MATCHES "^(__(asan|ubsan|sanitizer|lsan)_.*|memset|memcpy|memmove|fprintf)$")
      continue()
    endif()
    list(APPEND unversioned ${name})
  endif()
endforeach()
list(SORT unversioned)
set(expected ${host_functions})
list(SORT expected)
if(NOT unversioned STREQUAL expected)
  message(FATAL_ERROR "unversioned undefined symbols: ${unversioned}\nexpected: ${expected}")
endif()
message(STATUS "ombrel.so defines nothing and needs only the seven host functions")
