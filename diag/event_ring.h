// The global event ring fed by interrupts, DMA, root counters, GPU, CD-ROM and
// the serial port: one record per event, always on, so the order of interrupt
// raises, deliveries, gating decisions and DMA activity can be read back
// across devices. 65,536 records; record n lives in slot n & 65535 and a
// 64-bit sequence counts every record ever written.
//
// Emulation thread only (the recorders and the debug commands that dump it);
// no locks. Storage is allocated at the first record; a record that finds no
// storage is dropped.
#pragma once

#include <string>

#include "core/event_kinds.h"
#include "core/psx_types.h"

// Execution mode stored with each record.
enum : int { EVR_MODE_STATIC = 1, EVR_MODE_NATIVE_OVERLAY = 2, EVR_MODE_INTERP = 3 };

struct EventRingEntry {
    u64 seq;
    u64 cycle;
    u32 pc;    // last guest store pc
    u32 func;  // current guest function
    u32 ovl;   // shard function in progress, 0 if none
    u32 istat;
    u32 imask;
    u32 aux;
    u16 kind;
    u8 mode;
    u8 detail;
};

constexpr u32 EVENT_RING_SIZE = 65536;

// One record (aux 0 for the first form); both return the mode recorded.
int event_ring_record(int kind, int detail);
int event_ring_record_aux(int kind, int detail, u32 aux);
// Sequence back to 0 and every slot zeroed (nothing allocated when never written).
void event_ring_clear();
u64 event_ring_total();

// The retained records, oldest first, as a JSON array to path (null or empty:
// "event_ring.json"), through the debug server's output-path rule. Returns the
// number of records written, or -1 with a reason in err.
int event_ring_dump_file(const char *path, std::string *err);
// {"total":N,"events":[...]} with the newest count records (count <= 0: 256;
// capped at the ring size, since older slots hold other records), stopping
// early when fewer than 600 bytes of buf remain. Returns the length written.
int event_ring_dump_json(char *buf, int size, int count);

// Names used in dumps ("NONE" / "UNKNOWN" for other values).
const char *event_ring_kind_name(int kind);
const char *event_ring_mode_name(int mode);

// Test support: storage returned and the sequence at 0.
void event_ring_reset_for_tests();
