# What the mingw-w64 toolchain files share. Before including this file, a
# toolchain file sets CMAKE_SYSTEM_PROCESSOR, OMBREL_MINGW_TRIPLET,
# OMBREL_MINGW_FLAGS (compile flags), OMBREL_WINE_PROGRAM (wine or wine64) and
# OMBREL_WINEARCH (win32 or win64).
# The posix thread model, because GoogleTest needs std::mutex; no fused
# operations, so that every result matches the Linux builds to the bit; the
# compiler's runtime linked in, so that the DLLs and programs need only the
# system's DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${OMBREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMBREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${OMBREL_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${OMBREL_MINGW_TRIPLET}-dlltool)
set(CMAKE_OBJDUMP ${OMBREL_MINGW_TRIPLET}-objdump)
set(CMAKE_C_FLAGS_INIT "${OMBREL_MINGW_FLAGS} -ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "${OMBREL_MINGW_FLAGS} -ffp-contract=off")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${OMBREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and GoogleTest's discovery) run under wine, in a prefix of
# their own inside the build folder, with wine's messages off.
find_program(OMBREL_WINE ${OMBREL_WINE_PROGRAM} PATHS /usr/lib/wine)
set(OMBREL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The wine prefix the tests run in")
if(OMBREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${OMBREL_WINEPREFIX} WINEARCH=${OMBREL_WINEARCH}
                                    WINEDEBUG=-all ${OMBREL_WINE})
endif()
