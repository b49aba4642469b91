// Serial port 0: the byte-serial bus shared by the two controller ports, the pad
// and memory-card protocols behind each port, the host-side pad interface, the
// port's traffic records and its 549-byte snapshot block.
//
// Driven by: the memory map (register reads and writes; sio_tick(0) on every
// I_STAT read), the machine core's device service (sio_advance, and
// sio_cycles_to_irq for the next service point), the host frame function (pad
// setters, once per frame) and debug-server commands. Emulation thread only;
// nothing is locked and nothing is allocated per byte.
//
// Invariants:
// - g_sio_timing_active is 1 exactly while a byte shifts, a byte waits in the
//   transmit buffer or an acknowledge is pending; an idle port reports no event
//   and sio_advance returns at once.
// - Card bytes are timed: 1,088 cycles on the wire, the acknowledge 170 cycles
//   after completion. Pad bytes are immediate: answered at the write, the
//   acknowledge (with ACK interrupts enabled) 1,258 cycles later.
// - Every byte reaches a device only through sio_process_byte, which writes one
//   byte-trace record; the trace total is the progress the vblank hold-back reads.
// - A card image changes only at the checksum byte of a complete write whose
//   checksum matches; the image file is rewritten there (memcard.cpp).
#include "devices/sio.h"

#include <cstring>

#include "core/interrupts.h"
#include "core/le_block.h"
#include "core/memory.h"
#include "core/savestate.h"
#include "devices/card_data_writes.h"
#include "devices/card_read_summary.h"
#include "devices/memcard.h"
#include "diag/debug_server.h"
#include "diag/event_ring.h"
#include "exec/dispatch.h"

// Emulates a byte-wide serial exchange as register side effects, a small event clock and two
// device state machines. A data write either starts a timed shift (card traffic) or goes at once
// to sio_process_byte (pad traffic); that function picks the device, whose protocol step leaves
// its answer in rx_data and asks for an acknowledge by setting STAT_ACK. The caller turns the
// request into schedule_ack, and sio_step later fires it as a visible status bit and, when
// enabled, an interrupt. The select bit frames a transaction: its falling edge returns both
// protocols to idle. Machine state lives in s_sio and s_sio1, while s_diag holds records and
// counters.
int g_sio_timing_active = 0;
// Nonzero selects simpler pad behaviour: 0x43 gets a fixed zero answer, 0x45, 0x46, 0x47, 0x4C and
// 0x4D are answered without entering configuration mode, 0x44 and 0x4F are refused, and parameter
// bytes have no effect. Change it through sio_set_legacy_cfg, which also takes both pads out of
// configuration mode.
int g_pad_legacy_cfg = 0;

// The second port repeats the layout of the first 0x10 higher. sio_read and sio_write rely on that
// order: an address they do not match themselves goes to the second port's handlers when it is at
// or above SIO1_DATA.
enum : u32 {
    SIO_DATA = 0x1F801040u,
    SIO_STAT = 0x1F801044u,
    SIO_MODE = 0x1F801048u,
    SIO_CTRL = 0x1F80104Au,
    SIO_BAUD = 0x1F80104Eu,
    SIO1_DATA = 0x1F801050u,
    SIO1_STAT = 0x1F801054u,
    SIO1_MODE = 0x1F801058u,
    SIO1_CTRL = 0x1F80105Au,
    SIO1_BAUD = 0x1F80105Eu,
};

// STAT_ACK has two roles. While a byte is being processed, the device sets it to ask for an
// acknowledge; shift_complete, or data_write when it arms the timer, then takes it out again, and
// ack_fire sets it once more when the guest is due to see it.
enum : u16 {
    STAT_TX_READY = 0x0001,
    STAT_RX_READY = 0x0002,
    STAT_TX_DONE = 0x0004,
    STAT_ACK = 0x0080,
    STAT_IRQ = 0x0200,
    CTRL_TX_ENABLE = 0x0001,
    CTRL_SELECT = 0x0002,
    CTRL_ACKNOWLEDGE = 0x0010,
    CTRL_RESET = 0x0040,
    CTRL_ACK_IRQ_ENABLE = 0x1000,
    CTRL_PORT2 = 0x2000,
};

enum : i32 {
    BYTE_CYCLES = 1088,
    CARD_ACK_DELAY = 170,
    PAD_ACK_DELAY = 1258,
    MAX_EVENTS_PER_STEP = 8,
    EVENT_DETAIL_SIO = 28,
};

// These numbers are stored in the snapshot block, and DEV_ values also index the audit table, so
// they must keep their values.
enum : i32 { DEV_NONE = 0, DEV_PAD = 1, DEV_CARD = 2 };
// The owner is decided when a byte is written, the active device when it is processed. Both are
// needed: while the first card byte still shifts, active_device is DEV_NONE, and data_write must
// already time the second byte like the first.
enum : i32 { OWNER_NONE = 0, OWNER_CARD = 1, OWNER_PAD = 2, OWNER_UNKNOWN = 3 };

// One memory-card command: the current record, or one port's parked record. The
// reserved bytes belong to the parked layout of the snapshot block and are kept
// as a restored block carried them.
struct McRecord {
    i32 state;  // 0..22; 0 = no command in progress
    u8 cmd;     // 'R', 'W' or 'S'
    u16 sector;
    u8 sector_msb;
    u8 sector_lsb;
    u8 data[128];
    // Counts bytes moved, so it ends at 128, one past the last index. Accesses mask it with 127
    // because a restored block can carry any value.
    i32 data_idx;
    u8 checksum;  // read: checksum to send; write: result byte to send
    // 0x08 from power-on until a write command runs to its last byte, then 0. It belongs to the
    // card and not to the command, so mc_clear_protocol leaves it alone.
    u8 flag;      // the card's FLAG byte
    u8 reserved5;
    u8 reserved138[2];
    u8 reserved146[2];
};

// The host setters change this while a transfer may be running. pad_build_response copies buttons
// and sticks into pad_response at the command byte, so one answer carries one consistent sample
// even if the host updates the pad before its last byte.
struct PadPort {
    u16 buttons;      // active low
    u8 stick[4];      // left X, left Y, right X, right Y; 0x80 is centre
    u8 analog;
    u8 supports_config;
    u8 in_config;
    u8 locked;        // mode locked against host requests
    i8 type_req;      // host request: -1 none, 0 digital, 1 analog
};

// The snapshot functions copy fields one by one, so the order here does not affect the block's
// layout. A new field is not saved until both functions and the block size are extended. Buttons,
// sticks, supports_config, locked and debug_poll_counter are not part of the block.
struct SioState {
    // Registers.
    u8 tx_data;
    u8 rx_data;
    u16 stat;
    u16 mode;
    u16 ctrl;
    u16 baud;
    // Byte timing.
    i32 shift_active;
    u8 shift_byte;
    i32 shift_remaining;
    // The ACK interrupt enable bit as it stood when the byte was written. It travels with the byte
    // through the buffer and the pending acknowledge, so clearing the control bit afterwards does
    // not suppress that byte's interrupt.
    i32 shift_ack_irq_en;
    i32 tx_buffered;
    u8 tx_buffer;
    i32 tx_buffer_ack_irq_en;
    i32 pending_ack;
    i32 ack_remaining;
    i32 pending_ack_irq_en;
    // Number of status reads that still show STAT_ACK. It starts at 2: the first and second read
    // return the bit, and the second clears it for the third.
    i32 ack_visible_reads;
    i32 bus_owner;
    // Grows at the write and again when a buffered byte is promoted. The code tests only whether
    // it is 0, to choose the bus owner at the first timed byte.
    i32 bus_byte_index;
    i32 irq_pending;  // access-counted interrupt; only a restored block arms it
    i32 irq_countdown;
    u32 debug_poll_counter;
    // Routing.
    i32 active_device;
    i32 selected_slot;
    // Pad protocol.
    PadPort pad[2];
    u8 pad_connected;  // bit per port
    i32 pad_state;     // 0 idle, 1 address accepted, 2 sending the response
    u8 pad_current_cmd;
    u8 pad_response[8];
    u8 pad_response_len;
    u8 pad_response_idx;
    // Card protocol.
    McRecord mc;
    // Differs from selected_slot, which is latched for whatever byte is routed. This one changes
    // when a present card accepts its address byte, so a probe of an empty port leaves it on the
    // previous card.
    i32 mc_slot;  // port of the current (last) card command
    // Per-port copies. A card address byte loads its port's copy into mc, and FLAG returns to the
    // copy when select falls.
    McRecord mc_slots[2];
    // Annotations of the scheduled acknowledge, for the interrupt ring.
    u8 irq_pending_source;
    u8 irq_pending_slot;
    u8 irq_pending_delay;
    u8 irq_pending_mc_state;
    u32 irq_pending_byte_seq;
};

// Value-initialisation gives 0 everywhere else, which means no pad connected, digital mode and
// both protocols idle. The fields set here are those whose resting value is not 0: released
// buttons are 1 bits, and type_req needs -1 because 0 is a request for digital mode.
static constexpr SioState sio_power_on_state() {
    SioState s{};
    s.stat = STAT_TX_READY | STAT_TX_DONE;
    s.rx_data = 0xFF;
    for (PadPort &p : s.pad) {
        p.buttons = 0xFFFF;
        p.stick[0] = p.stick[1] = p.stick[2] = p.stick[3] = 0x80;
        p.supports_config = 1;
        p.type_req = -1;
    }
    s.mc.flag = 0x08;
    s.mc_slots[0].flag = s.mc_slots[1].flag = 0x08;
    return s;
}

