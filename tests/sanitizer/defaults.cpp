// Settings of the sanitizer runtime, linked into every program of a
// sanitizer build so that they hold however the program is started.
extern "C" {

// Allocations that the system libraries under SDL keep until the process
// ends (display connections, D-Bus, the GL drivers). Only library frames are
// named: a leak whose stack reaches our code is still reported.
const char *__lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libSDL2-2.0.so\n"
           "leak:libX11.so\n"
           "leak:libxcb.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libgallium\n"
           "leak:libLLVM\n"
           // What the dynamic loader allocates when SDL is loaded, held by
           // the loader itself, where the scan no longer finds it without
           // the threads' TLS (below).
           "leak:ld-linux-x86-64.so\n";
}

// The threads' TLS is not scanned: with SDL and its drivers loaded by
// dlopen, the leak checker's scan of their TLS ranges faults ("Tracer caught
// signal 11") and the run ends with a fatal error instead of a report.
const char *__lsan_default_options() { return "print_suppressions=0:use_tls=0"; }

const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

}  // extern "C"
