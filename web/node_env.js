// Under Node the program sees the host's environment, as on the desktop
// (VELTRIN_NO_PASSES, TMPDIR, HOME ...), not emscripten's defaults.
Module.preRun = (Module.preRun || []).concat(() => Object.assign(ENV, process.env));