static SioState s_sio = sio_power_on_state();

// The second serial port (the console's serial connector). Nothing is ever
// attached: a written byte goes nowhere and nothing arrives, so its status
// stays "transmitter ready and idle"; mode, control and baud rate read back
// as written, in the bits the port keeps.
static struct Sio1State {
    u16 mode;
    u16 ctrl;
    u16 baud;
} s_sio1 = {};

enum : u16 {
    SIO1_MODE_BITS = 0x00FF,
    SIO1_CTRL_BITS = 0x1F2F,  // bit 4 (acknowledge) and 6 (reset) act only; 13-15 read 0
    SIO1_CTRL_BIT7 = 0x0080,  // kept only while the mode's reload factor is not 0
};

static u32 sio1_read(u32 addr) {
    switch (addr) {
    case SIO1_STAT: return STAT_TX_READY | STAT_TX_DONE;
    case SIO1_MODE: return s_sio1.mode;
    // The stored bit 7 is hidden, not erased: if the guest sets it, writes a mode with factor 0
    // and then a mode with a nonzero factor, it reads back as 1 again.
    case SIO1_CTRL: return s_sio1.ctrl & ((s_sio1.mode & 3) ? 0xFFFF : ~SIO1_CTRL_BIT7);
    case SIO1_BAUD: return s_sio1.baud;
    default: return 0;
    }
}

static void sio1_write(u32 addr, u32 value) {
    switch (addr) {
    case SIO1_MODE: s_sio1.mode = (u16)(value & SIO1_MODE_BITS); break;
    case SIO1_CTRL:
        // Reset clears mode and control but leaves the baud rate. The rest of the written value is
        // discarded, so control reads 0 afterwards.
        if (value & CTRL_RESET) s_sio1.mode = s_sio1.ctrl = 0;
        else s_sio1.ctrl = (u16)(value & (SIO1_CTRL_BITS | ((s_sio1.mode & 3) ? SIO1_CTRL_BIT7 : 0)));
        break;
    case SIO1_BAUD: s_sio1.baud = (u16)value; break;
    default: break;
    }
}

// Traffic records and counters: never part of the snapshot block.
static struct SioDiag {
    SioTraceRecord trace[SIO_TRACE_RING];
    u32 trace_idx;
    u64 trace_seq;
    SioIrqRecord irq[SIO_IRQ_RING];
    u32 irq_idx;
    u64 irq_seq;
    SioCardTxn txn[SIO_TXN_RING];
    u32 txn_idx;
    u64 txn_seq;
    SioCardTxn txn_cur;
    int txn_open;
    SioArmAudit audit[3];  // indexed by the active device: none, pad, card
    i32 mc_probe_count;
    i32 mc_ack_count;
    i32 mc_cmd_count;
    i32 mc_read_count;
    i32 mc_read_done;
    u32 mc_last_caller;
    i32 mc_abort_count;
    i32 mc_abort_state;
    u16 mc_abort_ctrl;
    i32 mc_max_state;
    i32 tx_writes;
    i32 tx_gated;
    u16 last_ctrl_on_tx;
    u64 advance_called;
    u64 advance_with_work;
    u64 ack_fires;
    u64 shift_completes;
    u64 pad_byte_in_card_data;
    u64 tx_buffer_promoted;
    u64 tx_buffer_promoted_during_card;
    u64 tx_writes_buffered;
    u64 tx_writes_dropped_busy;
    u64 irqs_raised;
} s_diag;

static void mc_process_byte(u8 b);
static void pad_process_byte(u8 b);

// ---- traffic records ------------------------------------------------------------

static u8 guest_counter_7514() { return (u8)psx_read_byte(0x00007514u); }

// Called last in sio_process_byte, so rx, dev_post and the slot states show the result of the
// byte, while the values from before it must be passed in. Code that runs earlier in the same byte
// sees trace_seq as this byte's number; code that runs after it must subtract 1.
static void trace_record(u8 tx, i32 mc_pre, i32 mc_post, i32 dev_pre, u8 aborted, u8 irq_cd) {
    SioTraceRecord &r = s_diag.trace[s_diag.trace_idx];
    r.seq = (u32)s_diag.trace_seq;
    r.tx = tx;
    r.rx = s_sio.rx_data;
    r.mc_pre = (u8)mc_pre;
    r.mc_post = (u8)mc_post;
    r.dev_pre = (u8)dev_pre;
    r.dev_post = (u8)s_sio.active_device;
    r.ctrl = s_sio.ctrl;
    r.func = g_debug_current_func_addr;
    r.abort = aborted;
    r.irq_cd = irq_cd;
    r.in_exc = psx_get_in_exception() != 0;
    r.ctr = guest_counter_7514();
    r.sr = memory_get_sr();
    r.slot0 = (u8)s_sio.mc_slots[0].state;
    r.slot1 = (u8)s_sio.mc_slots[1].state;
    r.reserved[0] = r.reserved[1] = 0;
    // The index names the next slot to overwrite, so the newest record is the one before it,
    // modulo the ring size. trace_seq keeps counting and tells how many slots have been filled.
    s_diag.trace_idx = (s_diag.trace_idx + 1) % SIO_TRACE_RING;
    s_diag.trace_seq++;
}

static void txn_open() {
    SioCardTxn &t = s_diag.txn_cur;
    t = SioCardTxn{};
    t.txn_seq = (u32)s_diag.txn_seq;
    t.start_byte_seq = (u32)s_diag.trace_seq;  // the byte being routed
    t.end_byte_seq = t.start_byte_seq;
    t.start_func = g_debug_current_func_addr;
    t.slot = (u8)s_sio.selected_slot;
    // Marks a transaction whose sector address has not arrived. A command refused at its second
    // byte is closed with this value still in place.
    t.sector = 0xFFFF;
    s_diag.txn_open = 1;
}

// Stores the first 256 byte pairs and keeps counting beyond them, stopping at 0xFFFF instead of
// wrapping. A complete read takes 140 bytes (10 up to the sector echo, 128 data, checksum, result)
// and a complete write 138, so either fits whole.
static void txn_append(u8 tx, u8 rx) {
    if (!s_diag.txn_open) return;
    SioCardTxn &t = s_diag.txn_cur;
    if (t.bytes < 256) {
        t.tx[t.bytes] = tx;
        t.rx[t.bytes] = rx;
    }
    if (t.bytes < 0xFFFF) t.bytes++;
    t.end_byte_seq = (u32)s_diag.trace_seq;
    if (!t.cmd && s_sio.mc.cmd) t.cmd = s_sio.mc.cmd;
    if (s_sio.mc.state > 5) t.sector = s_sio.mc.sector;
}

// Does nothing without an open transaction, so abort paths can call it unconditionally.
// terminal_state is the state before the ending byte or event; callers must save it before they
// clear the record.
static void txn_close(u8 reason, i32 terminal_state) {
    if (!s_diag.txn_open) return;
    SioCardTxn &t = s_diag.txn_cur;
    t.end_func = g_debug_current_func_addr;
    t.terminal_state = (u8)terminal_state;
    t.end_reason = reason;
    s_diag.txn[s_diag.txn_idx] = t;
    s_diag.txn_idx = (s_diag.txn_idx + 1) % SIO_TXN_RING;
    s_diag.txn_seq++;
    s_diag.txn_open = 0;
}

// A card command in the given state ended by something other than its own last byte.
static void card_abort(u8 reason, i32 state) {
    s_diag.mc_abort_count++;
    s_diag.mc_abort_state = state;
    s_diag.mc_abort_ctrl = s_sio.ctrl;
    txn_close(reason, state);
}

// Source, slot, delay, card state and byte number come from the notes schedule_ack took, because
// the protocol may have moved on before the interrupt fires. Control, active device and function
// are those at the moment of firing.
static void irq_record(u32 i_stat_before) {
    SioIrqRecord &r = s_diag.irq[s_diag.irq_idx];
    r.seq = (u32)s_diag.irq_seq;
    r.byte_seq = s_sio.irq_pending_byte_seq;
    r.i_stat_before = i_stat_before;
    r.i_stat_after = i_stat;
    r.mc_state = s_sio.irq_pending_mc_state;
    r.active_device = (u32)s_sio.active_device;
    r.ctrl = s_sio.ctrl;
    r.func = g_debug_current_func_addr;
    r.counter_7514 = guest_counter_7514();
    r.src = s_sio.irq_pending_source;
    r.slot = s_sio.irq_pending_slot;
    r.delay = s_sio.irq_pending_delay;
    r.reserved = 0;
    s_diag.irq_idx = (s_diag.irq_idx + 1) % SIO_IRQ_RING;
    s_diag.irq_seq++;
}

// ---- timing -----------------------------------------------------------------------

static void update_timing_active() {
    // Must follow every change to these three fields that does not set or clear the flag itself:
    // sio_advance returns without doing anything while it is 0, so a stale 0 would stop a byte in
    // mid-shift.
    g_sio_timing_active = (s_sio.shift_active || s_sio.tx_buffered || s_sio.pending_ack) ? 1 : 0;
}

