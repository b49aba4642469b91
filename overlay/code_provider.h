// Code provider: the source of native code for captured overlays.
#pragma once

// Start-up: resolves the compiler backend like overlay_backend_resolve and
// activates the provider.
void code_provider_init(const char *backend_name, int toolchain_available);
