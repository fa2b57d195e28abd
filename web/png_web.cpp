// libpng's reading calls in the browser build: no picture is ever read.
#include <png.h>

int png_image_begin_read_from_file(png_image *, const char *) { return 0; }
int png_image_finish_read(png_image *, const void *, void *, int32_t, void *) { return 0; }
void png_image_free(png_image *) {}
