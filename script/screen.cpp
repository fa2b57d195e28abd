// The screen checks: reference pictures read at start-up (any PNG libpng
// reads, as black and white) and kept in the framebuffer's own layout, so
// that a comparison is a few masked words a row; on a mismatch the count and
// the first differing pixel, and the actual and difference pictures written
// beside the reference.
#include <png.h>

#include <bit>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "screen.h"
#include "screenshot.h"
#include "script.h"

namespace {

constexpr uint32_t WORD_PIXELS = 32;
constexpr uint8_t GRAY_WHITE_FROM = 128;  // lighter grays count as white

// A PNG as black and white, top row first; false when libpng cannot read it.
bool script_read_png(const std::string &path, screenshot_picture *picture) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> gray(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    picture->width = static_cast<int32_t>(image.width);
    picture->height = static_cast<int32_t>(image.height);
    picture->white.resize(gray.size());
    for (size_t i = 0; i < gray.size(); i++) picture->white[i] = gray[i] >= GRAY_WHITE_FROM;
    return true;
}

// The region of a screen check: x, y, width, height.
struct script_region {
    uint32_t x, y, w, h;
};

script_region script_region_of(const script_command &c) { return {c.number[0], c.number[1], c.number[2], c.number[3]}; }

// Word w of screen row y in the framebuffer (rows are stored bottom first).
uint32_t script_fb_word(uint32_t y, uint32_t w) {
    uint32_t word;
    memcpy(&word, board.mem_base + FB_BASE + (FB_ROWS - 1 - y) * FB_ROW_BYTES + w * sizeof word, sizeof word);
    return word;
}

// The reference's pixels over the region, packed as the framebuffer packs
// them. A reference of the screen's size is read at the region's place, one
// of the region's size from its top-left.
script_reference script_pack(const script_region &r, const screenshot_picture &picture) {
    script_reference ref;
    ref.first_word = r.x / WORD_PIXELS;
    ref.words_per_row = (r.x + r.w - 1) / WORD_PIXELS - ref.first_word + 1;
    ref.mask.assign(ref.words_per_row, 0);
    for (uint32_t x = r.x; x < r.x + r.w; x++) ref.mask[x / WORD_PIXELS - ref.first_word] |= 1u << (x % WORD_PIXELS);
    bool whole = picture.width == static_cast<int32_t>(FB_WIDTH) && picture.height == FB_ROWS;
    uint32_t from_x = whole ? 0 : r.x, from_y = whole ? 0 : r.y;
    ref.words.assign(static_cast<size_t>(r.h) * ref.words_per_row, 0);
    for (uint32_t y = r.y; y < r.y + r.h; y++)
        for (uint32_t x = r.x; x < r.x + r.w; x++)
            if (picture.white[static_cast<size_t>(y - from_y) * picture.width + (x - from_x)])
                ref.words[(y - r.y) * ref.words_per_row + x / WORD_PIXELS - ref.first_word] |= 1u << (x % WORD_PIXELS);
    return ref;
}

// Why a reference cannot serve its check; empty when it can.
std::string script_reference_problem(const script_command &c, const screenshot_picture &picture, bool read) {
    if (!read) return "cannot read reference " + script_shown(c.text) + " as a PNG";
    script_region r = script_region_of(c);
    auto size = [](int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); };
    bool whole = picture.width == static_cast<int32_t>(FB_WIDTH) && picture.height == FB_ROWS;
    bool region = picture.width == static_cast<int32_t>(r.w) && picture.height == static_cast<int32_t>(r.h);
    if (whole || region) return "";
    std::string expected = size(FB_WIDTH, FB_ROWS);
    if (r.w != FB_WIDTH || r.h != uint32_t(FB_ROWS)) expected += " or the region's " + size(r.w, r.h);
    return "reference " + script_shown(c.text) + " is " + size(picture.width, picture.height) + ", not " + expected;
}

// "<name>.actual.png" beside "<name>.png".
std::string script_beside(const std::string &reference, const char *what) {
    std::string stem = reference;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".png") == 0) stem.resize(stem.size() - 4);
    return stem + "." + what + ".png";
}

std::string script_written(const std::string &name, bool written) {
    return (written ? "; wrote " : "; cannot write ") + script_shown(name);
}

}  // namespace

bool script_load_references(script_program *program) {
    for (script_command &c : program->commands) {
        if (c.verb != SCRIPT_EXPECT_SCREEN && c.verb != SCRIPT_WAIT_SCREEN) continue;
        screenshot_picture picture;
        bool read = script_read_png(c.text, &picture);
        if (std::string problem = script_reference_problem(c, picture, read); !problem.empty()) {
            fprintf(stderr, "%s%s\n", script_where(program->path, c.line).c_str(), problem.c_str());
            return false;
        }
        c.reference = program->references.size();
        program->references.push_back(script_pack(script_region_of(c), picture));
    }
    return true;
}

bool script_screen_matches(const script_command &c, const script_reference &ref) {
    script_region r = script_region_of(c);
    uint32_t differ = 0;
    for (uint32_t y = 0; y < r.h; y++) {
        const uint32_t *want = &ref.words[y * ref.words_per_row];
        for (uint32_t w = 0; w < ref.words_per_row; w++)
            differ |= (script_fb_word(r.y + y, ref.first_word + w) ^ want[w]) & ref.mask[w];
    }
    return differ == 0;
}

std::string script_screen_mismatch(const script_command &c, const script_reference &ref) {
    script_region r = script_region_of(c);
    uint64_t count = 0;
    uint32_t first_x = 0, first_y = 0;
    screenshot_picture diff;
    diff.width = FB_WIDTH;
    diff.height = FB_ROWS;
    diff.white.assign(size_t{FB_WIDTH} * FB_ROWS, 0);
    for (uint32_t y = r.y; y < r.y + r.h; y++) {
        const uint32_t *want = &ref.words[(y - r.y) * ref.words_per_row];
        for (uint32_t w = 0; w < ref.words_per_row; w++) {
            uint32_t differ = (script_fb_word(y, ref.first_word + w) ^ want[w]) & ref.mask[w];
            for (uint32_t bits = differ; bits; bits &= bits - 1) {
                uint32_t x = (ref.first_word + w) * WORD_PIXELS + static_cast<uint32_t>(std::countr_zero(bits));
                if (count++ == 0) first_x = x, first_y = y;
                diff.white[size_t{y} * FB_WIDTH + x] = 1;
            }
        }
    }
    int found = screen_pixel_value(static_cast<int32_t>(first_x), static_cast<int32_t>(first_y));
    std::string what = std::to_string(count) + (count == 1 ? " pixel differs" : " pixels differ") + ", the first at (" +
                       std::to_string(first_x) + ", " + std::to_string(first_y) + "): found " +
                       std::to_string(found) + ", expected " + std::to_string(found ^ 1);
    std::string actual = script_beside(c.text, "actual"), difference = script_beside(c.text, "diff");
    what += script_written(actual, screenshot_save(actual.c_str()));
    return what + script_written(difference, screenshot_save_picture(difference.c_str(), diff));
}
