# Builds for 32-bit Windows, the host library's own platform, with Debian's
# mingw-w64 cross compilers; the tests run under wine:
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
#     -DOMBREL_BUILD_CLI=OFF -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_LADSPA=OFF -DOMBREL_BUILD_LV2=OFF
# The posix thread model, because GoogleTest needs std::mutex; SSE2 arithmetic
# (mingw's default is x87) and no fused operations, so that every result
# matches the Linux builds to the bit; the compiler's runtime linked in, so
# that the DLLs and programs need only the system's DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(OMBREL_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${OMBREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMBREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${OMBREL_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${OMBREL_MINGW_TRIPLET}-dlltool)
set(CMAKE_OBJDUMP ${OMBREL_MINGW_TRIPLET}-objdump)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${OMBREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and GoogleTest's discovery) run under wine, in a 32-bit
# prefix of their own inside the build folder, with wine's messages off.
find_program(OMBREL_WINE wine)
set(OMBREL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The wine prefix the tests run in")
if(OMBREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${OMBREL_WINEPREFIX} WINEARCH=win32
                                    WINEDEBUG=-all ${OMBREL_WINE})
endif()