// Drops the shifting byte, the buffered byte and the acknowledge; the dropped bytes reach no
// device and leave no trace record. Status is not touched, so each caller has to put TX ready and
// TX finished back, or the guest would wait for a transmitter that no longer has work.
static void cancel_transfer() {
    s_sio.shift_active = 0;
    s_sio.shift_remaining = 0;
    s_sio.tx_buffered = 0;
    s_sio.pending_ack = 0;
    s_sio.ack_remaining = 0;
    s_sio.pending_ack_irq_en = 0;
    g_sio_timing_active = 0;
}

// There is room for one acknowledge, so a new one replaces one still pending. Call it after
// sio_process_byte: the byte number below is trace_seq - 1, which is right only once the trace
// record has been written.
static void schedule_ack(i32 delay, i32 irq_en) {
    s_sio.pending_ack = 1;
    s_sio.ack_remaining = delay;
    s_sio.pending_ack_irq_en = irq_en;
    s_sio.irq_pending_source = s_sio.active_device == DEV_CARD ? 1 : s_sio.active_device == DEV_PAD ? 2 : 0;
    s_sio.irq_pending_slot = (u8)s_sio.selected_slot;
    s_sio.irq_pending_delay = CARD_ACK_DELAY;
    s_sio.irq_pending_mc_state = (u8)s_sio.mc.state;
    s_sio.irq_pending_byte_seq = (u32)(s_diag.trace_seq - 1);  // the byte just routed
    g_sio_timing_active = 1;
}

// i_stat is sampled before the raise so that the record holds both sides. detail is 0 for an
// acknowledge and 1 for the access-counted interrupt. STAT_IRQ stays set until control bit 4 is
// written or the port is reset.
static void raise_irq(int detail) {
    u32 before = i_stat;
    s_sio.stat |= STAT_IRQ;
    psx_irq_raise(PSX_IRQ_SIO, detail);
    event_ring_record_aux(EVR_DEQ, EVENT_DETAIL_SIO, (u32)detail);
    irq_record(before);
    s_diag.irqs_raised++;
}

static void ack_fire() {
    s_diag.ack_fires++;
    s_sio.pending_ack = 0;
    s_sio.ack_remaining = 0;
    s_sio.stat |= STAT_ACK;
    // The exchange is over: the port takes the next byte (a pad byte cleared TX
    // ready and TX finished while its acknowledge was pending).
    if (!s_sio.shift_active) s_sio.stat |= STAT_TX_READY | STAT_TX_DONE;
    s_sio.ack_visible_reads = 2;
    // Either the enable bit captured at the write or the one in force now is enough, so a guest
    // that enables ACK interrupts between writing the byte and its acknowledge still gets one.
    int raise = s_sio.pending_ack_irq_en ? 1 : (s_sio.ctrl & CTRL_ACK_IRQ_ENABLE) != 0;
    s_sio.pending_ack_irq_en = 0;
    if (raise) raise_irq(0);
    update_timing_active();
}

static void sio_process_byte(u8 b);

// The device sees the byte here, at the end of the shift, not at the write. The acknowledge is
// scheduled before a waiting byte is promoted, so it runs alongside the next shift: for a byte
// written at cycle 0, completion is at 1,088 and the acknowledge at 1,258, while the promoted byte
// completes at 2,176.
static void shift_complete() {
    s_diag.shift_completes++;
    u8 b = s_sio.shift_byte;
    if (b == 0x01 && s_sio.mc.state >= 10 && s_sio.mc.state <= 12) s_diag.pad_byte_in_card_data++;
    sio_process_byte(b);
    s_sio.shift_active = 0;
    s_sio.shift_remaining = 0;
    // STAT_ACK is read as a request. Both branches below clear it again, so the guest does not see
    // the acknowledge before its delay has run.
    if (s_sio.stat & STAT_ACK) schedule_ack(CARD_ACK_DELAY, s_sio.shift_ack_irq_en);
    if (s_sio.tx_buffered) {
        s_diag.tx_buffer_promoted++;
        if (s_sio.bus_owner == OWNER_CARD) s_diag.tx_buffer_promoted_during_card++;
        // The waiting byte starts a full shift with the interrupt enable captured at its own
        // write. The buffer is free from here on, so one more byte can be queued.
        s_sio.shift_active = 1;
        s_sio.shift_byte = s_sio.tx_buffer;
        s_sio.shift_remaining = BYTE_CYCLES;
        s_sio.shift_ack_irq_en = s_sio.tx_buffer_ack_irq_en;
        s_sio.tx_buffered = 0;
        s_sio.bus_byte_index++;
        // The device ored TX ready in; it stays clear while the next byte shifts.
        s_sio.stat = (u16)((s_sio.stat & ~(STAT_ACK | STAT_TX_READY)) | STAT_RX_READY | STAT_TX_DONE);
    } else {
        s_sio.stat = (u16)((s_sio.stat & ~STAT_ACK) | STAT_TX_READY | STAT_RX_READY | STAT_TX_DONE);
    }
    update_timing_active();
}

// Handles due events and at most 8 events in all; cycles of the budget left after
// the 8th are dropped.
static void sio_step(i64 budget) {
    for (int events = 0; events < MAX_EVENTS_PER_STEP; ++events) {
        bool shift = s_sio.shift_active != 0, ack = s_sio.pending_ack != 0;
        if (!shift && !ack) return;
        // Handles events already at 0 before looking at the budget. This is what a call with
        // budget 0 achieves: it fires what is due and moves no counter.
        if (shift && s_sio.shift_remaining <= 0) {
            shift_complete();
            continue;
        }
        if (ack && s_sio.ack_remaining <= 0) {
            ack_fire();
            continue;
        }
        // Jumps straight to the nearest event. With a budget of 2,000 and one card byte with 1,088
        // left, the shift completes, 912 remain, the new 170-cycle acknowledge also fires, and the
        // loop ends with the port idle.
        i64 next = shift ? s_sio.shift_remaining : s_sio.ack_remaining;
        if (shift && ack && s_sio.ack_remaining < next) next = s_sio.ack_remaining;
        // No event falls within the budget, so both counters just shrink. The casts cannot
        // overflow because the budget is smaller than a value that came from an i32.
        if (next > budget) {
            if (shift) s_sio.shift_remaining -= (i32)budget;
            if (ack) s_sio.ack_remaining -= (i32)budget;
            return;
        }
        budget -= next;
        if (shift) s_sio.shift_remaining -= (i32)next;
        if (ack) s_sio.ack_remaining -= (i32)next;
        // On a tie the shift completes first; the acknowledge, now due, fires as
        // the next event unless the completed byte scheduled a new one.
        if (shift && s_sio.shift_remaining == 0) shift_complete();
        else ack_fire();
    }
}

// The access-counted interrupt (armed only by a restored snapshot block).
static void access_countdown() {
    if (!s_sio.irq_pending || s_sio.irq_countdown <= 0) return;
    if (--s_sio.irq_countdown > 0) return;
    // 0x0285 is TX ready, TX finished, ACK and IRQ together: the state the guest would find after
    // a completed and acknowledged exchange.
    s_sio.stat |= 0x0285;
    s_sio.irq_pending = 0;
    s_sio.ack_visible_reads = 2;
    raise_irq(1);
}

static void debug_poll_tick() {
    // Polls once per 1,024 register accesses, so the debug server still gets serviced while the
    // guest spins on the status register.
    if ((++s_sio.debug_poll_counter & 0x3FF) == 0) debug_server_poll();
}

PSX_HOT void sio_advance(u32 n) {
    if (n == 0) return;
    s_diag.advance_called++;
    if (!g_sio_timing_active) return;
    s_diag.advance_with_work++;
    sio_step(n);
}

// Returns 1 when the call raised an interrupt from either source, found by comparing the counter
// and not the status bit, which may have been set earlier. A count of 0 or less still fires due
// events and still takes one step off the access countdown.
int sio_tick(int cycles) {
    u64 before = s_diag.irqs_raised;
    sio_step(cycles > 0 ? cycles : 0);
    access_countdown();
    return s_diag.irqs_raised != before;
}

void sio_tick_quantum() { sio_tick(64); }

// Returns the distance to the next service point, or 0xFFFFFFFF when the port's interrupt is
// masked or nothing is counting. The end of a shift raises nothing itself but can schedule an
// acknowledge, so it must be a stopping point too. With 500 left on a shift and 100 on an
// acknowledge the result is 100.
u32 sio_cycles_to_irq(u32 i_mask) {
    if (!(i_mask & (1u << PSX_IRQ_SIO))) return 0xFFFFFFFFu;
    u32 best = 0xFFFFFFFFu;
    if (s_sio.irq_pending && s_sio.irq_countdown > 0) best = (u32)s_sio.irq_countdown;
    if (g_sio_timing_active) {
        if (s_sio.pending_ack && s_sio.ack_remaining > 0 && (u32)s_sio.ack_remaining < best)
            best = (u32)s_sio.ack_remaining;
        if (s_sio.shift_active && s_sio.shift_remaining > 0 && (u32)s_sio.shift_remaining < best)
            best = (u32)s_sio.shift_remaining;
    }
    return best;
}

// ---- routing ------------------------------------------------------------------------

static void pad_idle() {
    // Ends the exchange only. Analog mode, configuration mode and the lock live in PadPort and
    // must outlast it, since a guest enters configuration mode in one transaction and uses it in
    // the next.
    s_sio.pad_state = 0;
    s_sio.pad_current_cmd = 0;
    s_sio.pad_response_len = 0;
    s_sio.pad_response_idx = 0;
}

