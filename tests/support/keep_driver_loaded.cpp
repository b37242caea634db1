// Linked into the sanitizer build's test programs and demonstration only. The GL driver is unloaded when the last
// context goes, before the leak report runs, and then its frames in the report carry no names for the suppressions to
// match. Loading it once more with RTLD_NODELETE keeps it mapped until the process ends.
#include <dlfcn.h>

#include <initializer_list>

namespace {

struct TKeepDriverLoaded {
    TKeepDriverLoaded() {
        for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libEGL_mesa.so.0", "libglapi.so.0"})
            dlopen(path, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    }
} GKeepDriverLoaded;

}  // namespace
