// SDL2, loaded when the first window opens: a run without a window never
// maps the library or its dependencies, which keeps start-up short. The
// functions the Screen module uses are resolved into one table; SDL's header
// gives their types, and its types and constants are used as usual.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>

// Every SDL function the Screen module calls, without its SDL_ prefix.
#define SDL_TABLE_FUNCTIONS(F)                                                                     \
    F(Init) F(GetError) F(Log) F(GetHint) F(GetCurrentVideoDriver) F(free)                        \
    F(CreateWindow) F(DestroyWindow) F(GetWindowFlags) F(SetWindowFullscreen) F(WarpMouseInWindow) \
    F(GetWindowWMInfo) F(GetWindowPosition) F(GetWindowSize) F(SetWindowPosition) F(SetWindowSize)    \
    F(SetWindowBordered) F(GetWindowDisplayIndex) F(GetDisplayBounds)                                \
    F(CreateRenderer) F(DestroyRenderer) F(GetRendererOutputSize) F(RenderClear) F(RenderCopy)     \
    F(RenderPresent) F(CreateTexture) F(DestroyTexture) F(UpdateTexture) F(SetTextureScaleMode)    \
    F(PollEvent) F(WaitEventTimeout) F(HasClipboardText) F(GetClipboardText)                       \
    F(CreateCursor) F(FreeCursor) F(SetCursor) F(GetDefaultCursor) F(ShowCursor)

struct sdl_table {
#define SDL_TABLE_ENTRY(name) decltype(&::SDL_##name) name;
    SDL_TABLE_FUNCTIONS(SDL_TABLE_ENTRY)
#undef SDL_TABLE_ENTRY
};

// Filled by sdl_load; null pointers before.
extern sdl_table sdl;

// The library the table is resolved from.
inline constexpr const char *SDL_TABLE_LIBRARY = "libSDL2-2.0.so.0";

// Loads the library and resolves the whole table, once; false after printing
// why not (then every later call is false too).
bool sdl_load();
