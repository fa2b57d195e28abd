// Pictures of the screen in the page: the canvas as the browser encodes it
// (a PNG of RGBA pixels). Without a canvas (under Node) there is no picture.
#include <emscripten.h>

#include <cstdio>

#include "screenshot.h"

namespace {

// Numbers the pictures of this page's run: the browser keeps the files.
int screenshot_count = 0;

// Writes a PNG to path in the file system: of the page's canvas when white
// is null, else of a width x height picture of bytes, 1 white; 0 without a
// document to draw in, or when the file cannot be written.
EM_JS(int, screenshot_write_png, (const char *path, const uint8_t *white, int width, int height), {
    if (typeof document === 'undefined' || !Module.canvas) return 0;
    let canvas = Module.canvas;
    if (white) {
        canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        const image = new ImageData(width, height);
        for (let i = 0; i < width * height; i++) {
            const v = HEAPU8[white + i] ? 255 : 0;
            image.data.set([v, v, v, 255], i * 4);
        }
        canvas.getContext('2d').putImageData(image, 0, 0);
    }
    const png = atob(canvas.toDataURL('image/png').split(',')[1]);
    try {
        FS.writeFile(UTF8ToString(path), Uint8Array.from(png, c => c.charCodeAt(0)));
        return 1;
    } catch (e) {
        return 0;
    }
});

}  // namespace

bool screenshot_save(const char *path) { return screenshot_write_png(path, nullptr, 0, 0); }

bool screenshot_save_picture(const char *path, const screenshot_picture &picture) {
    if (picture.white.size() != size_t(picture.width) * size_t(picture.height)) return false;
    return screenshot_write_png(path, picture.white.data(), picture.width, picture.height);
}

// The browser downloads the picture as veltrin-0001.png, -0002 ...
std::string screenshot_save_numbered() {
    char name[32];
    snprintf(name, sizeof name, "veltrin-%04d.png", screenshot_count + 1);
    bool saved = EM_ASM_INT(
        {
            if (typeof document === 'undefined' || !Module.canvas) return 0;
            const link = document.createElement('a');
            link.href = Module.canvas.toDataURL('image/png');
            link.download = UTF8ToString($0);
            link.click();
            return 1;
        },
        name);
    if (!saved) return "";
    screenshot_count++;
    return name;
}
