// Code provider: the source of native code for captured overlays. The one
// provider, "gcc", is backed by the autocompile module; it is active from the
// start. Emulation thread.
#pragma once

struct CodeProviderOps {
    const char *(*name)();
    int (*configured)();  // 1 when a build command is configured
    int (*request)();     // 1 when a build was started
    int (*busy)();        // 1 while a build runs or its results are committed
    void (*poll)();       // once per frame: commits at most one published shard
};

// Start-up: resolves the compiler backend like overlay_backend_resolve and
// makes the "gcc" provider active.
void code_provider_init(const char *backend_name, int toolchain_available);
const CodeProviderOps *code_provider_active();
// Test support: another provider (null restores the "gcc" one).
void code_provider_set_for_tests(const CodeProviderOps *ops);
