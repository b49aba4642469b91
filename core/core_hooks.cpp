// The table of calls from the core up into the layers above it (core_hooks.h).
// Constant-initialised: start-up may fill it from a static constructor.
#include "core/core_hooks.h"

constinit CoreHooks g_core_hooks = {};
