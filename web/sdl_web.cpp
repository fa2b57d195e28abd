// The SDL functions the Screen module calls, served by the page: the
// window is the page's canvas (element #screen), the texture an RGBA image
// put on it with putImageData, and the DOM's key and mouse events reach the
// Screen module's input path as they happen (screen_put_key and its
// siblings), keys by their place on a US keyboard (KeyboardEvent.code).
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "screen_state.h"
#include "sdl.h"

sdl_table sdl;

struct SDL_Window {
    int32_t width;
    int32_t height;
};

struct SDL_Renderer {
    SDL_Texture *texture;  // the one shown, set by RenderCopy
};

struct SDL_Texture {
    int32_t width;
    int32_t height;
    uint8_t *rgba;      // width x height pixels, 4 bytes each, as ImageData holds them
    SDL_Rect changed;   // what UpdateTexture wrote since the last present
};

struct SDL_Cursor {};

namespace {

constexpr const char *WEB_CANVAS = "#screen";
constexpr int DOM_BUTTONS = 3;  // left, middle, right, as MouseEvent.button numbers them

SDL_Window web_window;
SDL_Renderer web_renderer;
SDL_Cursor web_default_cursor;

// DOM key codes (KeyboardEvent.code) of the keys whose SDL scan codes do
// not follow from the name; letters, digits, F keys and the keypad's
// digits are counted from the first of their run.
struct web_key_entry {
    const char *code;
    SDL_Scancode key;
};

constexpr web_key_entry WEB_KEYS[] = {
    {"Enter", SDL_SCANCODE_RETURN},
    {"Escape", SDL_SCANCODE_ESCAPE},
    {"Backspace", SDL_SCANCODE_BACKSPACE},
    {"Tab", SDL_SCANCODE_TAB},
    {"Space", SDL_SCANCODE_SPACE},
    {"Minus", SDL_SCANCODE_MINUS},
    {"Equal", SDL_SCANCODE_EQUALS},
    {"BracketLeft", SDL_SCANCODE_LEFTBRACKET},
    {"BracketRight", SDL_SCANCODE_RIGHTBRACKET},
    {"Backslash", SDL_SCANCODE_BACKSLASH},
    {"Semicolon", SDL_SCANCODE_SEMICOLON},
    {"Quote", SDL_SCANCODE_APOSTROPHE},
    {"Backquote", SDL_SCANCODE_GRAVE},
    {"Comma", SDL_SCANCODE_COMMA},
    {"Period", SDL_SCANCODE_PERIOD},
    {"Slash", SDL_SCANCODE_SLASH},
    {"CapsLock", SDL_SCANCODE_CAPSLOCK},
    {"ScrollLock", SDL_SCANCODE_SCROLLLOCK},
    {"NumLock", SDL_SCANCODE_NUMLOCKCLEAR},
    {"Insert", SDL_SCANCODE_INSERT},
    {"Home", SDL_SCANCODE_HOME},
    {"PageUp", SDL_SCANCODE_PAGEUP},
    {"Delete", SDL_SCANCODE_DELETE},
    {"End", SDL_SCANCODE_END},
    {"PageDown", SDL_SCANCODE_PAGEDOWN},
    {"ArrowRight", SDL_SCANCODE_RIGHT},
    {"ArrowLeft", SDL_SCANCODE_LEFT},
    {"ArrowDown", SDL_SCANCODE_DOWN},
    {"ArrowUp", SDL_SCANCODE_UP},
    {"NumpadDivide", SDL_SCANCODE_KP_DIVIDE},
    {"NumpadEnter", SDL_SCANCODE_KP_ENTER},
    {"NumpadMultiply", SDL_SCANCODE_KP_MULTIPLY},
    {"NumpadSubtract", SDL_SCANCODE_KP_MINUS},
    {"NumpadAdd", SDL_SCANCODE_KP_PLUS},
    {"Numpad0", SDL_SCANCODE_KP_0},
    {"NumpadDecimal", SDL_SCANCODE_KP_PERIOD},
    {"IntlBackslash", SDL_SCANCODE_NONUSBACKSLASH},
    {"ContextMenu", SDL_SCANCODE_APPLICATION},
    {"ControlLeft", SDL_SCANCODE_LCTRL},
    {"ShiftLeft", SDL_SCANCODE_LSHIFT},
    {"AltLeft", SDL_SCANCODE_LALT},
    {"MetaLeft", SDL_SCANCODE_LGUI},
    {"ControlRight", SDL_SCANCODE_RCTRL},
    {"ShiftRight", SDL_SCANCODE_RSHIFT},
    {"AltRight", SDL_SCANCODE_RALT},
    {"MetaRight", SDL_SCANCODE_RGUI},
};

// Runs of keys named by a prefix and a number: KeyA..KeyZ, Digit1..Digit9
// (Digit0 comes after 9 in SDL's order), F1..F12, Numpad1..Numpad9.
struct web_key_run {
    const char *prefix;
    char first;
    char last;
    SDL_Scancode key;  // of `first`
};

constexpr web_key_run WEB_KEY_RUNS[] = {
    {"Key", 'A', 'Z', SDL_SCANCODE_A},
    {"Digit", '1', '9', SDL_SCANCODE_1},
    {"Digit", '0', '0', SDL_SCANCODE_0},
    {"Numpad", '1', '9', SDL_SCANCODE_KP_1},
};

SDL_Scancode web_function_key(const char *code) {
    if (code[0] != 'F') return SDL_SCANCODE_UNKNOWN;
    char *end;
    long n = std::strtol(code + 1, &end, 10);
    return *end == 0 && n >= 1 && n <= 12 ? SDL_Scancode(SDL_SCANCODE_F1 + n - 1) : SDL_SCANCODE_UNKNOWN;
}

SDL_Scancode web_scancode(const char *code) {
    for (const web_key_entry &e : WEB_KEYS)
        if (std::strcmp(e.code, code) == 0) return e.key;
    for (const web_key_run &r : WEB_KEY_RUNS) {
        size_t n = std::strlen(r.prefix);
        if (std::strncmp(code, r.prefix, n) == 0 && code[n] >= r.first && code[n] <= r.last && !code[n + 1])
            return SDL_Scancode(r.key + code[n] - r.first);
    }
    return web_function_key(code);
}

// Keys the browser keeps as well: reload, full screen, developer tools.
bool web_browser_keeps(SDL_Scancode key) {
    return key == SDL_SCANCODE_F5 || key == SDL_SCANCODE_F11 || key == SDL_SCANCODE_F12;
}

// True (the browser's own action suppressed) for a key the guest gets.
EM_BOOL web_on_key(int type, const EmscriptenKeyboardEvent *e, void *) {
    SDL_Scancode key = web_scancode(e->code);
    if (key == SDL_SCANCODE_UNKNOWN) return EM_FALSE;
    // Ctrl+Q asks to quit, which a page cannot: the guest never sees it.
    screen_put_key(uint16_t(key), type == EMSCRIPTEN_EVENT_KEYDOWN);
    return !web_browser_keeps(key);
}

EM_BOOL web_on_mouse(int type, const EmscriptenMouseEvent *e, void *) {
    if (type == EMSCRIPTEN_EVENT_MOUSEMOVE) {
        int32_t x = int32_t(e->targetX), y = int32_t(e->targetY);
        screen_window_to_screen(screen_state, &x, &y);
        screen_put_motion(x, y);
    } else if (e->button < DOM_BUTTONS) {
        // MouseEvent numbers left, middle, right 0, 1, 2; SDL 1, 2, 3.
        screen_put_button(uint8_t(e->button + 1), type == EMSCRIPTEN_EVENT_MOUSEDOWN);
    }
    return EM_TRUE;
}

// Takes the DOM's events (or, with listen false, lets them go).
void web_listen(bool listen) {
    em_key_callback_func key = listen ? web_on_key : nullptr;
    em_mouse_callback_func mouse = listen ? web_on_mouse : nullptr;
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, key);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, key);
    emscripten_set_mousemove_callback(WEB_CANVAS, nullptr, true, mouse);
    emscripten_set_mousedown_callback(WEB_CANVAS, nullptr, true, mouse);
    // Released anywhere: a button let go beside the canvas is let go too.
    emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, mouse);
}

