# The digests of a long rendered run through a test build of the module that
# always takes one block kernel must be those of the module as shipped. Run as:
#   cmake -DCHECK=<kernel_path_check> -DPATH_NAME=<kernel> -DDIGEST=<render_digest>
#         -DMODULE=<test build> -DSHIPPED=<ombrel.so> [-DEMULATOR=<command>] -P compare_digests.cmake
# A kernel this processor cannot run is reported skipped by name.
set(emulator ${EMULATOR})
execute_process(COMMAND ${emulator} ${CHECK} ${PATH_NAME} OUTPUT_VARIABLE missing
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CHECK} failed")
endif()
string(STRIP "${missing}" missing)
if(NOT missing STREQUAL "")
  message(STATUS "${missing}")
  return()
endif()
foreach(kind shipped path)
  if(kind STREQUAL shipped)
    set(module ${SHIPPED})
  else()
    set(module ${MODULE})
  endif()
  execute_process(COMMAND ${emulator} ${DIGEST} ${module} OUTPUT_VARIABLE digest_${kind}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${DIGEST} ${module} failed")
  endif()
  string(REPLACE "\r" "" digest_${kind} "${digest_${kind}}")
endforeach()
if(NOT digest_shipped STREQUAL digest_path)
  message(FATAL_ERROR "kernel ${PATH_NAME} renders differently from the shipped module:\n"
                      "shipped:\n${digest_shipped}\n${PATH_NAME}:\n${digest_path}")
endif()
message(STATUS "kernel ${PATH_NAME} renders as the shipped module: ${digest_path}")
