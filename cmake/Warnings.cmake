# Applied to every target of the project through tovrin_options, and so not
# to GoogleTest or Qt: their headers come through imported targets, which
# CMake includes as system headers, where the compiler does not warn.
add_library(tovrin_options INTERFACE)
target_compile_options(tovrin_options INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion
        -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
        -Wnull-dereference>
    $<$<CXX_COMPILER_ID:MSVC>:/W4 /utf-8>
    # MinGW-w64's GCC 12, optimising, reports null dereferences and
    # overlapping copies inside libstdc++'s own stream and string code (the
    # tests' reading of files, string concatenation), and a std::vector
    # member "maybe uninitialized" where a settings struct holding one is
    # copied: false alarms. The Linux builds keep the three warnings for the
    # same sources.
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<PLATFORM_ID:Windows>>:-Wno-null-dereference -Wno-restrict
        -Wno-maybe-uninitialized>)
if(TOVRIN_WERROR)
    target_compile_options(tovrin_options INTERFACE
        $<$<CXX_COMPILER_ID:GNU,Clang>:-Werror> $<$<CXX_COMPILER_ID:MSVC>:/WX>)
endif()
if(TOVRIN_SANITIZE)
    target_compile_options(tovrin_options INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(tovrin_options INTERFACE -fsanitize=address,undefined)
endif()
