// Autocompile. Inert until built: never configured, nothing runs.
#include "overlay/autocompile.h"

int autocompile_toolchain_available() { return 0; }
void autocompile_set_cache_paths(const char *, const char *) {}
void autocompile_configure(const char *, const char *) {}
void autocompile_shutdown() {}