int web_Init(Uint32) { return 0; }
const char *web_GetError() { return "not available in the page"; }

void web_Log(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

// The page is its own video driver, which shows what it draws.
const char *web_GetHint(const char *) { return nullptr; }
const char *web_GetCurrentVideoDriver() { return "page"; }
void web_free(void *p) { std::free(p); }

SDL_Window *web_CreateWindow(const char *, int, int, int w, int h, Uint32) {
    web_window = {w, h};
    EM_ASM({ Module.canvas.style.cursor = ""; });
    web_listen(true);
    return &web_window;
}

void web_DestroyWindow(SDL_Window *) { web_listen(false); }

// The picture goes full screen with its frame (#machine), which keeps it
// scaled by a whole factor.
Uint32 web_GetWindowFlags(SDL_Window *) {
    return EM_ASM_INT({ return document.fullscreenElement ? 1 : 0; }) ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0;
}

int web_SetWindowFullscreen(SDL_Window *, Uint32 flags) {
    if (flags)
        EM_ASM({ document.getElementById('machine').requestFullscreen(); });
    else
        EM_ASM({ document.exitFullscreen(); });
    return 0;
}

// A page cannot move the pointer.
void web_WarpMouseInWindow(SDL_Window *, int, int) {}

// The window is the canvas, which the browser places and sizes; the page
// never makes it cover the display itself (screen_window_managed), so
// these only answer.
SDL_bool web_GetWindowWMInfo(SDL_Window *, SDL_SysWMinfo *) { return SDL_FALSE; }
void web_GetWindowPosition(SDL_Window *, int *x, int *y) { *x = *y = 0; }
void web_GetWindowSize(SDL_Window *w, int *width, int *height) {
    *width = w->width;
    *height = w->height;
}
void web_SetWindowPosition(SDL_Window *, int, int) {}
void web_SetWindowSize(SDL_Window *, int, int) {}
void web_SetWindowBordered(SDL_Window *, SDL_bool) {}
int web_GetWindowDisplayIndex(SDL_Window *) { return 0; }
int web_GetDisplayBounds(int, SDL_Rect *) { return -1; }

SDL_Renderer *web_CreateRenderer(SDL_Window *, int, Uint32) {
    web_renderer = {};
    return &web_renderer;
}

void web_DestroyRenderer(SDL_Renderer *) {}

// The canvas's size on the page, in CSS pixels: the events' coordinates.
int web_GetRendererOutputSize(SDL_Renderer *, int *w, int *h) {
    double css_w = 0, css_h = 0;
    emscripten_get_element_css_size(WEB_CANVAS, &css_w, &css_h);
    *w = int(css_w);
    *h = int(css_h);
    return 0;
}

int web_RenderClear(SDL_Renderer *) { return 0; }

// The page scales the canvas: the copy only names the texture shown.
int web_RenderCopy(SDL_Renderer *r, SDL_Texture *t, const SDL_Rect *, const SDL_Rect *) {
    r->texture = t;
    return 0;
}

void web_RenderPresent(SDL_Renderer *r) {
    SDL_Texture *t = r->texture;
    if (!t || t->changed.w <= 0 || t->changed.h <= 0) return;
    const SDL_Rect &c = t->changed;
    EM_ASM(
        {
            const image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, $0, $1 * $2 * 4), $1, $2);
            Module.canvas.getContext('2d').putImageData(image, 0, 0, $3, $4, $5, $6);
        },
        t->rgba, t->width, t->height, c.x, c.y, c.w, c.h);
    t->changed = {0, 0, 0, 0};
}

