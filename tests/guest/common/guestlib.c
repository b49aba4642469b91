/* Freestanding helpers for guest programs: no libc, no libgcc. */
#include "guest.h"

void guest_done(u32 status) {
    /* Status is stored before the magic, so a reader that waits for the magic finds it set. */
    MAILBOX->status = status;
    MAILBOX->magic = GUEST_MAILBOX_MAGIC;
}

/* Copies upward, so overlapping ranges work only when dst is below src. */
void *memcpy(void *dst, const void *src, size_t n) {
    u8 *d = (u8 *)dst;
    const u8 *s = (const u8 *)src;
    while (n--) *d++ = *s++;
    return dst;
}

void *memset(void *dst, int c, size_t n) {
    u8 *d = (u8 *)dst;
    while (n--) *d++ = (u8)c;
    return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
    const u8 *x = (const u8 *)a, *y = (const u8 *)b;
    /* Bytes compare unsigned: 0x80 ranks above 0x7F. */
    for (; n; --n, ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}
