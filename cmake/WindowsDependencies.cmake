# On Windows the libraries come from vcpkg (vcpkg.json), with CMake package
# files instead of pkg-config's. They are given the names that the Debian
# build's pkg_check_modules gives them, so that the targets link alike.
find_package(SndFile CONFIG REQUIRED)
find_package(portaudio CONFIG REQUIRED)
find_package(libjpeg-turbo CONFIG REQUIRED)
find_path(TOVRIN_STB_INCLUDE_DIR stb_image_resize.h PATH_SUFFIXES stb REQUIRED)

add_library(PkgConfig::SNDFILE INTERFACE IMPORTED)
target_link_libraries(PkgConfig::SNDFILE INTERFACE SndFile::sndfile)

add_library(PkgConfig::PORTAUDIO INTERFACE IMPORTED)
if(TARGET portaudio_static)
    target_link_libraries(PkgConfig::PORTAUDIO INTERFACE portaudio_static)
else()
    target_link_libraries(PkgConfig::PORTAUDIO INTERFACE portaudio)
endif()

add_library(PkgConfig::STB INTERFACE IMPORTED)
target_include_directories(PkgConfig::STB INTERFACE ${TOVRIN_STB_INCLUDE_DIR})

add_library(PkgConfig::LIBJPEG INTERFACE IMPORTED)
if(TARGET libjpeg-turbo::jpeg-static)
    target_link_libraries(PkgConfig::LIBJPEG INTERFACE libjpeg-turbo::jpeg-static)
else()
    target_link_libraries(PkgConfig::LIBJPEG INTERFACE libjpeg-turbo::jpeg)
endif()
