// Code provider: the active provider's operation table.
#include "overlay/code_provider.h"

#include "overlay/autocompile.h"
#include "overlay/overlay_backend.h"

static const char *gcc_name() { return "gcc"; }

// Entries are positional, in CodeProviderOps field order; configured, request and busy share one
// signature, so swapping them would still compile.
static const CodeProviderOps k_gcc_provider = {
    gcc_name, autocompile_configured, autocompile_request, autocompile_busy, autocompile_poll_main,
};

static const CodeProviderOps *s_active = &k_gcc_provider;

void code_provider_init(const char *backend_name, int toolchain_available) {
    overlay_backend_resolve(backend_name, toolchain_available);
    // Also drops a table set earlier by code_provider_set_for_tests.
    s_active = &k_gcc_provider;
}

const CodeProviderOps *code_provider_active() { return s_active; }

// Keeps the pointer, not a copy, so ops must outlive its time as the active table.
void code_provider_set_for_tests(const CodeProviderOps *ops) { s_active = ops ? ops : &k_gcc_provider; }
