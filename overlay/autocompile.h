// Autocompile: runs the overlay toolchain on captured overlays and publishes the
// shards it produces.
#pragma once

// Start-up: whether a compiler is on PATH, the cache and capture paths the
// command works on, and the command with its working directory.
int autocompile_toolchain_available();
void autocompile_set_cache_paths(const char *cache_dir, const char *captures_path);
void autocompile_configure(const char *command, const char *working_dir);
// Shutdown: the worker stopped and a running compiler killed.
void autocompile_shutdown();
