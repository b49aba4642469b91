// Autocompile: runs the player's overlay toolchain command on the capture file
// in the background and brings the shard libraries it reports into the loader
// while the game runs.
//
// The command is the player's own command line (game.toml or the
// environment): it runs as /bin/sh -c <command>, the text unchanged, in its own
// process group at nice +10, with stdin on /dev/null and stdout and stderr on
// one pipe, in the configured working directory, with only descriptors 0-2
// open. The runtime's values reach it only through its environment: a copy of
// the runtime's plus PSX_OVERLAY_CACHE_DIR, PSX_OVERLAY_CAPTURES and
// PSX_OVERLAY_LIVE_AUTOCOMPILE=1.
//
// The child reports "PSX_SHARD_PUBLISHED <path>" for each finished library
// and "PSX_SHARD_RESULT ok=N failed=N skipped=N" at the end. A watch thread
// reads its output, a prepare thread maps each published library (one waits at
// a time), and the emulation thread commits at most one per frame (poll); when
// the child has ended the loader rescans the cache.
//
// Shutdown (and every exit path the runtime controls) sends SIGTERM to the
// child's process group and SIGKILL after 2 s.
#pragma once

#include <cstddef>

// Start-up: whether a compiler ("gcc", "cc" or "clang") is an executable in a
// directory of PATH (computed once); the cache and capture paths handed to the
// child; the command and its working directory (empty: the runtime's own).
int autocompile_toolchain_available();
void autocompile_set_cache_paths(const char *cache_dir, const char *captures_path);
void autocompile_configure(const char *command, const char *working_dir);

// The code provider's operations: a command is configured; start a build (1
// when started); a build runs or its results wait (state not idle); once per
// frame on the emulation thread.
int autocompile_configured();
int autocompile_request();
int autocompile_busy();
void autocompile_poll_main();

// Stops everything: the child's group killed, threads joined, publications
// dropped. Returns the state it left (0 idle, 1 running, 2 done).
int autocompile_shutdown();
// Async-signal-safe: SIGKILL to a running child's process group (fatal halt).
void autocompile_kill_now();

// The status object (see the debug server's "autocompile_status"); the length
// written.
int autocompile_status_json(char *buf, size_t size);

// ---- exposed for tests ----------------------------------------------------------------

// The result-line rule: 1 and the counts when line is a result line.
int autocompile_parse_result(const char *line, unsigned *ok, unsigned *failed, unsigned *skipped);
// Counters of the last run and overall.
struct AutocompileCounters {
    unsigned runs, fails, rescans;
    int last_exit;
    unsigned shard_ok, shard_failed, shard_skipped, shard_fail_total;
    int result_seen;
    unsigned parse_failures, publish_failed, dropped;
};
void autocompile_counters(AutocompileCounters *out);
int autocompile_state();
// The child's process group while one runs (0 when none).
int autocompile_child_pgid();
// Everything back to the start-of-process state (a running child is killed).
void autocompile_reset_for_tests();
