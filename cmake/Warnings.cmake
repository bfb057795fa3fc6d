# Applied to every target of the project through tovrin_options.
add_library(tovrin_options INTERFACE)
target_compile_options(tovrin_options INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic>
    $<$<CXX_COMPILER_ID:MSVC>:/W4 /utf-8>)
if(TOVRIN_WERROR)
    target_compile_options(tovrin_options INTERFACE
        $<$<CXX_COMPILER_ID:GNU,Clang>:-Werror> $<$<CXX_COMPILER_ID:MSVC>:/WX>)
endif()
if(TOVRIN_SANITIZE)
    target_compile_options(tovrin_options INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(tovrin_options INTERFACE -fsanitize=address,undefined)
endif()
