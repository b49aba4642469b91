// Little-endian cursors over a fixed-size save-state block: the writer and the
// reader mirror each other field by field, so a device's block layout is the
// order of its calls. The caller sizes the block; the cursors never check bounds.
#pragma once

#include <cstring>

#include "core/psx_types.h"

struct BlockWriter {
    u8 *p;
    void u8v(u8 v) { *p++ = v; }
    void u16v(u16 v) {
        u8v((u8)v);
        u8v((u8)(v >> 8));
    }
    void u32v(u32 v) {
        u16v((u16)v);
        u16v((u16)(v >> 16));
    }
    void i32v(i32 v) { u32v((u32)v); }
    void u64v(u64 v) {
        u32v((u32)v);
        u32v((u32)(v >> 32));
    }
    void bytes(const u8 *src, int n) {
        std::memcpy(p, src, (size_t)n);
        p += n;
    }
    void zeros(int n) {
        std::memset(p, 0, (size_t)n);
        p += n;
    }
};

struct BlockReader {
    const u8 *p;
    u8 u8v() { return *p++; }
    u16 u16v() {
        u16 lo = u8v();
        return (u16)(lo | (u16)(u8v() << 8));
    }
    u32 u32v() {
        u32 lo = u16v();
        return lo | ((u32)u16v() << 16);
    }
    i32 i32v() { return (i32)u32v(); }
    u64 u64v() {
        u64 lo = u32v();
        return lo | ((u64)u32v() << 32);
    }
    void bytes(u8 *dst, int n) {
        std::memcpy(dst, p, (size_t)n);
        p += n;
    }
    // Skips n bytes; false when any of them is not zero.
    bool zeros(int n) {
        bool clean = true;
        for (int i = 0; i < n; i++) clean &= p[i] == 0;
        p += n;
        return clean;
    }
};
