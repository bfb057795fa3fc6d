// Debian's libstb has stb's implementations compiled in; on Windows the
// header is all there is, so the tests that resize with it build it here.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
