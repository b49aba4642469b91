// Phase sampler: a thread that wakes every millisecond and counts what the
// emulation thread is doing (interpreter, native overlay shard, translated
// code, GPU command processing, inside a guest exception handler) into 64
// one-second buckets, and which addresses run, in two hot tables of 4,096
// slots (native shard functions, translated functions).
//
// The sampler thread is the only writer; commands on the emulation thread read
// while it writes (relaxed atomics: a reader may see one sample's skew, never a
// torn value). Started and joined by the debug server.
#pragma once

#include "core/psx_types.h"

// Thread life cycle: start does nothing while running; stop joins.
void phase_sampler_start();
void phase_sampler_stop();

// Seconds since the system started (the bucket clock).
u64 phase_sampler_now_seconds();

// One bucket (index & 63): its second and counts.
struct PhaseBucket {
    u64 second;
    u32 total, interp, native, stat, gpu, exc;
};
inline constexpr int PHASE_BUCKETS = 64;
void phase_sampler_bucket(int index, PhaseBucket *out);
// Whole-run sample totals (all, interpreter).
void phase_sampler_totals(u64 *samples, u64 *interp);

// Hot tables: open addressing from hash (address / 4) * 0x9E3779B1 over 16
// probes; a sample that finds no slot counts as a drop. Entries stay.
enum : int { PHASE_HOT_NATIVE = 0, PHASE_HOT_STATIC = 1 };
inline constexpr u32 PHASE_HOT_SLOTS = 4096;
struct PhaseHotEntry {
    u32 addr;
    u64 samples;
};
// The top (at most 64) occupied slots by samples, highest first, equal counts
// in slot order; returns how many, with the table's sample total and drops.
int phase_sampler_hot_top(int set, int top, PhaseHotEntry *out, u64 *total, u64 *drops);

// One sample now, as the thread takes it, and one hot-table count (tests).
void phase_sampler_sample_once();
void phase_sampler_hot_count(int set, u32 addr);
// Tables and buckets cleared (only while the thread is stopped).
void phase_sampler_reset_for_tests();
