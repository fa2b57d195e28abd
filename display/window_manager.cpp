// The check asks the X server through the Xlib that SDL has loaded already:
// the program neither links Xlib nor loads it for this.
#include "window_manager.h"

#include <SDL_syswm.h>
#include <dlfcn.h>

#include "sdl.h"

namespace {

constexpr const char *XLIB_LIBRARY = "libX11.so.6";

// decltype only reads the declarations in the Xlib headers, so the pointers get exact types
// without a link-time reference to Xlib.
struct xlib_table {
    decltype(&XInternAtom) intern_atom;
    decltype(&XGetWindowProperty) get_window_property;
    decltype(&XFree) free;
};

bool xlib_resolve(void *library, xlib_table &x) {
    x.intern_atom = reinterpret_cast<decltype(x.intern_atom)>(dlsym(library, "XInternAtom"));
    x.get_window_property = reinterpret_cast<decltype(x.get_window_property)>(dlsym(library, "XGetWindowProperty"));
    x.free = reinterpret_cast<decltype(x.free)>(dlsym(library, "XFree"));
    return x.intern_atom && x.get_window_property && x.free;
}

// A window manager names its own window in the root's _NET_SUPPORTING_WM_CHECK.
bool xlib_window_manager_present(const xlib_table &x, Display *display, Window root) {
    // True asks only for an existing atom: None means no client has interned the name, so no
    // window can carry the property.
    Atom check = x.intern_atom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    // Length 1 counts 32-bit units, enough for one window ID. A missing property still returns
    // Success, with type None and no items, hence the three tests below.
    int status = x.get_window_property(display, root, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                                       &data);
    if (data) x.free(data);
    return status == Success && type == XA_WINDOW && items == 1;
}

}  // namespace

bool screen_window_managed(SDL_Window *window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl.GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    // RTLD_NOLOAD yields a handle only if the library is already loaded, yet adds a reference,
    // which dlclose drops.
    void *library = dlopen(XLIB_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (!library) return true;
    xlib_table x;
    Display *display = info.info.x11.display;
    // A missing symbol counts as managed, and || keeps an incomplete table from being called.
    bool managed = !xlib_resolve(library, x) ||
                   xlib_window_manager_present(x, display, RootWindow(display, DefaultScreen(display)));
    dlclose(library);
    return managed;
}