// The sector buffer and FLAG are kept on purpose; clearing FLAG here would make a card look as if
// it had been written after every deselect.
static void mc_clear_protocol(McRecord &r) {
    r.state = 0;
    r.cmd = 0;
    r.sector = 0;
    r.sector_msb = r.sector_lsb = 0;
    r.data_idx = 0;
    r.checksum = 0;
}

static void mc_load_slot(int port) { s_sio.mc = s_sio.mc_slots[port & 1]; }

// Files the running command under the port it began on, then zeroes the working state so that
// following pad traffic is not taken for card bytes.
static void mc_park() {
    s_sio.mc_slots[s_sio.mc_slot & 1] = s_sio.mc;
    s_sio.mc.state = 0;
}

// An empty bus reads as 0xFF. STAT_ACK is not set, so no acknowledge is scheduled; RX ready is
// added by shift_complete when the shift ends.
static void no_device_answer() {
    s_sio.rx_data = 0xFF;
    s_sio.stat |= STAT_TX_READY | STAT_TX_DONE;
}

// A byte for the card: opens a transaction at an address byte, records it, and
// closes the transaction when the command ends.
static void card_byte(u8 b) {
    // The state before the byte is what identifies the ending: going to 0 from 1 is an unknown
    // command, from 12, 18 or 22 the last byte of a read, write or Get ID.
    i32 pre = s_sio.mc.state;
    if (pre == 0 && b == 0x81 && !s_diag.txn_open) txn_open();
    mc_process_byte(b);
    if (pre == 0 && s_sio.mc.state == 1 && s_diag.txn_open) s_diag.txn_cur.acks++;
    txn_append(b, s_sio.rx_data);
    if (pre != 0 && s_sio.mc.state == 0) {
        u8 reason = pre == 1                             ? SIO_TXN_ABORT_BAD_CMD
                    : (pre == 12 || pre == 18 || pre == 22) ? SIO_TXN_SUCCESS
                                                             : SIO_TXN_ABORT_OTHER;
        txn_close(reason, pre);
    }
}

// Routes one byte that completed its exchange to the pad or the card.
static void sio_process_byte(u8 b) {
    i32 mc_pre = s_sio.mc.state, dev_pre = s_sio.active_device;
    // Clamped to 0..255 because the trace record keeps it in one byte; a countdown of 300 is
    // recorded as 255.
    u8 irq_cd = s_sio.irq_countdown <= 0 ? 0 : s_sio.irq_countdown > 255 ? 255 : (u8)s_sio.irq_countdown;
    u8 aborted = 0;
    bool to_pad = false;
    if (s_sio.active_device == DEV_PAD) {
        to_pad = true;
    } else if (s_sio.active_device == DEV_CARD) {
        // State 0 with the card active means its last command ended or was refused while select
        // stayed low. Another 0x81 starts the next one; any other byte is routed afresh below.
        if (s_sio.mc.state != 0 || b == 0x81) {
            card_byte(b);  // a running command, or the next command on the same port
        } else {
            s_sio.active_device = DEV_NONE;
            s_sio.selected_slot = (s_sio.ctrl & CTRL_PORT2) ? 1 : 0;
            if (b == 0x01) {
                s_sio.active_device = DEV_PAD;
                to_pad = true;
            } else {
                no_device_answer();
            }
        }
    } else {
        // The port bit is latched here and not followed while a device is active, so flipping it
        // in the middle of a transaction does not redirect the bytes that follow.
        s_sio.selected_slot = (s_sio.ctrl & CTRL_PORT2) ? 1 : 0;
        if (b == 0x01) {
            if (s_sio.mc.state != 0) mc_park();
            s_sio.active_device = DEV_PAD;
            to_pad = true;
        } else {
            // Loaded before the byte is examined because both later uses need it: a new command
            // must answer with this port's FLAG, and a resumed one needs its state.
            mc_load_slot(s_sio.selected_slot);
            if (b == 0x81) {
                s_diag.mc_probe_count++;
                s_diag.mc_last_caller = g_debug_current_func_addr;
                // An address byte arrived while the parked command was unfinished. It counts as a
                // new command, so the old one is logged as aborted and its fields cleared before
                // state 0 accepts the byte.
                if (s_sio.mc.state != 0) {
                    card_abort(SIO_TXN_ABORT_RESELECT, s_sio.mc.state);
                    mc_clear_protocol(s_sio.mc);
                    aborted = 1;
                }
                s_sio.active_device = DEV_CARD;
                card_byte(b);
            } else if (s_sio.selected_slot == s_sio.mc_slot) {
                s_sio.active_device = DEV_CARD;  // resume the parked command
                card_byte(b);
            } else {
                // The byte is for a port other than that of the last command. A command left
                // unfinished there is logged as aborted and the byte gets the empty-bus answer.
                if (s_sio.mc_slots[s_sio.mc_slot & 1].state != 0) {
                    card_abort(SIO_TXN_ABORT_SLOT, s_sio.mc_slots[s_sio.mc_slot & 1].state);
                    aborted = 1;
                }
                s_sio.mc.state = 0;
                no_device_answer();
            }
        }
    }
    if (to_pad) pad_process_byte(b);
    // For a pad byte the card state after it is given as the state before, even if the command was
    // parked, so pad traffic does not appear in the trace as card progress.
    trace_record(b, mc_pre, to_pad ? mc_pre : s_sio.mc.state, dev_pre, aborted, irq_cd);
}

// ---- registers ------------------------------------------------------------------------

static void audit_update(int device, u16 ctrl, u16 stat_pre, u16 stat_post, int armed, i32 countdown) {
    SioArmAudit &a = s_diag.audit[device >= 0 && device <= 2 ? device : 0];
    a.tx_total++;
    if (armed) a.armed++;
    // An armed call has already had STAT_ACK removed from the status, so its absence alone would
    // count a delayed acknowledge as a missing one.
    if (!(stat_post & STAT_ACK) && !armed) a.no_ack++;
    if ((stat_post & STAT_ACK) && !(ctrl & CTRL_ACK_IRQ_ENABLE)) a.no_ackirqen++;
    a.ctrl_last = ctrl;
    a.stat_pre_last = stat_pre;
    a.stat_post_last = stat_post;
    a.countdown = countdown;
}

void sio_card_arm_audit_record(int device, u16 ctrl, u16 stat_pre, u16 stat_post, int armed, i32 countdown) {
    audit_update(device, ctrl, stat_pre, stat_post, armed, countdown);
}

static void data_write(u8 b) {
    s_diag.tx_writes++;
    s_sio.tx_data = b;
    s_diag.last_ctrl_on_tx = s_sio.ctrl;
    // With the transmitter off the byte is kept in tx_data and counted, but it is not queued:
    // enabling the transmitter later does not send it.
    if (!(s_sio.ctrl & CTRL_TX_ENABLE)) {
        s_diag.tx_gated++;
        return;
    }
    i32 irq_en = (s_sio.ctrl & CTRL_ACK_IRQ_ENABLE) ? 1 : 0;
    // Card traffic is timed, and so is a byte to an idle bus unless it is the pad address 0x01.
    // Once the pad is active, its bytes take the immediate path below whatever their value.
    bool timed = s_sio.active_device == DEV_CARD ||
                 (s_sio.active_device == DEV_NONE && b != 0x01 && s_sio.bus_owner != OWNER_PAD);
    if (timed) {
        if (s_sio.bus_byte_index == 0)
            s_sio.bus_owner = b == 0x81 ? OWNER_CARD : b == 0x01 ? OWNER_PAD : OWNER_UNKNOWN;
        s_sio.bus_byte_index++;
        // Three writes in a row show the cases: the first starts shifting, the second waits in the
        // buffer with TX finished cleared, and the third is counted and dropped, leaving the
        // waiting byte unchanged.
        if (!s_sio.shift_active) {
            s_sio.stat &= (u16)~(STAT_TX_READY | STAT_TX_DONE);
            s_sio.shift_ack_irq_en = irq_en;
            s_sio.shift_active = 1;
            s_sio.shift_remaining = BYTE_CYCLES;
            s_sio.shift_byte = b;
            g_sio_timing_active = 1;
        } else if (!s_sio.tx_buffered) {
            s_sio.stat &= (u16)~STAT_TX_DONE;
            s_sio.tx_buffer_ack_irq_en = irq_en;
            s_sio.tx_buffered = 1;
            s_sio.tx_buffer = b;
            s_diag.tx_writes_buffered++;
        } else {
            s_diag.tx_writes_dropped_busy++;
        }
        return;
    }

    s_sio.bus_byte_index++;
    // Must come before the byte is processed: a card shift or an older acknowledge left running
    // would otherwise complete in the middle of the pad exchange.
    cancel_transfer();
    s_sio.bus_owner = OWNER_PAD;
    u16 stat_pre = s_sio.stat;
    sio_process_byte(b);
    int armed = 0;
    if ((s_sio.stat & STAT_ACK) && irq_en) {
        // Clears bits 0x85 (TX ready, TX finished, ACK), so the port looks busy until ack_fire
        // sets them again. Without the interrupt enable no timer is started, and the ACK bit the
        // pad set stays visible at once.
        s_sio.stat &= 0xFF7A;
        schedule_ack(PAD_ACK_DELAY, 1);
        event_ring_record_aux(EVR_ENQ, EVENT_DETAIL_SIO, PAD_ACK_DELAY);
        armed = 1;
    } else {
        s_sio.stat |= STAT_TX_READY | STAT_TX_DONE;
    }
    audit_update(s_sio.active_device, s_sio.ctrl, stat_pre, s_sio.stat, armed, s_sio.irq_countdown);
}

