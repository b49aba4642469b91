// Serial port 0 (controllers and memory cards) at 0x1F801040-0x1F80105F: the
// byte bus, the pad and memory-card protocols behind its two ports, the host-side
// pad interface, the port's traffic records and its snapshot block.
#pragma once

#include "core/psx_types.h"

// Start-up: power-on state of the port and both protocols (pads disconnected).
void sio_init();
// Console reset: sio_init keeping the pads plugged in and each card's FLAG byte
// (a card keeps its power through the reset button).
void sio_reset();
// Test support: the port as at process start (the pad settings and card flag
// sio_init keeps included), its traffic records and counters, the card-read
// summary and the card data-write watch emptied.
void sio_reset_for_tests();

// Registers. Reads return the register (callers keep the low 8 or 16 bits).
u32 sio_read(u32 addr);
void sio_write(u32 addr, u32 value);
// The ports the memory map maps over 0x1F801040-0x1F80105F (IoReadFn/IoWriteFn
// of core/memory.h): a byte read is its lane of the halfword, a byte store
// writes the low byte at the register's word address.
u32 sio_port_read(u32 addr, int width);
void sio_port_write(u32 addr, u32 value, int width);

// Time: sio_tick(0) only delivers what is already due; sio_advance steps by n.
// sio_tick returns 1 when the port raised its interrupt during the call.
int sio_tick(int cycles);
void sio_tick_quantum();
void sio_advance(u32 n);
u32 sio_cycles_to_irq(u32 i_mask);
// 1 while a byte shifts, a byte waits to be sent or an acknowledge is pending.
extern int g_sio_timing_active;

// Progress, for the vblank hold-back during memory-card transfers: a count
// that moves with every byte routed (the counter itself, for the core to read).
int sio_get_seq();
const u64 *sio_progress_seq();
int sio_card_protocol_active();

// Snapshot block (549 bytes).
int sio_snapshot_bytes();
void sio_snapshot_write(u8 *out);
int sio_snapshot_read(const u8 *in, int size);

// Host-side pad interface (port 0 = port 1). Calls with a port above 1 are
// ignored or answered with the defaults below.
void sio_set_pad_connected(int port, int on);
void sio_connect_pad(int port);
void sio_set_pad_config_capable(int port, int on);
void sio_set_pad_state_slot(int port, u16 buttons);  // active low, the console's layout
void sio_set_pad_state(u16 buttons);
void sio_set_pad_analog(int port, int analog, u8 lx, u8 ly, u8 rx, u8 ry);
void sio_set_pad_sticks(int port, u8 lx, u8 ly, u8 rx, u8 ry);
void sio_request_pad_type(int port, int analog);  // applied at the start of the next poll
u16 sio_get_pad_buttons();
int sio_get_pad_buttons_slot(int port);  // -1 for a bad port
int sio_get_pad_connected(int port);
int sio_get_pad_analog(int port);
void sio_get_pad_sticks(int port, u8 *out);  // lx, ly, rx, ry; 0x80 each for a bad port

// Configuration answers: 0 the configuration state machine ("new-state-machine"),
// 1 the stateless legacy answers ("legacy-0xF3").
extern int g_pad_legacy_cfg;
int sio_get_legacy_cfg();
void sio_set_legacy_cfg(int flag);

// ---- traffic records (debug server, crash and freeze reports) ------------------

inline constexpr u32 SIO_TRACE_RING = 1u << 18;
inline constexpr u32 SIO_IRQ_RING = 1u << 16;
inline constexpr u32 SIO_TXN_RING = 1u << 12;

