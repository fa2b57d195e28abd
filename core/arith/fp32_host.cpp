// The host-arithmetic switches and the control word the process started with.
#include "fp32_host.h"

namespace {

#if defined(__x86_64__)
constexpr bool HOST_HAS_SSE = true;
constexpr uint32_t MXCSR_FLAGS = 0x3F;

uint32_t process_control() {
    uint32_t control;
    asm volatile("stmxcsr %0" : "=m"(control));
    // Drops the six sticky exception flags but keeps masks and rounding mode: 0x1FA0 becomes
    // 0x1F80.
    return control & ~MXCSR_FLAGS;
}

bool host_has_fma() {
    // Needed before the query, since this runs during static initialisation.
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
}
#else
constexpr bool HOST_HAS_SSE = false;
uint32_t process_control() { return 0; }
bool host_has_fma() { return false; }
#endif

}  // namespace

bool fp32_host_enabled = HOST_HAS_SSE;
bool fp32_host_has_fma = host_has_fma();
// Zero until this initialiser runs; loading zero into MXCSR would unmask every exception.
uint32_t fp32_host_process_control = process_control();
