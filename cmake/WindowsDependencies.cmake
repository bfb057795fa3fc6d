# The libraries on Windows, given the names that the Debian build's
# pkg_check_modules gives them, so that the targets link alike.
#
# MinGW-w64 (preset mingw, cross-built on Debian): the prefix that
# scripts/build-windows-deps.sh fills holds the same pkg-config files as
# Debian's -dev packages, so they are read as on Linux; the toolchain file
# puts the prefix on CMake's search paths (Qt's CMake packages come from
# there too).
#
# MSVC (preset windows): the libraries come from vcpkg (vcpkg.json) with
# CMake package files instead of pkg-config's, under the package and target
# names that the ports' usage notes give (portaudio has none: its names are
# those of the CMake files that its portfile installs; soxr's installs no
# CMake files, nor in port version 8 a .pc on Windows, so its header and
# library are found by name).
if(MINGW)
    if(NOT TOVRIN_MINGW_PREFIX OR NOT EXISTS "${TOVRIN_MINGW_PREFIX}/lib/pkgconfig")
        message(FATAL_ERROR "No Windows libraries in '${TOVRIN_MINGW_PREFIX}': "
            "run scripts/build-windows-deps.sh first (TOVRIN_MINGW_CACHE names its folder)")
    endif()
    # Only the prefix's .pc files: the host's would name Linux libraries.
    set(ENV{PKG_CONFIG_LIBDIR} "${TOVRIN_MINGW_PREFIX}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
    unset(ENV{PKG_CONFIG_SYSROOT_DIR})
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
    pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
    pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
    pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
    pkg_check_modules(GSL REQUIRED IMPORTED_TARGET gsl)
    if(TOVRIN_TESTS OR TOVRIN_BENCHMARKS)
        # Header-only and the same on every system: Debian's copy serves.
        find_path(TOVRIN_STB_INCLUDE_DIR stb_image_resize.h PATHS /usr/include/stb
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
        add_library(PkgConfig::STB INTERFACE IMPORTED)
        target_include_directories(PkgConfig::STB INTERFACE ${TOVRIN_STB_INCLUDE_DIR})
    endif()
    return()
endif()

find_package(SndFile CONFIG REQUIRED)
find_package(portaudio CONFIG REQUIRED)
find_package(libjpeg-turbo CONFIG REQUIRED)
# vcpkg's gsl port is found by CMake's own FindGSL.
find_package(GSL REQUIRED)
add_library(PkgConfig::GSL INTERFACE IMPORTED)
target_link_libraries(PkgConfig::GSL INTERFACE GSL::gsl)

add_library(PkgConfig::SNDFILE INTERFACE IMPORTED)
target_link_libraries(PkgConfig::SNDFILE INTERFACE SndFile::sndfile)

# The port's target has had several names as PortAudio's own CMake files
# changed: a namespace in some port versions, portaudio_static when static.
add_library(PkgConfig::PORTAUDIO INTERFACE IMPORTED)
foreach(candidate portaudio::portaudio PortAudio::PortAudio portaudio portaudio_static)
    if(TARGET ${candidate})
        target_link_libraries(PkgConfig::PORTAUDIO INTERFACE ${candidate})
        break()
    endif()
endforeach()
if(NOT TARGET ${candidate})
    message(FATAL_ERROR "The portaudio package names none of the targets expected of it")
endif()

add_library(PkgConfig::LIBJPEG INTERFACE IMPORTED)
if(TARGET libjpeg-turbo::jpeg-static)
    target_link_libraries(PkgConfig::LIBJPEG INTERFACE libjpeg-turbo::jpeg-static)
else()
    target_link_libraries(PkgConfig::LIBJPEG INTERFACE libjpeg-turbo::jpeg)
endif()

# vcpkg puts the debug build's soxr.lib, of the same name, under debug/lib.
# soxr.h without SOXR_DLL declares plain functions, which link through the
# import library to the DLL (or to the static library of a static triplet).
find_path(TOVRIN_SOXR_INCLUDE_DIR soxr.h REQUIRED)
find_library(SOXR_LIBRARY_RELEASE NAMES soxr REQUIRED)
find_library(SOXR_LIBRARY_DEBUG NAMES soxr NO_DEFAULT_PATH
    PATHS "${_VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/debug/lib")
include(SelectLibraryConfigurations)
select_library_configurations(SOXR)
add_library(PkgConfig::SOXR INTERFACE IMPORTED)
target_include_directories(PkgConfig::SOXR INTERFACE ${TOVRIN_SOXR_INCLUDE_DIR})
target_link_libraries(PkgConfig::SOXR INTERFACE ${SOXR_LIBRARIES})

if(TOVRIN_TESTS OR TOVRIN_BENCHMARKS)
    find_package(Stb REQUIRED)
    add_library(PkgConfig::STB INTERFACE IMPORTED)
    target_include_directories(PkgConfig::STB INTERFACE ${Stb_INCLUDE_DIR})
endif()
