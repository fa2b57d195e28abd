// Whether a window manager looks after a window: full screen is the window
// manager's to grant, and without one the window is moved and sized itself.
#pragma once

#include <SDL.h>

// False only on an X server without a window manager (no window stands as
// _NET_SUPPORTING_WM_CHECK on its root); other displays (Wayland's
// compositors, say) manage every window.
bool screen_window_managed(SDL_Window *window);