// The abort is recorded first because it reads the control register and card state that the next
// lines clear. Card FLAG bytes, pad modes and the last received byte survive.
static void port_reset() {
    if (sio_card_protocol_active()) card_abort(SIO_TXN_ABORT_RESET, s_sio.mc.state);
    s_sio.ctrl = s_sio.mode = s_sio.baud = 0;
    s_sio.stat = STAT_TX_READY | STAT_TX_DONE;
    pad_idle();
    s_sio.mc.state = 0;
    s_sio.mc_slots[0].state = s_sio.mc_slots[1].state = 0;
    s_sio.active_device = DEV_NONE;
    s_sio.irq_pending = 0;
    s_sio.irq_countdown = 0;
    cancel_transfer();
    s_sio.bus_owner = OWNER_NONE;
    s_sio.bus_byte_index = 0;
}

// Select falling: the device transaction ends.
static void select_falling() {
    // The abort likewise has to be logged before the state is cleared. As an example of the
    // write-back below, a finished write leaves FLAG 0 in mc; copied to the port's record, it
    // makes the next command on that port answer 0x00 instead of 0x08.
    if (s_sio.active_device == DEV_CARD) {
        if (s_sio.mc.state != 0) card_abort(SIO_TXN_ABORT_OTHER, s_sio.mc.state);
        // The current record was loaded from the selected port's parked record
        // (after a probe of an empty port that is not the port of the last
        // command), so its FLAG goes back there.
        s_sio.mc_slots[s_sio.selected_slot & 1].flag = s_sio.mc.flag;
    }
    s_sio.mc.state = 0;
    // Clearing both parked records means that no command continues across a deselect. The sector
    // data and FLAG in them stay.
    mc_clear_protocol(s_sio.mc_slots[0]);
    mc_clear_protocol(s_sio.mc_slots[1]);
    pad_idle();
    s_sio.active_device = DEV_NONE;
    cancel_transfer();
    s_sio.bus_owner = OWNER_NONE;
    s_sio.bus_byte_index = 0;
    s_sio.stat |= STAT_TX_READY | STAT_TX_DONE;
}

// The order matters. The new value is stored first, acknowledge and reset act next, and the edges
// are then judged between the old value and what the register holds after a possible reset.
static void ctrl_write(u16 v) {
    u16 old = s_sio.ctrl;
    s_sio.ctrl = v;
    if (v & CTRL_ACKNOWLEDGE) {
        s_sio.stat &= (u16)~(STAT_ACK | STAT_IRQ);
        s_sio.ack_visible_reads = 0;
    }
    if (v & CTRL_RESET) port_reset();
    // Read back because port_reset zeroes the register. If select was set before, a write with the
    // reset bit therefore also counts as a falling select below.
    u16 now = s_sio.ctrl;
    // Switching the transmitter off abandons whatever is in flight. If select is still held, the
    // bus owner is kept, so the transaction can go on once the transmitter is enabled again.
    if ((old & CTRL_TX_ENABLE) && !(now & CTRL_TX_ENABLE) &&
        (s_sio.shift_active || s_sio.tx_buffered || s_sio.pending_ack)) {
        cancel_transfer();
        s_sio.stat |= STAT_TX_READY | STAT_TX_DONE;
        if (!(now & CTRL_SELECT)) {
            s_sio.bus_owner = OWNER_NONE;
            s_sio.bus_byte_index = 0;
        }
    }
    // A new transaction: the next timed byte is again the one that decides the owner.
    if (!(old & CTRL_SELECT) && (now & CTRL_SELECT)) {
        s_sio.bus_owner = OWNER_NONE;
        s_sio.bus_byte_index = 0;
    }
    if ((old & CTRL_SELECT) && !(now & CTRL_SELECT)) select_falling();
}

u32 sio_read(u32 addr) {
    debug_poll_tick();
    // Counted before the register is sampled, so an interrupt raised by this access already shows
    // in the status it returns. sio_write counts after the write instead.
    access_countdown();
    switch (addr) {
    case SIO_DATA: {
        u8 v = s_sio.rx_data;
        // Reading drops RX ready but not the byte, so a second read returns the same value until
        // another exchange replaces it.
        s_sio.stat &= (u16)~STAT_RX_READY;
        // States 10 to 12 are the data and checksum part of a sector read. The byte the guest
        // takes is passed on with its position so that the watcher can relate later memory writes
        // to it.
        if (s_sio.mc.state >= 10 && s_sio.mc.state <= 12)
            card_data_writes_arm(v, (u16)s_sio.mc.state, (u8)s_sio.mc.data_idx, (u8)s_sio.mc_slot);
        return v;
    }
    case SIO_STAT: {
        u16 v = s_sio.stat;
        if (s_sio.ack_visible_reads > 0 && --s_sio.ack_visible_reads == 0) s_sio.stat &= (u16)~STAT_ACK;
        return v;
    }
    case SIO_MODE: return s_sio.mode;
    case SIO_CTRL: return s_sio.ctrl;
    case SIO_BAUD: return s_sio.baud;
    default: return addr >= SIO1_DATA ? sio1_read(addr) : 0;
    }
}

void sio_write(u32 addr, u32 value) {
    debug_poll_tick();
    switch (addr) {
    case SIO_DATA: data_write((u8)value); break;
    case SIO_MODE: s_sio.mode = (u16)value; break;
    case SIO_BAUD: s_sio.baud = (u16)value; break;
    case SIO_CTRL: ctrl_write((u16)value); break;
    default:
        if (addr >= SIO1_DATA) sio1_write(addr, value);
        break;
    }
    access_countdown();
}

u32 sio_port_read(u32 addr, int width) {
    // Reads the even address and picks the half: a byte read of 0x1F801045 returns status bits
    // 8..15, where STAT_IRQ appears as 0x02. The side effects are those of a full read, including
    // the use of one visible ACK read.
    if (width == 1) return (sio_read(addr & ~1u) >> (8 * (addr & 1))) & 0xFF;
    return sio_read(addr);
}

void sio_port_write(u32 addr, u32 value, int width) {
    if (width == 1) sio_write(addr & ~3u, value & 0xFF);
    else sio_write(addr, value & io_width_mask(width));
}

void sio_init() {
    // Built aside and assigned at the end, so the values to keep can still be taken from the old
    // state. Button state and pad connections are not among them; sio_reset restores the
    // connections itself.
    SioState fresh = sio_power_on_state();
    // Kept across a reset: analog flags, sticks, configuration capability and the
    // card's current FLAG byte.
    for (int p = 0; p < 2; ++p) {
        fresh.pad[p].analog = s_sio.pad[p].analog;
        std::memcpy(fresh.pad[p].stick, s_sio.pad[p].stick, 4);
        fresh.pad[p].supports_config = s_sio.pad[p].supports_config;
    }
    fresh.mc.flag = s_sio.mc.flag;
    s_sio = fresh;
    s_sio1 = {};
    g_sio_timing_active = 0;
    // An open transaction is discarded without reaching the ring. Other records and counters
    // continue across a reset.
    s_diag.txn_open = 0;
}

void sio_reset() {
    // Saved first because sio_init replaces the whole state. Without this a reset would unplug the
    // pads and return the parked FLAG bytes to 0x08.
    const u8 connected = s_sio.pad_connected;
    const u8 flags[2] = {s_sio.mc_slots[0].flag, s_sio.mc_slots[1].flag};
    sio_init();
    s_sio.pad_connected = connected;
    s_sio.mc_slots[0].flag = flags[0];
    s_sio.mc_slots[1].flag = flags[1];
}

void sio_reset_for_tests() {
    // sio_init carries some pad settings and a FLAG byte over from the old state, so the state is
    // set to power-on values first; otherwise one test's leftovers would reach the next.
    s_sio = sio_power_on_state();
    sio_init();
    std::memset(&s_diag, 0, sizeof s_diag);  // large: no temporary on the stack
    g_pad_legacy_cfg = 0;
    card_read_summary_reset();
    card_data_writes_reset();
}

// ---- pad protocol -----------------------------------------------------------------------

static bool port_ok(int port) { return port == 0 || port == 1; }

// Runs at a pad's first byte, when no answer is in progress, so the mode cannot change between an
// ID byte and the data it announces. A request that meets configuration mode or a lock is not
// lost: it stays in type_req and is tried again at the next address byte.
static void pad_apply_requests() {
    for (PadPort &p : s_sio.pad) {
        if (p.type_req >= 0 && !p.in_config && !p.locked) {
            p.analog = (u8)p.type_req;
            p.type_req = -1;
        }
    }
}

static void pad_set_response(const u8 *bytes, u8 len) {
    std::memcpy(s_sio.pad_response, bytes, len);
    s_sio.pad_response_len = len;
}

