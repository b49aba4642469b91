// The global event ring fed by interrupts, DMA, root counters, GPU, CD-ROM and
// the serial port.
#pragma once

#include "core/psx_types.h"

enum : int {
    EVR_IRQ_DELIVER = 1,
    EVR_IRQ_GATE = 2,
    EVR_ISTAT_RAISE = 3,
    EVR_ISTAT_CHANGE = 4,
    EVR_DMA_KICK = 5,
    EVR_DMA_DONE = 6,
    EVR_MODE = 7,
    EVR_DMA_SCHED = 8,
    EVR_ENQ = 9,
    EVR_DEQ = 10,
};

void event_ring_record(int kind, int detail);
void event_ring_record_aux(int kind, int detail, u32 aux);
