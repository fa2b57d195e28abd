/*
 * Opens the SDL library at run time and fills the global table from it. sdl_load runs sdl_open
 * once, which hands the library to sdl_resolve; the table is published only after every symbol was
 * found.
 */
#include "sdl.h"

#include <dlfcn.h>

#include <cstdio>

sdl_table sdl;

namespace {

// Every entry, or none: a library that lacks one is refused whole.
bool sdl_resolve(void *library) {
    // Filled locally first, so a failure halfway leaves the global pointers null.
    sdl_table table;
#define SDL_TABLE_RESOLVE(name)                                                                  \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(library, "SDL_" #name));           \
    if (!table.name) {                                                                            \
        std::fprintf(stderr, "cannot load SDL: %s has no SDL_" #name "\n", SDL_TABLE_LIBRARY); \
        return false;                                                                             \
    }
    SDL_TABLE_FUNCTIONS(SDL_TABLE_RESOLVE)
#undef SDL_TABLE_RESOLVE
    sdl = table;
    return true;
}

bool sdl_open() {
    void *library = dlopen(SDL_TABLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load SDL: %s\n", dlerror());
        return false;
    }
    // On success the handle stays open, because the table points into the library.
    if (sdl_resolve(library)) return true;
    dlclose(library);
    return false;
}

}  // namespace

bool sdl_load() {
    static const bool loaded = sdl_open();
    return loaded;
}
