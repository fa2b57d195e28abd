// Pictures of the screen in the page: the canvas as the browser encodes it
// (a PNG of RGBA pixels). Without a canvas (under Node) there is no picture.
#include <emscripten.h>

#include <cstdio>

#include "screenshot.h"

namespace {

// Numbers the pictures of this page's run: the browser keeps the files.
int screenshot_count = 0;

}  // namespace

bool screenshot_save(const char *path) {
    return EM_ASM_INT(
        {
            if (!Module.canvas) return 0;
            const png = atob(Module.canvas.toDataURL('image/png').split(',')[1]);
            const bytes = Uint8Array.from(png, c => c.charCodeAt(0));
            try {
                FS.writeFile(UTF8ToString($0), bytes);
                return 1;
            } catch (e) {
                return 0;
            }
        },
        path);
}

// The browser downloads the picture as veltrin-0001.png, -0002 ...
std::string screenshot_save_numbered() {
    char name[32];
    snprintf(name, sizeof name, "veltrin-%04d.png", screenshot_count + 1);
    bool saved = EM_ASM_INT(
        {
            if (!Module.canvas) return 0;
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