// One routed byte.
struct SioTraceRecord {
    u32 seq;       // bytes routed before this one
    u8 tx;
    u8 rx;
    u8 mc_pre;     // card state before and after (pad bytes: before twice)
    u8 mc_post;
    u8 dev_pre;    // active device before and after (0 none, 1 pad, 2 card)
    u8 dev_post;
    u16 ctrl;
    u32 func;      // guest function being executed
    u8 abort;      // 1 when this byte aborted a card command
    u8 irq_cd;     // access countdown before the byte, capped at 255
    u8 in_exc;     // the guest exception handler was running
    u8 ctr;        // guest byte at 0x00007514
    u32 sr;        // guest status register
    u8 slot0;      // low byte of the parked card state of port 1 and port 2
    u8 slot1;
    u8 reserved[2];
};
static_assert(sizeof(SioTraceRecord) == 28);

// One interrupt the port raised.
struct SioIrqRecord {
    u32 seq;
    u32 byte_seq;       // byte that scheduled it
    u32 i_stat_before;
    u32 i_stat_after;
    u32 mc_state;       // card state when scheduled
    u32 active_device;
    u32 ctrl;
    u32 func;
    u32 counter_7514;
    u8 src;             // 1 card, 2 pad
    u8 slot;
    u8 delay;
    u8 reserved;
};
static_assert(sizeof(SioIrqRecord) == 40);

// End reasons of a memory-card transaction.
enum : u8 {
    SIO_TXN_OPEN = 0,
    SIO_TXN_SUCCESS = 1,
    SIO_TXN_ABORT_RESELECT = 2,
    SIO_TXN_ABORT_RESET = 3,
    SIO_TXN_ABORT_SLOT = 4,
    SIO_TXN_ABORT_BAD_CMD = 5,
    SIO_TXN_ABORT_OTHER = 6,
};

// One memory-card transaction, from its address byte to its end.
struct SioCardTxn {
    u32 txn_seq;
    u32 start_byte_seq;
    u32 end_byte_seq;
    u32 start_func;
    u32 end_func;
    u8 slot;
    u8 cmd;
    u16 sector;          // 0xFFFF until the address is complete
    u16 acks;            // card address bytes acknowledged
    u8 terminal_state;
    u8 end_reason;
    u16 bytes;           // keeps counting past 256
    u8 tx[256];
    u8 rx[256];
    u8 reserved[2];
};
static_assert(sizeof(SioCardTxn) == 544);

// Per-device acknowledge audit of immediate-path DATA writes.
struct SioArmAudit {
    u32 tx_total;
    u32 armed;
    u32 no_ack;
    u32 no_ackirqen;
    u16 ctrl_last;
    u16 stat_pre_last;
    u16 stat_post_last;
    i32 countdown;
};

// Rings: the total (which does not wrap), the ring and its next index.
u64 sio_get_trace(const SioTraceRecord **ring_out, u32 *index_out);
u64 sio_get_irq_ring(const SioIrqRecord **ring_out, u32 *index_out);
u64 sio_get_card_txns(const SioCardTxn **ring_out, u32 *index_out, int *open_out);
const SioCardTxn *sio_get_card_txn_live();

// Acknowledge audit: card, pad, none, each as seven u32 (21 in all).
void sio_get_card_arm_audit(u32 *out);
i32 sio_get_card_arm_countdown_after();
void sio_card_arm_audit_record(int device, u16 ctrl, u16 stat_pre, u16 stat_post, int armed, i32 countdown);

// State views.
void sio_get_freeze_diag(int *pending, int *countdown, u16 *stat, u16 *ctrl, int *card_active);
void sio_get_pace_state(u64 *out16);
void sio_get_burst_stats(u64 *out10);
u16 sio_peek_stat();
u16 sio_peek_ctrl();
u8 sio_peek_rx_data();

// Counters.
u64 sio_get_advance_called();
u64 sio_get_advance_with_work();
int sio_get_mc_probe_count();
int sio_get_mc_ack_count();
int sio_get_mc_cmd_count();
int sio_get_mc_read_count();
int sio_get_mc_read_done();
u32 sio_get_mc_last_caller();
int sio_get_mc_abort_count();
int sio_get_mc_abort_state();
u16 sio_get_mc_abort_ctrl();
int sio_get_mc_max_state();
int sio_get_tx_writes();
int sio_get_tx_gated();
u16 sio_get_last_ctrl_on_tx();
