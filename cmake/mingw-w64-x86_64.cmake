# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (POSIX threads,
# which std::thread needs) and runs what it builds under Wine:
#   cmake -S . -B build-windows -G Ninja \
#       -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTOVRIN_CORE_ONLY=ON ...
# The whole program (preset mingw) also finds Qt, PortAudio, libsndfile and
# libjpeg-turbo in the prefix that scripts/build-windows-deps.sh fills.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOVRIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOVRIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVRIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVRIN_MINGW_TRIPLE}-windres)

if(DEFINED ENV{TOVRIN_MINGW_CACHE})
    set(TOVRIN_MINGW_PREFIX "$ENV{TOVRIN_MINGW_CACHE}/prefix")
else()
    set(TOVRIN_MINGW_PREFIX /var/cache/tovrin-mingw/prefix)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${TOVRIN_MINGW_TRIPLE} ${TOVRIN_MINGW_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${TOVRIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime linked in, so that Wine finds no DLL missing. Not so for
# the whole program: its Qt DLLs bring the runtime's DLLs, which the program
# then shares, as one C++ runtime must serve both sides of a DLL's interface.
if(NOT TOVRIN_MINGW_SHARED_RUNTIME)
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()

# gtest_discover_tests and CTest run the test programs through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64 CACHE FILEPATH
    "Runs the Windows programs that the build makes")
