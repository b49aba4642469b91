// Code provider. Inert until built: no provider is active.
#include "overlay/code_provider.h"

void code_provider_init(const char *, int) {}
