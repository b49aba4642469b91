// BIOS high-level emulation: six event functions of the BIOS's B0 table
// performed natively on the guest's event control blocks, the one-time skip of
// the BIOS shell at boot, and the ring of A0/B0/C0 calls seen meanwhile.
#pragma once

#include "core/psx_types.h"

struct CPUState;

// The hook the dispatcher consults for every target before resolving it: when
// set and it answers non-zero for (ctx, physical address), the routine there
// was performed natively and the dispatcher continues at r31.
typedef int (*PsxBiosHleHook)(CPUState *ctx, u32 phys);
extern PsxBiosHleHook g_psx_bios_hle_hook;

inline constexpr u32 BIOS_HLE_RING_SIZE = 16384u;
inline constexpr u32 BIOS_HLE_SHELL_PHYS = 0x30000u;  // the BIOS shell (boot menu and intro)
inline constexpr u32 BIOS_HLE_HANDLER_RETURN = 0x80001720u;  // return address of delivered handlers
inline constexpr u32 BIOS_EVCB_TABLE_PTR = 0xA0000120u;     // guest word: event table address
inline constexpr u32 BIOS_EVCB_TABLE_SIZE = 0xA0000124u;    // guest word: its size in bytes
inline constexpr u32 BIOS_EVCB_BYTES = 28u;
inline constexpr u32 BIOS_EVCB_MAX_ENTRIES = 4096u;

// The BIOS event control block in guest RAM (28 bytes, little-endian words).
struct GuestEvcb {
    u32 event_class;
    u32 status;  // 0 free, 0x1000 opened, 0x2000 enabled, 0x4000 delivered
    u32 spec;
    u32 mode;     // 0x1000 call the handler on delivery, 0x2000 mark ready
    u32 handler;  // guest address
    u32 unused[2];
};
static_assert(sizeof(GuestEvcb) == BIOS_EVCB_BYTES);

enum : u32 {
    EVCB_STATUS_FREE = 0,
    EVCB_STATUS_OPENED = 0x1000,
    EVCB_STATUS_ENABLED = 0x2000,
    EVCB_STATUS_READY = 0x4000,
    EVCB_MODE_HANDLER = 0x1000,
    EVCB_MODE_READY = 0x2000,
    EVCB_DESCRIPTOR = 0xF1000000u,
};

// Start-up: call emulation and boot skip on or off (any non-zero is on). The
// dispatcher hook is installed when either is on and removed otherwise; the
// hook is returned.
PsxBiosHleHook psx_bios_hle_configure(int call_hle, int boot_skip);

// The hook (target physical): non-zero when the call was performed here, its
// cycles charged and its result in r2; the dispatcher continues at r31.
int bios_hle_dispatch(CPUState *ctx, u32 target);

// State for the host and the diagnostics.
int psx_bios_hle_enabled();
int psx_bios_hle_boot_skip_enabled();
int psx_bios_hle_boot_turbo_active();  // boot skip on and game not started
const char *psx_bios_hle_backend_name();

// The call ring: 16,384 records; sequences 0 .. psx_hle_ring_seq() - 1, of
// which the newest 16,384 are kept. A call equal to one of the newest 8
// records adds to that record's repeat count.
enum : u8 { BIOS_HLE_LEFT_TO_BIOS = 0, BIOS_HLE_PERFORMED = 1, BIOS_HLE_SHELL_SKIPPED = 2 };
struct BiosHleCallRecord {
    u64 seq;
    u64 first_cycle;
    u64 last_cycle;
    u32 vector;    // 0xA0, 0xB0, 0xC0 or 0x30000
    u32 function;  // r9 at the call
    u32 a0, a1, a2, a3;
    u32 ra;
    u32 result;  // r2 when performed here, else 0
    u32 repeat;
    u32 tcb;  // current thread control block, 0 when none
    u8 kind;  // BIOS_HLE_LEFT_TO_BIOS, _PERFORMED or _SHELL_SKIPPED
    u8 in_exception;
};
u64 psx_hle_ring_seq();
const BiosHleCallRecord *psx_hle_ring_entry(u64 seq);

// Console reset: the shell is skipped again on the next boot (the configuration
// and the call ring are kept).
void bios_hle_reset();
// Test support: both features off, hook removed, shell not skipped, ring empty.
void bios_hle_reset_for_tests();
