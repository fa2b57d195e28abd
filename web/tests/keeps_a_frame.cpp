// A handler that keeps a frame in linear memory (an address-taken local)
// and makes a guaranteed tail call: clang 14 leaves the frame behind, and
// the module check must say so (check_finds_a_kept_frame.cmake).
#include <cstdint>

using handler = bool (*)(uint32_t *state, int32_t left);

extern "C" void observe(uint32_t *value);

extern "C" bool keeps_a_frame(uint32_t *state, int32_t left);

extern "C" bool keeps_a_frame(uint32_t *state, int32_t left) {
    uint32_t local = state[0] + 1;
    observe(&local);
    if (left <= 0) return true;
    handler next = reinterpret_cast<handler>(state[1]);
    [[clang::musttail]] return next(state, left - 1);
}
