// Fixed-width integer names used throughout the runtime, and the few compiler
// helpers the hot paths use.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;

#define PSX_LIKELY(x) __builtin_expect(!!(x), 1)
#define PSX_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define PSX_NOINLINE __attribute__((noinline))
#define PSX_ALWAYS_INLINE inline __attribute__((always_inline))
#define PSX_COLD __attribute__((cold, noinline))
// For the few functions translated code calls on every instruction: kept with
// the other hot code at the front of the text and starting a cache line, so
// their fast path's fetch and branch prediction do not follow the link order.
#define PSX_HOT_ENTRY __attribute__((hot, aligned(64)))
// Code run for every guest instruction or at every service point (the
// interpreter's loop, each device's step): grouped with the clock at the front
// of the text instead of wherever its module happens to link.
#define PSX_HOT __attribute__((hot))
#define PSX_NORETURN [[noreturn]]