// Builds the answer to a command byte; false when the pad does not answer it.
static bool pad_build_response(u8 cmd) {
    const PadPort &p = s_sio.pad[s_sio.selected_slot & 1];
    // The low digit of the ID gives the number of 16-bit units after the two header bytes: 0x41
    // means 2 data bytes, 4 in all; 0x73 and 0xF3 mean 6, 8 in all. The lengths passed to
    // pad_set_response have to agree with it.
    u8 id = p.in_config ? 0xF3 : p.analog ? 0x73 : 0x41;
    u8 lo = (u8)p.buttons, hi = (u8)(p.buttons >> 8);
    // Sticks go out right X, right Y, left X, left Y.
    const u8 poll[8] = {id, 0x5A, lo, hi, p.stick[2], p.stick[3], p.stick[0], p.stick[1]};
    if (cmd == 0x42) {
        pad_set_response(poll, (p.analog || p.in_config) ? 8 : 4);
        return true;
    }
    // A pad without configuration support answers 0x42 and nothing else; silence on the other
    // commands is how the guest recognises it.
    if (!p.supports_config) return false;
    static const u8 k_zero_answer[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
    if (cmd == 0x43) {
        if (g_pad_legacy_cfg) {
            pad_set_response(k_zero_answer, 8);
        } else if (p.in_config) {
            const u8 r[8] = {id, 0x5A, 0, 0, 0, 0, 0, 0};
            pad_set_response(r, 8);
        } else {
            // Outside configuration mode 0x43 answers like a poll, so buttons are still delivered
            // by the command that enters the mode.
            pad_set_response(poll, p.analog ? 8 : 4);
        }
        return true;
    }
    bool legacy = g_pad_legacy_cfg != 0;
    // Outside legacy behaviour the remaining commands exist only in configuration mode. Refusing
    // one sends 0xFF without an acknowledge and returns the protocol to idle.
    if (legacy ? (cmd == 0x44 || cmd == 0x4F) : !p.in_config) return false;
    switch (cmd) {
    case 0x44:
    case 0x4D:
    case 0x4F: pad_set_response(k_zero_answer, 8); return true;
    case 0x45: {  // the LED (analog mode) in the fifth byte
        const u8 r[8] = {0xF3, 0x5A, 0x03, 0x02, (u8)(p.analog ? 0x01 : 0x00), 0x02, 0x01, 0x00};
        pad_set_response(r, 8);
        return true;
    }
    case 0x46: {
        static const u8 r[8] = {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A};
        pad_set_response(r, 8);
        return true;
    }
    case 0x47: {
        static const u8 r[8] = {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
        pad_set_response(r, 8);
        return true;
    }
    case 0x4C: {
        static const u8 r[8] = {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
        pad_set_response(r, 8);
        return true;
    }
    default: return false;
    }
}

// Parameter bytes of 0x43, 0x44, 0x46 and 0x4C, applied before the answer to the
// byte is sent.
static void pad_apply_param(u8 b) {
    PadPort &p = s_sio.pad[s_sio.selected_slot & 1];
    // Position of the byte in the exchange, counting the address byte as 0. In 01 43 00 01 the
    // response index is 1 at the 00 and 2 at the last 01, which gives 3: that byte enters
    // configuration mode.
    int byte_no = s_sio.pad_response_idx + 1;
    if (s_sio.pad_current_cmd == 0x46 && byte_no == 3) {
        // Actuator b: its four bytes, zero for one that does not exist.
        static const u8 k_actuators[2][4] = {{0x01, 0x02, 0x00, 0x0A}, {0x01, 0x01, 0x01, 0x14}};
        static const u8 k_none[4] = {0, 0, 0, 0};
        // Bytes 4 to 7 have not been sent yet at this point, since the answer to the present byte
        // is byte 2, so replacing them now still reaches the guest within the same exchange.
        std::memcpy(s_sio.pad_response + 4, b < 2 ? k_actuators[b] : k_none, 4);
    } else if (s_sio.pad_current_cmd == 0x4C && byte_no == 3) {
        s_sio.pad_response[5] = b == 0 ? 0x04 : b == 1 ? 0x07 : 0x00;
    } else if (s_sio.pad_current_cmd == 0x43 && byte_no == 3) {
        p.in_config = b == 0x01;
    } else if (s_sio.pad_current_cmd == 0x44 && byte_no == 3) {
        // The guest sets the mode regardless of the lock, which holds back host requests only. A
        // waiting request is dropped so that it cannot undo the guest's choice at the next address
        // byte.
        p.analog = b == 0x01;
        p.type_req = -1;
    } else if (s_sio.pad_current_cmd == 0x44 && byte_no == 4) {
        if (b == 0x03) p.locked = 1;
        else if (b == 0x02) p.locked = 0;
    }
}

// One call per byte. A digital poll runs 01, 42 and three more bytes, answered FF, 41, 5A, low
// buttons, high buttons; the first four ask for an acknowledge and the last does not, which tells
// the guest that the answer is over. An absent pad answers FF without an acknowledge at the first
// byte.
static void pad_process_byte(u8 b) {
    u8 answer = 0xFF;
    bool ack = false;
    int port = s_sio.selected_slot & 1;
    switch (s_sio.pad_state) {
    case 0:
        pad_apply_requests();
        if (b == 0x01 && (s_sio.pad_connected & (1u << port))) {
            ack = true;
            s_sio.pad_state = 1;
        } else {
            pad_idle();
        }
        break;
    case 1:
        if (pad_build_response(b)) {
            s_sio.pad_current_cmd = b;
            answer = s_sio.pad_response[0];
            s_sio.pad_response_idx = 1;
            s_sio.pad_state = 2;
            ack = true;
        } else {
            pad_idle();
        }
        break;
    default:
        // Comes before the answer is fetched because it may rewrite response bytes and needs the
        // index before it advances.
        if (!g_pad_legacy_cfg) pad_apply_param(b);
        if (s_sio.pad_response_idx < s_sio.pad_response_len) answer = s_sio.pad_response[s_sio.pad_response_idx++];
        if (s_sio.pad_response_idx >= s_sio.pad_response_len) pad_idle();
        else ack = true;
        break;
    }
    s_sio.rx_data = answer;
    if (ack) s_sio.stat |= STAT_ACK;
    s_sio.stat |= STAT_TX_READY | STAT_RX_READY | STAT_TX_DONE;
}

void sio_set_pad_connected(int port, int on) {
    if (!port_ok(port)) return;
    if (on) s_sio.pad_connected |= (u8)(1u << port);
    else s_sio.pad_connected &= (u8)~(1u << port);
}

void sio_connect_pad(int port) { sio_set_pad_connected(port, 1); }

void sio_set_pad_config_capable(int port, int on) {
    if (!port_ok(port)) return;
    s_sio.pad[port].supports_config = on ? 1 : 0;
    // A pad that lost the capability could no longer be told to leave configuration mode and would
    // keep answering with ID 0xF3.
    if (!on) s_sio.pad[port].in_config = 0;
}

void sio_set_pad_state_slot(int port, u16 buttons) {
    if (port_ok(port)) s_sio.pad[port].buttons = buttons;
}

void sio_set_pad_state(u16 buttons) { s_sio.pad[0].buttons = buttons; }

// Takes effect at once, even during configuration mode or under a lock, and cancels a waiting
// request. sio_request_pad_type is the deferred way, which respects both.
void sio_set_pad_analog(int port, int analog, u8 lx, u8 ly, u8 rx, u8 ry) {
    if (!port_ok(port)) return;
    PadPort &p = s_sio.pad[port];
    p.analog = analog ? 1 : 0;
    p.stick[0] = lx;
    p.stick[1] = ly;
    p.stick[2] = rx;
    p.stick[3] = ry;
    p.type_req = -1;
}

void sio_set_pad_sticks(int port, u8 lx, u8 ly, u8 rx, u8 ry) {
    if (!port_ok(port)) return;
    u8 *s = s_sio.pad[port].stick;
    s[0] = lx;
    s[1] = ly;
    s[2] = rx;
    s[3] = ry;
}

void sio_request_pad_type(int port, int analog) {
    if (!port_ok(port)) return;
    PadPort &p = s_sio.pad[port];
    int want = analog ? 1 : 0;
    // Asking for the mode already in force withdraws an earlier request: in digital mode, a
    // request for analog followed by one for digital before the next address byte changes nothing.
    p.type_req = (i8)(want == p.analog ? -1 : want);
}

u16 sio_get_pad_buttons() { return s_sio.pad[0].buttons; }
int sio_get_pad_buttons_slot(int port) { return port_ok(port) ? s_sio.pad[port].buttons : -1; }
int sio_get_pad_connected(int port) { return port_ok(port) ? (s_sio.pad_connected >> port) & 1 : 0; }
int sio_get_pad_analog(int port) { return port_ok(port) ? s_sio.pad[port].analog : 0; }

void sio_get_pad_sticks(int port, u8 *out) {
    if (!out) return;
    if (!port_ok(port)) {
        std::memset(out, 0x80, 4);
        return;
    }
    std::memcpy(out, s_sio.pad[port].stick, 4);
}

int sio_get_legacy_cfg() { return g_pad_legacy_cfg; }

void sio_set_legacy_cfg(int flag) {
    g_pad_legacy_cfg = flag ? 1 : 0;
    // Parameter bytes are ignored under the legacy flag, so a pad caught in configuration mode
    // could not leave it.
    s_sio.pad[0].in_config = s_sio.pad[1].in_config = 0;
}

// ---- memory-card protocol ------------------------------------------------------------------

static void mc_load_sector() {
    McRecord &m = s_sio.mc;
    // A sector outside the card, or one that cannot be read, is delivered as 0xFF bytes with a
    // matching checksum. An even number of equal bytes cancels out, so for sector 0x0123 the
    // checksum is 0x01 ^ 0x23 = 0x22. The failure of an out-of-range sector shows in the result
    // byte of state 12.
    if (m.sector < MEMCARD_SECTORS) {
        if (memcard_read_sector(s_sio.mc_slot, m.sector, m.data) != 0) std::memset(m.data, 0xFF, sizeof m.data);
    } else {
        std::memset(m.data, 0xFF, sizeof m.data);
    }
    u8 sum = m.sector_msb ^ m.sector_lsb;
    for (u8 d : m.data) sum ^= d;
    m.checksum = sum;
    m.data_idx = 0;
}

// The checksum byte of a write: store the sector when it matches and the sector
// exists; the result byte goes out at the end of the command.
static void mc_store_sector(u8 received) {
    McRecord &m = s_sio.mc;
    u8 sum = m.sector_msb ^ m.sector_lsb;
    for (u8 d : m.data) sum ^= d;
    // The range is tested before the checksum, so a sector that does not exist gives 0xFF even
    // when the data was also damaged. The checksum field is reused for the result, which state 18
    // sends three bytes later; the image is flushed only after a successful write.
    if (m.sector >= MEMCARD_SECTORS) {
        m.checksum = 0xFF;
    } else if (sum != received) {
        m.checksum = 'N';
    } else if (memcard_write_sector(s_sio.mc_slot, m.sector, m.data) == 0) {
        memcard_flush(s_sio.mc_slot);
        m.checksum = 'G';
    } else {
        m.checksum = 0xFF;  // no card behind the port (a restored block): nothing stored
    }
}

// The state says which byte is expected, and each answer goes out during the same exchange as the
// byte received, so it can depend on earlier bytes but not on a later one. Reads run 0 to 12,
// writes 0 to 5 and then 13 to 18, Get ID 0 to 3, 23, 24 and then 19 to 22. A last byte asks for
// no acknowledge.
static void mc_process_byte(u8 b) {
    McRecord &m = s_sio.mc;
    if (m.state > s_diag.mc_max_state) s_diag.mc_max_state = m.state;
    u8 answer = 0xFF;
    bool ack = true;
    switch (m.state) {
    case 0:
        ack = false;
        if (b == 0x81 && memcard_is_present(s_sio.selected_slot)) {
            ack = true;
            // Set only on acceptance. Later sector reads and writes use this port, so it must not
            // follow a probe that found no card.
            s_sio.mc_slot = s_sio.selected_slot;
            m.state = 1;
            s_diag.mc_ack_count++;
        }
        break;
    case 1:
        s_diag.mc_cmd_count++;
        if (b == 'R' || b == 'W' || b == 'S') {
            answer = m.flag;  // cleared by a write only (state 18)
            m.cmd = b;
            m.state = 2;
            if (b == 'R') s_diag.mc_read_count++;
        } else {
            ack = false;
            m.state = 0;
        }
        break;
    case 2: answer = 0x5A; m.state = 3; break;
    case 3: answer = 0x5D; m.state = m.cmd == 'S' ? 23 : 4; break;
    case 4:
        m.sector_msb = b;
        answer = 0x00;
        m.state = 5;
        break;
    case 5:
        m.sector_lsb = b;
        // High byte first: 0x01 then 0x23 gives sector 0x0123, or 291. A read copies the whole
        // sector now, so the bytes sent afterwards come from this copy.
        m.sector = (u16)(m.sector_msb << 8 | m.sector_lsb);
        if (m.cmd == 'R') {
            mc_load_sector();
            answer = 0x00;
            m.state = 6;
        } else {
            // During a write the card echoes the previous address byte: the high byte here and the
            // low byte in state 13, which is why the first data byte has a state of its own.
            answer = m.sector_msb;
            m.data_idx = 0;
            m.state = 13;
        }
        break;
    case 6: answer = 0x5C; m.state = 7; break;
    case 7: answer = 0x5D; m.state = 8; break;
    case 8: answer = m.sector_msb; m.state = 9; break;
    case 9: answer = m.sector_lsb; m.state = 10; break;
    case 10:
        answer = m.data[m.data_idx & 127];
        // State 10 handles 128 bytes in a row; the one that brings the index to 128 is still
        // answered with data, and the checksum follows at the next byte.
        if (++m.data_idx >= 128) m.state = 11;
        break;
    case 11: answer = m.checksum; m.state = 12; break;
    case 12:
        answer = m.sector < MEMCARD_SECTORS ? 'G' : 0xFF;
        ack = false;
        m.state = 0;
        s_diag.mc_read_done++;
        card_read_summary_record(s_sio.mc_slot, m.cmd, m.sector, m.checksum, m.data_idx, m.data);
        break;
    case 13:
        m.data[0] = b;
        m.data_idx = 1;
        answer = m.sector_lsb;
        m.state = 14;
        break;
    case 14:
        m.data[m.data_idx & 127] = b;
        answer = 0x00;
        if (++m.data_idx >= 128) m.state = 15;
        break;
    case 15:
        mc_store_sector(b);
        answer = 0x00;
        m.state = 16;
        break;
    case 16: answer = 0x5C; m.state = 17; break;
    case 17: answer = 0x5D; m.state = 18; break;
    case 18:
        answer = m.checksum;
        ack = false;
        // Cleared at the end of a write whatever its result, so 'N' or 0xFF also leaves FLAG at 0.
        m.flag = 0;
        m.state = 0;
        break;
    case 23: answer = 0x5C; m.state = 24; break;  // Get ID: the two command acknowledges
    case 24: answer = 0x5D; m.state = 19; break;
    case 19: answer = 0x04; m.state = 20; break;
    case 20: answer = 0x00; m.state = 21; break;
    case 21: answer = 0x00; m.state = 22; break;
    case 22:
        answer = 0x80;
        ack = false;
        m.state = 0;
        break;
    default:  // only a damaged restored block gets here
        ack = false;
        m.state = 0;
        break;
    }
    s_sio.rx_data = answer;
    if (ack) s_sio.stat |= STAT_ACK;
    s_sio.stat |= STAT_TX_READY | STAT_RX_READY | STAT_TX_DONE;
}

// ---- progress, views and counters -------------------------------------------------------------

int sio_get_seq() { return (int)s_diag.trace_seq; }
// Gives out the address of the live counter, so a caller can keep the pointer and compare values
// without further calls. The storage is static and the pointer stays valid.
const u64 *sio_progress_seq() { return &s_diag.trace_seq; }

int sio_card_protocol_active() {
    // Includes the parked records, so a command set aside for pad traffic still counts as active.
    return s_sio.mc.state != 0 || s_sio.mc_slots[0].state != 0 || s_sio.mc_slots[1].state != 0;
}

// The return value is the total ever written and the index is the next slot to be overwritten.
// Once the total exceeds the ring size, the oldest surviving record is at the index; before that,
// records start at slot 0. The other two rings work the same way.
u64 sio_get_trace(const SioTraceRecord **ring_out, u32 *index_out) {
    if (ring_out) *ring_out = s_diag.trace;
    if (index_out) *index_out = s_diag.trace_idx;
    return s_diag.trace_seq;
}

u64 sio_get_irq_ring(const SioIrqRecord **ring_out, u32 *index_out) {
    if (ring_out) *ring_out = s_diag.irq;
    if (index_out) *index_out = s_diag.irq_idx;
    return s_diag.irq_seq;
}

u64 sio_get_card_txns(const SioCardTxn **ring_out, u32 *index_out, int *open_out) {
    if (ring_out) *ring_out = s_diag.txn;
    if (index_out) *index_out = s_diag.txn_idx;
    if (open_out) *open_out = s_diag.txn_open;
    return s_diag.txn_seq;
}

const SioCardTxn *sio_get_card_txn_live() { return s_diag.txn_open ? &s_diag.txn_cur : nullptr; }

// out must hold 21 words: seven each for card, pad and no device, in that order and not in table
// order. The pad's armed count is therefore out[8].
void sio_get_card_arm_audit(u32 *out) {
    if (!out) return;
    static const int k_order[3] = {DEV_CARD, DEV_PAD, DEV_NONE};
    for (int i = 0; i < 3; ++i) {
        const SioArmAudit &a = s_diag.audit[k_order[i]];
        u32 *o = out + i * 7;
        o[0] = a.tx_total;
        o[1] = a.armed;
        o[2] = a.no_ack;
        o[3] = a.no_ackirqen;
        o[4] = a.ctrl_last;
        o[5] = a.stat_pre_last;
        o[6] = a.stat_post_last;
    }
}

i32 sio_get_card_arm_countdown_after() { return s_diag.audit[DEV_CARD].countdown; }

void sio_get_freeze_diag(int *pending, int *countdown, u16 *stat, u16 *ctrl, int *card_active) {
    if (pending) *pending = s_sio.irq_pending;
    if (countdown) *countdown = s_sio.irq_countdown;
    if (stat) *stat = s_sio.stat;
    if (ctrl) *ctrl = s_sio.ctrl;
    if (card_active) *card_active = sio_card_protocol_active();
}

void sio_get_pace_state(u64 *out) {
    if (!out) return;
    // Readers depend on the positions, so constant entries hold their places; out must have room
    // for 16 values. Signed counters are widened through i64 so that a negative one keeps its
    // sign.
    const u64 v[16] = {1,
                       64,
                       (u64)s_sio.shift_active,
                       (u64)(i64)s_sio.shift_remaining,
                       (u64)s_sio.tx_buffered,
                       (u64)s_sio.pending_ack,
                       (u64)(i64)s_sio.ack_remaining,
                       (u64)s_sio.bus_owner,
                       (u64)s_sio.bus_byte_index,
                       s_diag.tx_writes_buffered,
                       s_diag.tx_writes_dropped_busy,
                       0,
                       s_diag.tx_buffer_promoted,
                       s_diag.tx_buffer_promoted_during_card,
                       s_diag.pad_byte_in_card_data,
                       0};
    std::memcpy(out, v, sizeof v);
}

void sio_get_burst_stats(u64 *out) {
    if (out) std::memset(out, 0, 10 * sizeof(u64));
}

// The peek functions leave the port untouched, unlike sio_read, which can clear RX ready, use up a
// visible ACK read and step the access countdown.
u16 sio_peek_stat() { return s_sio.stat; }
u16 sio_peek_ctrl() { return s_sio.ctrl; }
u8 sio_peek_rx_data() { return s_sio.rx_data; }

u64 sio_get_advance_called() { return s_diag.advance_called; }
u64 sio_get_advance_with_work() { return s_diag.advance_with_work; }
int sio_get_mc_probe_count() { return s_diag.mc_probe_count; }
int sio_get_mc_ack_count() { return s_diag.mc_ack_count; }
int sio_get_mc_cmd_count() { return s_diag.mc_cmd_count; }
int sio_get_mc_read_count() { return s_diag.mc_read_count; }
int sio_get_mc_read_done() { return s_diag.mc_read_done; }
u32 sio_get_mc_last_caller() { return s_diag.mc_last_caller; }
int sio_get_mc_abort_count() { return s_diag.mc_abort_count; }
int sio_get_mc_abort_state() { return s_diag.mc_abort_state; }
u16 sio_get_mc_abort_ctrl() { return s_diag.mc_abort_ctrl; }
int sio_get_mc_max_state() { return s_diag.mc_max_state; }
int sio_get_tx_writes() { return s_diag.tx_writes; }
int sio_get_tx_gated() { return s_diag.tx_gated; }
u16 sio_get_last_ctrl_on_tx() { return s_diag.last_ctrl_on_tx; }

// ---- snapshot block ---------------------------------------------------------------------------

enum : int { SIO_SNAPSHOT_BYTES = 549, MC_PARKED_BYTES = 148 };

// Writes 148 bytes. The reserved fields are named after their offsets: 5, 138 (after the 128 data
// bytes that start at 10) and 146. Order and widths must match parked_read exactly.
static void parked_write(BlockWriter &w, const McRecord &r) {
    w.i32v(r.state);
    w.u8v(r.cmd);
    w.u8v(r.reserved5);
    w.u16v(r.sector);
    w.u8v(r.sector_msb);
    w.u8v(r.sector_lsb);
    w.bytes(r.data, 128);
    w.bytes(r.reserved138, 2);
    w.i32v(r.data_idx);
    w.u8v(r.checksum);
    w.u8v(r.flag);
    w.bytes(r.reserved146, 2);
}

static void parked_read(BlockReader &rd, McRecord &r) {
    r.state = rd.i32v();
    r.cmd = rd.u8v();
    r.reserved5 = rd.u8v();
    r.sector = rd.u16v();
    r.sector_msb = rd.u8v();
    r.sector_lsb = rd.u8v();
    rd.bytes(r.data, 128);
    rd.bytes(r.reserved138, 2);
    r.data_idx = rd.i32v();
    r.checksum = rd.u8v();
    r.flag = rd.u8v();
    rd.bytes(r.reserved146, 2);
}

int sio_snapshot_bytes() { return SIO_SNAPSHOT_BYTES; }

// The field order is the format, and out must hold 549 bytes: 183 up to the current card FLAG, two
// parked records of 148, and 70 for routing, timing and annotations. Any change here needs the
// same change in sio_snapshot_read and in the size constant.
void sio_snapshot_write(u8 *out) {
    BlockWriter w{out};
    const SioState &s = s_sio;
    w.u8v(s.tx_data);
    w.u8v(s.rx_data);
    w.u16v(s.stat);
    w.u16v(s.mode);
    w.u16v(s.ctrl);
    w.u16v(s.baud);
    w.u8v(s.pad[0].analog);
    w.u8v(s.pad[1].analog);
    w.u8v(s.pad_connected);
    w.i32v(s.pad_state);
    w.i32v(s.selected_slot);
    w.bytes(s.pad_response, 8);
    w.u8v(s.pad_response_len);
    w.u8v(s.pad_response_idx);
    w.u8v(s.pad_current_cmd);
    w.u8v(s.pad[0].in_config);
    w.u8v(s.pad[1].in_config);
    w.u8v((u8)s.pad[0].type_req);
    w.u8v((u8)s.pad[1].type_req);
    w.i32v(s.mc.state);
    w.i32v(s.mc_slot);
    w.u8v(s.mc.cmd);
    w.u16v(s.mc.sector);
    w.u8v(s.mc.sector_msb);
    w.u8v(s.mc.sector_lsb);
    w.bytes(s.mc.data, 128);
    w.i32v(s.mc.data_idx);
    w.u8v(s.mc.checksum);
    w.u8v(s.mc.flag);
    parked_write(w, s.mc_slots[0]);
    parked_write(w, s.mc_slots[1]);
    w.i32v(s.active_device);
    w.i32v(g_sio_timing_active);
    w.i32v(s.shift_active);
    w.u8v(s.shift_byte);
    w.i32v(s.shift_remaining);
    w.i32v(s.tx_buffered);
    w.u8v(s.tx_buffer);
    w.i32v(s.shift_ack_irq_en);
    w.i32v(s.tx_buffer_ack_irq_en);
    w.i32v(s.pending_ack);
    w.i32v(s.ack_remaining);
    w.i32v(s.pending_ack_irq_en);
    w.i32v(s.bus_owner);
    w.i32v(s.bus_byte_index);
    w.i32v(s.irq_pending);
    w.i32v(s.irq_countdown);
    w.i32v(s.ack_visible_reads);
    w.u8v(s.irq_pending_source);
    w.u8v(s.irq_pending_slot);
    w.u8v(s.irq_pending_delay);
    w.u8v(s.irq_pending_mc_state);
    w.u32v(s.irq_pending_byte_seq);
}

int sio_snapshot_read(const u8 *in, int size) {
    // A wrong size is refused before anything is touched, so the port keeps its present state when
    // the result is 0.
    if (!in || size != SIO_SNAPSHOT_BYTES) return 0;
    BlockReader r{in};
    SioState &s = s_sio;
    s.tx_data = r.u8v();
    s.rx_data = r.u8v();
    s.stat = r.u16v();
    s.mode = r.u16v();
    s.ctrl = r.u16v();
    s.baud = r.u16v();
    s.pad[0].analog = r.u8v();
    s.pad[1].analog = r.u8v();
    s.pad_connected = r.u8v();
    s.pad_state = r.i32v();
    // Masked to 0 or 1 because the value later indexes the two pads and card records; mc_slot gets
    // the same treatment below.
    s.selected_slot = r.i32v() & 1;
    r.bytes(s.pad_response, 8);
    s.pad_response_len = r.u8v();
    s.pad_response_idx = r.u8v();
    // The answer buffer holds 8 bytes. The index needs no limit of its own because it is compared
    // with this length before each use.
    if (s.pad_response_len > 8) s.pad_response_len = 8;
    s.pad_current_cmd = r.u8v();
    s.pad[0].in_config = r.u8v();
    s.pad[1].in_config = r.u8v();
    // Stored as an unsigned byte, so the cast is needed to turn 0xFF back into -1, meaning no
    // request.
    s.pad[0].type_req = (i8)r.u8v();
    s.pad[1].type_req = (i8)r.u8v();
    s.mc.state = r.i32v();
    s.mc_slot = r.i32v() & 1;
    s.mc.cmd = r.u8v();
    s.mc.sector = r.u16v();
    s.mc.sector_msb = r.u8v();
    s.mc.sector_lsb = r.u8v();
    r.bytes(s.mc.data, 128);
    s.mc.data_idx = r.i32v();
    s.mc.checksum = r.u8v();
    s.mc.flag = r.u8v();
    parked_read(r, s.mc_slots[0]);
    parked_read(r, s.mc_slots[1]);
    s.active_device = r.i32v();
    // Taken from the block and reduced to 0 or 1, not derived from the timing fields that follow.
    // The second port's registers and the traffic records are outside the block and keep their
    // values.
    g_sio_timing_active = r.i32v() ? 1 : 0;
    s.shift_active = r.i32v();
    s.shift_byte = r.u8v();
    s.shift_remaining = r.i32v();
    s.tx_buffered = r.i32v();
    s.tx_buffer = r.u8v();
    s.shift_ack_irq_en = r.i32v();
    s.tx_buffer_ack_irq_en = r.i32v();
    s.pending_ack = r.i32v();
    s.ack_remaining = r.i32v();
    s.pending_ack_irq_en = r.i32v();
    s.bus_owner = r.i32v();
    s.bus_byte_index = r.i32v();
    s.irq_pending = r.i32v();
    s.irq_countdown = r.i32v();
    s.ack_visible_reads = r.i32v();
    s.irq_pending_source = r.u8v();
    s.irq_pending_slot = r.u8v();
    s.irq_pending_delay = r.u8v();
    s.irq_pending_mc_state = r.u8v();
    s.irq_pending_byte_seq = r.u32v();
    return 1;
}
