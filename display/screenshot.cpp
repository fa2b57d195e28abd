/*
 * Turns the described framebuffer, or a picture handed in, into a one-bit grayscale PNG. Both ways
 * of saving obtain an output from files.h, encode into its FILE, and pass the encoder's verdict to
 * files_close_output, whose result decides success. On the way a pixel is first one byte of a
 * picture, then one bit of a packed row that libpng reads through a row pointer.
 */
#include "screenshot.h"

#include <fcntl.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "files.h"
#include "screen_state.h"

namespace {

constexpr int SCREENSHOT_NUMBER_MAX = 9999;

// libpng's errors end the write through its jump buffer; their text would be
// a second line beside the caller's report, so it is not printed.
[[noreturn]] void screenshot_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void screenshot_png_warning(png_structp, png_const_charp) {}

// A picture's rows packed for PNG: leftmost pixel in the top bit, 1 white.
std::vector<uint8_t> screenshot_pack_rows(const screenshot_picture &picture, size_t row_bytes) {
    // Starting from zeros, only white pixels need a write; black ones and the padding at a row's
    // end stay 0.
    std::vector<uint8_t> bits(row_bytes * static_cast<size_t>(picture.height), 0);
    for (int32_t y = 0; y < picture.height; y++)
        for (int32_t x = 0; x < picture.width; x++)
            if (picture.white[static_cast<size_t>(y) * picture.width + x])
                bits[y * row_bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return bits;
}

bool screenshot_encode(FILE *f, const screenshot_picture &picture) {
    if (picture.width <= 0 || picture.height <= 0) return false;
    // Rounded up to whole bytes: a width of 10 gives 17 / 8 = 2, and pixel 9 is bit 0x80 >> 1 =
    // 0x40 of byte 1.
    size_t row_bytes = (static_cast<size_t>(picture.width) + 7) / 8;
    // Both vectors are built before setjmp, so a jump out of libpng skips no destructor. The row
    // pointers refer into bits, which must keep its size until the write ends.
    std::vector<uint8_t> bits = screenshot_pack_rows(picture, row_bytes);
    std::vector<png_bytep> rows(picture.height);
    for (int32_t y = 0; y < picture.height; y++) rows[y] = bits.data() + y * row_bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, screenshot_png_error, screenshot_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // A libpng error in the calls below lands here with setjmp returning 1.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, picture.width, picture.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The screen as a picture; empty when no framebuffer is described.
screenshot_picture screenshot_screen() {
    const screen_record &s = screen_state;
    screenshot_picture picture;
    if (!s.fb || s.width <= 0 || s.height <= 0) return picture;
    picture.width = s.width;
    picture.height = s.height;
    picture.white.resize(static_cast<size_t>(s.width) * s.height);
    // Reading through screen_pixel_value keeps the framebuffer's layout out of this code; its -1
    // for a pixel outside becomes black.
    for (int32_t y = 0; y < s.height; y++)
        for (int32_t x = 0; x < s.width; x++)
            picture.white[static_cast<size_t>(y) * s.width + x] = screen_pixel_value(x, y) == 1;
    return picture;
}

}  // namespace

bool screenshot_save(const char *path) { return screenshot_save_picture(path, screenshot_screen()); }

bool screenshot_save_picture(const char *path, const screenshot_picture &picture) {
    files_output output;
    FILE *f = files_open_output(path, &output);
    return f && files_close_output(f, output, screenshot_encode(f, picture));
}

std::string screenshot_save_numbered() {
    for (int n = 1; n <= SCREENSHOT_NUMBER_MAX; n++) {
        char name[32];
        snprintf(name, sizeof name, "veltrin-%04d.png", n);
        // Created only if absent, so that no earlier picture is replaced.
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a taken name leads to the next number; another error ends the search.
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return "";
        }
        files_output output;
        FILE *f = files_adopt_output(fd, name, &output);
        return f && files_close_output(f, output, screenshot_encode(f, screenshot_screen())) ? name : "";
    }
    return "";
}