SDL_Texture *web_CreateTexture(SDL_Renderer *, Uint32, int, int w, int h) {
    auto *t = new SDL_Texture{w, h, static_cast<uint8_t *>(std::calloc(size_t(w) * h, 4)), {0, 0, 0, 0}};
    if (!t->rgba) {
        delete t;
        return nullptr;
    }
    EM_ASM({ Module.canvas.width = $0; Module.canvas.height = $1; }, w, h);
    return t;
}

void web_DestroyTexture(SDL_Texture *t) {
    std::free(t->rgba);
    delete t;
}

// ARGB8888 words into RGBA bytes; the changed area grows to hold the rectangle.
int web_UpdateTexture(SDL_Texture *t, const SDL_Rect *r, const void *pixels, int pitch) {
    for (int32_t y = 0; y < r->h; y++) {
        const uint32_t *from = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(pixels) + y * pitch);
        uint8_t *to = t->rgba + (size_t(r->y + y) * t->width + r->x) * 4;
        for (int32_t x = 0; x < r->w; x++, to += 4) {
            uint32_t argb = from[x];
            to[0] = uint8_t(argb >> 16);
            to[1] = uint8_t(argb >> 8);
            to[2] = uint8_t(argb);
            to[3] = uint8_t(argb >> 24);
        }
    }
    SDL_Rect &c = t->changed;
    if (c.w <= 0) {
        c = *r;
        return 0;
    }
    int32_t right = std::max(c.x + c.w, r->x + r->w), bottom = std::max(c.y + c.h, r->y + r->h);
    c.x = std::min(c.x, r->x);
    c.y = std::min(c.y, r->y);
    c.w = right - c.x;
    c.h = bottom - c.y;
    return 0;
}

