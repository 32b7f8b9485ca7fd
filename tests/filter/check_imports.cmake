# The DLL exports no name, imports from zun32.dll exactly the seven host
# functions by their plain names, and needs no DLL but the system's (the
# compiler's runtime is linked in).
# Run as: cmake -DMODULE=<ombrel.dll> -DOBJDUMP=<objdump> -P check_imports.cmake
cmake_policy(SET CMP0057 NEW)
set(host_functions
    TAM_MMX_available TAM_digital_configuration TAM_mem_alloc_lock TAM_mem_free_lock
    VEK_provider_library_handle VEK_register_interface VEK_unregister_interface)
set(system_dlls kernel32.dll msvcrt.dll)

execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}")
endif()
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(section "")
set(counts_follow OFF)
set(dll "")
set(exported)
set(zun32_imports)
set(other_dlls)
foreach(line ${lines})
  if(line MATCHES "^The Export Tables")
    set(section exports)
  elseif(line MATCHES "^The Import Tables")
    set(section imports)
  elseif(line MATCHES "^(PE File|The Function Table|There is)")
    set(section "")
  elseif(section STREQUAL "exports" AND NOT line MATCHES "RVA$"
         AND line MATCHES "^[ \t]*\\[ *[0-9]+\\].* ([^ ]+)$")
    # "[Ordinal/Name Pointer] Table" rows, one per exported name.
    list(APPEND exported ${CMAKE_MATCH_1})
  elseif(section STREQUAL "exports" AND line MATCHES "^(Number in|Table Addresses)")
    string(COMPARE EQUAL "${CMAKE_MATCH_1}" "Number in" counts_follow)
  elseif(section STREQUAL "exports" AND counts_follow
         AND line MATCHES "^[ \t]+(Export Address|\\[Name Pointer/Ordinal\\]) Table[ \t]+([0-9a-fA-F]+)$")
    # The counts of exported addresses and of names: an export by ordinal
    # alone has no name but still counts.
    set(table "${CMAKE_MATCH_1}")
    set(count "${CMAKE_MATCH_2}")
    if(NOT count MATCHES "^0+$")
      list(APPEND exported "0x${count} in the ${table} table")
    endif()
  elseif(section STREQUAL "imports" AND line MATCHES "DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    if(NOT dll STREQUAL "zun32.dll")
      list(APPEND other_dlls ${dll})
    endif()
  elseif(section STREQUAL "imports" AND dll STREQUAL "zun32.dll"
         AND line MATCHES "^[ \t]+[0-9a-fA-F]+[ \t]+[0-9]+[ \t]+([A-Za-z_][A-Za-z0-9_@]*)[ \t]*$")
    list(APPEND zun32_imports ${CMAKE_MATCH_1})
  endif()
endforeach()

if(exported)
  message(FATAL_ERROR "the module exports: ${exported}")
endif()
list(SORT zun32_imports)
set(expected ${host_functions})
list(SORT expected)
if(NOT zun32_imports STREQUAL expected)
  message(FATAL_ERROR "imports from zun32.dll: ${zun32_imports}\nexpected: ${expected}")
endif()
foreach(other ${other_dlls})
  if(NOT other IN_LIST system_dlls)
    message(FATAL_ERROR "the module needs ${other}, which is not a system DLL")
  endif()
endforeach()
message(STATUS "ombrel.dll exports nothing and imports only the seven host functions from zun32.dll")
