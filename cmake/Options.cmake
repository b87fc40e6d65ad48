# Shared interface targets: every target of ours links kx_warnings (and,
# through it, the sanitizer flags when KX_SANITIZE is on).
add_library(kx_warnings INTERFACE)
target_compile_options(kx_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wnon-virtual-dtor -Woverloaded-virtual)

add_library(kx_sanitizers INTERFACE)
if(KX_SANITIZE)
  target_compile_options(kx_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(kx_sanitizers INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
target_link_libraries(kx_warnings INTERFACE kx_sanitizers)