// The canvas is drawn 1:1; the page's style keeps scaled pixels sharp.
int web_SetTextureScaleMode(SDL_Texture *, SDL_ScaleMode) { return 0; }

// The DOM's events reach the Screen module when they happen, not through a
// queue, and the page never waits for them.
int web_PollEvent(SDL_Event *) { return 0; }
int web_WaitEventTimeout(SDL_Event *, int) { return 0; }

// The browser's clipboard answers later: asking starts the read, and its
// text is typed once it arrives (web_type_text).
SDL_bool web_HasClipboardText() {
    EM_ASM({
        if (!navigator.clipboard) return;
        navigator.clipboard.readText().then(text => {
            const bytes = lengthBytesUTF8(text) + 1;
            const p = _malloc(bytes);
            stringToUTF8(text, p, bytes);
            _web_type_text(p);
            _free(p);
        }, () => {});
    });
    return SDL_FALSE;
}

char *web_GetClipboardText() { return nullptr; }

// The guest draws its own pointer: the page shows no cursor shape of its
// own but the arrow, or none.
SDL_Cursor *web_CreateCursor(const Uint8 *, const Uint8 *, int, int, int, int) { return new SDL_Cursor; }
void web_FreeCursor(SDL_Cursor *c) {
    if (c != &web_default_cursor) delete c;
}
void web_SetCursor(SDL_Cursor *) {}
SDL_Cursor *web_GetDefaultCursor() { return &web_default_cursor; }

int web_ShowCursor(int toggle) {
    return EM_ASM_INT(
        {
            const shown = Module.canvas.style.cursor != 'none';
            if ($0 >= 0) Module.canvas.style.cursor = $0 ? "" : "none";
            return shown;
        },
        toggle);
}

}  // namespace

// Types pasted text as key strokes, as the desktop's Ctrl+Alt+V does.
extern "C" EMSCRIPTEN_KEEPALIVE void web_type_text(const char *text) {
    typing_start(screen_state.typing, text, Screen$GetTicks());
}

// Every function of the table has its web_ namesake above: a function the
// Screen module starts to call fails this build until the page serves it.
bool sdl_load() {
#define WEB_TABLE_ENTRY(name) sdl.name = web_##name;
    SDL_TABLE_FUNCTIONS(WEB_TABLE_ENTRY)
#undef WEB_TABLE_ENTRY
    return true;
}

// The browser grants full screen: the page never covers the display itself.
bool screen_window_managed(SDL_Window *) { return true; }
