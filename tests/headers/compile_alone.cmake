# Compiles each installed header as the only input of a C99, a C11 and a
# C++20 translation unit with -Wall -Wextra -pedantic -Werror. Run as:
#   cmake -DC_COMPILER=cc -DCXX_COMPILER=c++ -DFLAGS="..." -DSOURCE_DIR=<tree> -P compile_alone.cmake
set(headers host/host_api.h host/filter_services.h zun32/zun32.h)
separate_arguments(extra_flags UNIX_COMMAND "${FLAGS}")
set(failed "")
foreach(header ${headers})
  foreach(standard -std=c99 -std=c11 -std=c++20)
    if(standard STREQUAL "-std=c++20")
      set(compiler ${CXX_COMPILER})
      set(language c++)
    else()
      set(compiler ${C_COMPILER})
      set(language c)
    endif()
    execute_process(
      COMMAND ${compiler} ${extra_flags} ${standard} -x ${language} -fsyntax-only -Wall -Wextra
              -pedantic -Werror ${SOURCE_DIR}/${header}
      RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_VARIABLE output)
    if(status EQUAL 0)
      message(STATUS "${header} as ${language} (${standard}): clean")
    else()
      message(SEND_ERROR "${header} as ${language} (${standard}):\n${output}${errors}")
      list(APPEND failed "${header} (${standard})")
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "headers that do not compile alone: ${failed}")
endif()
