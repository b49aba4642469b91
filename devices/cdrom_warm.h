// Warm CD routes: known sequences of sector reads that the CD-ROM controller
// paces at a configured rate instead of the drive's speed. A route is armed
// when the guest's SetLoc names its arm LBA and becomes active when the next
// SetLoc names its first entry; it stays active while SetLoc follows its
// entries (a repeat of the last one is a retry) and is dropped by any other
// target. While a route is active the read stream does not run ahead of the
// guest: it waits while a data-ready interrupt is held or an interrupt is up
// with no CD-ROM DMA transfer running.
//
// Emulation thread only. Start-up registers the routes of game.toml after
// cdrom_init (which clears them); the controller (devices/cdrom) drives the
// tracker; the debug server switches routes and reads their state.
#pragma once

#include "core/psx_types.h"

inline constexpr int CDROM_WARM_ROUTES = 16;
inline constexpr int CDROM_WARM_ROUTE_ENTRIES = 64;

// Registration: refused silently for 0 or more than 64 entries, a null list,
// a negative arm LBA or a 17th route; the rate (sectors per video frame) is
// clamped to 1-4,096.
void cdrom_register_warm_route(int arm_lba, const i32 *lbas, unsigned entries, int rate);
// Routes on (non-zero) or off; off also disarms and drops the active route.
void cdrom_warm_route_set_enabled(int enabled);
// The route state as JSON members without braces; the snprintf result, or size
// unchanged for a null buffer or a size of 0 or less.
int cdrom_warm_route_stats_json(char *buf, int size);

// The controller's side.
void cdrom_warm_route_reset();             // cdrom_init: no routes, statistics 0
void cdrom_warm_route_restart();           // console reset: the routes kept, none armed
void cdrom_warm_route_setloc(i32 lba);     // every SetLoc with three parameters
int cdrom_warm_route_active();
// The pacing of the active route: max(500, 564,480 / rate) cycles per sector,
// and its rate (the burst record's).
i32 cdrom_warm_route_period();
u32 cdrom_warm_route_rate();
void cdrom_warm_route_note_sector();        // a sector read while active
void cdrom_warm_route_note_wait(u32 cycles); // a step the stream waited
