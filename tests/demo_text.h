// The demo's text on a picture of its screen, compared with the demo's own
// font: what the window tests and the page tests look for.
#pragma once

#include <string>

#include "x_session.h"

extern "C" {
#include "../guest/demo/font.h"
}

// Pixel colours of a picture of the screen.
inline constexpr uint32_t DEMO_WHITE = 0xFFFFFF;
inline constexpr uint32_t DEMO_BLACK = 0x000000;

// How many pixels of the text cells at (x, y) differ from the glyphs of s
// drawn by the font table, the cell at column `inverse` (if any) white on black.
inline int text_mismatch(const rgb_image &img, int x, int y, const std::string &s, int inverse = -1) {
    int wrong = 0;
    for (size_t i = 0; i < s.size(); i++) {
        const uint8_t *glyph = font_glyph(static_cast<unsigned char>(s[i]));
        for (int r = 0; r < FONT_HEIGHT; r++)
            for (int c = 0; c < FONT_WIDTH; c++) {
                bool ink = glyph[r] & (0x80 >> c);
                if (static_cast<int>(i) == inverse) ink = !ink;
                int px = x + static_cast<int>(i) * FONT_WIDTH + c, py = y + r;
                if (px >= img.width || py >= img.height || img.at(px, py) != (ink ? DEMO_BLACK : DEMO_WHITE)) wrong++;
            }
    }
    return wrong;
}
