// The kinds of record in the global event ring (diag/event_ring.h). The core's
// modules report interrupts, DMA activity and root-counter events with them
// through the core's hooks; the ring that keeps them lives above the core.
#pragma once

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
