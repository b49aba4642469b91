/* Guest-side helpers for test programs (MIPS R3000A, freestanding).
 *
 * Reporting convention shared with the test host (tests/support/guest_fixture.h):
 * a program writes its results into the mailbox at GUEST_MAILBOX_ADDR and calls
 * guest_done(status) last; guest_done stores the magic word after everything else,
 * so a host that sees the magic sees complete results. Status 0 means pass. */
#ifndef TOLVANE_GUEST_H
#define TOLVANE_GUEST_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed char i8;
typedef short i16;
typedef int i32;
typedef unsigned int size_t;

#define GUEST_MAILBOX_ADDR 0x801FFC00u
#define GUEST_MAILBOX_MAGIC 0x53525654u /* "TVRS" */
#define GUEST_MAILBOX_VALUES 252
#define GUEST_STACK_TOP 0x801FFB00u

typedef struct {
    volatile u32 magic;    /* GUEST_MAILBOX_MAGIC once the program has finished */
    volatile u32 status;   /* 0 = pass, otherwise the program's failure code */
    volatile u32 count;    /* number of values written */
    volatile u32 progress; /* free counter a program may bump while it runs */
    volatile u32 values[GUEST_MAILBOX_VALUES];
} GuestMailbox;

#define MAILBOX ((GuestMailbox *)GUEST_MAILBOX_ADDR)

#define MMIO32(a) (*(volatile u32 *)(a))
#define MMIO16(a) (*(volatile u16 *)(a))
#define MMIO8(a) (*(volatile u8 *)(a))

static inline void guest_result(u32 index, u32 value) {
    if (index < GUEST_MAILBOX_VALUES) {
        MAILBOX->values[index] = value;
        if (MAILBOX->count <= index) MAILBOX->count = index + 1;
    }
}

void guest_done(u32 status);
void *memcpy(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);

#endif
