// The shared form of a diagnostic ring: a fixed power-of-two array of records
// and a 64-bit count of records ever appended; record n lives in slot
// n & (N - 1). Storage is allocated, zero-filled, at the first append, so a
// ring nobody writes costs only this header; clearing touches storage only
// when it exists, and a reader treats a ring without storage as empty.
//
// Written by one thread (as a rule the emulation thread). Readers on other
// threads (crash reports, freeze dumps) take records without locks; records
// that carry their own sequence number let them skip a slot being rewritten.
#pragma once

#include <cstdlib>
#include <cstring>

#include "core/psx_types.h"

template <class T, u32 N>
struct LazyRing {
    static_assert(N != 0 && (N & (N - 1)) == 0, "ring size must be a power of two");

    T *slots = nullptr;
    u64 seq = 0;  // records ever appended
    u32 mask = N - 1;  // slots in use - 1 (N unless a test shrank the ring)

    static constexpr u32 capacity() { return N; }
    u32 size() const { return mask + 1; }

    // The slot for record number seq, which then counts as appended. Null when
    // the storage cannot be allocated (the record is dropped, seq unchanged).
    T *append() {
        if (!slots && !(slots = static_cast<T *>(std::calloc(N, sizeof(T))))) return nullptr;
        return &slots[seq++ & mask];
    }
    // Record n while the ring still holds it (n < seq and fewer than size()
    // newer records); null otherwise, and always while there is no storage.
    const T *get(u64 n) const {
        if (!slots || n >= seq || seq - n > size()) return nullptr;
        return &slots[n & mask];
    }
    // get(n) copied into out (when given): 1 while the ring holds record n,
    // else 0 and out untouched.
    int copy(u64 n, T *out) const {
        const T *r = get(n);
        if (!r) return 0;
        if (out) *out = *r;
        return 1;
    }
    // The slot of record n's position whatever it holds (zeros before the
    // first append are read from a static zero record).
    const T &at(u64 n) const {
        static const T k_zero{};
        return slots ? slots[n & mask] : k_zero;
    }
    u64 retained() const { return seq < size() ? seq : size(); }
    // Test support: use only the first n slots (a power of two, at most N;
    // anything else restores N) so wrap paths run with few records. Call
    // while the ring is empty.
    void set_test_size(u32 n) { mask = (n != 0 && n <= N && (n & (n - 1)) == 0) ? n - 1 : N - 1; }
    // The newest min(count, retained) records into out, oldest first; how many.
    u32 copy_newest(T *out, u32 count) const {
        if (!out) return 0;
        const u64 n = retained() < count ? retained() : count;
        for (u64 i = 0; i < n; i++) out[i] = at(seq - n + i);
        return (u32)n;
    }
    // Count back to 0 and records zeroed; storage is kept. Only slots ever
    // written are zeroed, so the untouched pages of a big ring stay untouched.
    void clear() {
        if (slots) std::memset(static_cast<void *>(slots), 0, sizeof(T) * (size_t)(seq < N ? seq : N));
        seq = 0;
    }
    // Storage returned (test support and process teardown).
    void release() {
        std::free(slots);
        slots = nullptr;
        seq = 0;
    }
};

// Appends a copy of r numbered with the ring's next sequence (r's own seq is
// ignored): for records whose first member is their u64 seq.
template <class T, u32 N>
void lazy_ring_push(LazyRing<T, N> &ring, const T &r) {
    const u64 n = ring.seq;
    if (T *slot = ring.append()) {
        *slot = r;
        slot->seq = n;
    }
}
