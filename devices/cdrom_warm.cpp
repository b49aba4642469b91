// Warm CD routes: the registry, the SetLoc tracker (not armed -> armed ->
// active -> dropped), the pacing the controller asks for and the statistics.
// Emulation thread only. The route state is not part of the CD-ROM snapshot
// block: a restored machine keeps the routes and tracker it has.
#include "devices/cdrom_warm.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr i32 FRAME_CYCLES = 564480;
constexpr i32 SPEED_FLOOR = 500;
constexpr i32 DEFAULT_PERIOD = FRAME_CYCLES / 32;  // an active index out of range

struct CdromWarmRoute {
    i32 arm_lba;
    i32 lbas[CDROM_WARM_ROUTE_ENTRIES];
    i32 entries;  // 1-64
    i32 rate;     // sectors per frame, 1-4,096
};

struct WarmRouteState {
    CdromWarmRoute routes[CDROM_WARM_ROUTES];
    i32 count;
    i32 configured;
    i32 enabled;
    i32 armed;
    i32 armed_lba;  // -1 when not armed
    i32 active;
    i32 active_index;  // -1 none
    i32 next;          // the entry expected next
    i32 last_lba;      // the last target accepted, -1 none
    u64 matches, mismatches, sectors, consumer_waits, consumer_wait_cycles;
};

WarmRouteState warm_route_start() {
    WarmRouteState s{};
    s.armed_lba = -1;
    s.active_index = -1;
    s.last_lba = -1;
    return s;
}

}  // namespace

static WarmRouteState s_warm = warm_route_start();

static void tracker_reset() {
    s_warm.armed = 0;
    s_warm.armed_lba = -1;
    s_warm.active = 0;
    s_warm.active_index = -1;
    s_warm.next = 0;
    s_warm.last_lba = -1;
}

void cdrom_warm_route_reset() { s_warm = warm_route_start(); }

void cdrom_warm_route_restart() { tracker_reset(); }

void cdrom_register_warm_route(int arm_lba, const i32 *lbas, unsigned entries, int rate) {
    if (entries < 1 || entries > (unsigned)CDROM_WARM_ROUTE_ENTRIES || !lbas || arm_lba < 0 ||
        s_warm.count >= CDROM_WARM_ROUTES)
        return;
    CdromWarmRoute &r = s_warm.routes[s_warm.count++];
    r = CdromWarmRoute{};
    r.arm_lba = arm_lba;
    std::memcpy(r.lbas, lbas, entries * sizeof *lbas);
    r.entries = (i32)entries;
    r.rate = rate < 1 ? 1 : rate > 4096 ? 4096 : rate;
    s_warm.configured = 1;
    s_warm.enabled = 1;
    tracker_reset();
}

void cdrom_warm_route_set_enabled(int enabled) {
    s_warm.enabled = enabled ? 1 : 0;
    if (!enabled) tracker_reset();
}

static void drop_route() {
    s_warm.mismatches++;
    tracker_reset();
}

void cdrom_warm_route_setloc(i32 lba) {
    if (!s_warm.configured || !s_warm.enabled) return;
    for (i32 i = 0; i < s_warm.count; i++) {
        if (s_warm.routes[i].arm_lba != lba) continue;
        tracker_reset();
        s_warm.armed = 1;
        s_warm.armed_lba = lba;
        s_warm.last_lba = lba;
        return;
    }
    if (!s_warm.active) {
        if (!s_warm.armed) return;
        for (i32 i = 0; i < s_warm.count; i++) {
            const CdromWarmRoute &r = s_warm.routes[i];
            if (r.arm_lba != s_warm.armed_lba || r.lbas[0] != lba) continue;
            tracker_reset();
            s_warm.active = 1;
            s_warm.active_index = i;
            s_warm.next = 1;
            s_warm.last_lba = lba;
            s_warm.matches++;
            return;
        }
        drop_route();
        return;
    }
    if (lba == s_warm.last_lba) return;  // a retry
    const i32 i = s_warm.active_index;
    if (i >= 0 && i < s_warm.count && s_warm.next < s_warm.routes[i].entries && s_warm.routes[i].lbas[s_warm.next] == lba) {
        s_warm.next++;
        s_warm.last_lba = lba;
        return;
    }
    drop_route();
}

int cdrom_warm_route_active() { return s_warm.active; }

static const CdromWarmRoute *active_route() {
    const i32 i = s_warm.active_index;
    return s_warm.active && i >= 0 && i < s_warm.count ? &s_warm.routes[i] : nullptr;
}

i32 cdrom_warm_route_period() {
    const CdromWarmRoute *r = active_route();
    if (!r) return DEFAULT_PERIOD;
    const i32 d = FRAME_CYCLES / r->rate;
    return d < SPEED_FLOOR ? SPEED_FLOOR : d;
}

u32 cdrom_warm_route_rate() {
    const CdromWarmRoute *r = active_route();
    return r ? (u32)r->rate : (u32)(FRAME_CYCLES / DEFAULT_PERIOD);
}

void cdrom_warm_route_note_sector() { s_warm.sectors++; }

void cdrom_warm_route_note_wait(u32 cycles) {
    s_warm.consumer_waits++;
    s_warm.consumer_wait_cycles += cycles;
}

int cdrom_warm_route_stats_json(char *buf, int size) {
    if (!buf || size <= 0) return size;
    // While a route is active its fields describe it; otherwise route 0 when
    // one exists.
    const CdromWarmRoute *r = active_route();
    if (!r && s_warm.count > 0) r = &s_warm.routes[0];
    return std::snprintf(buf, (size_t)size,
                         "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,"
                         "\"active_route\":%d,\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,"
                         "\"matches\":%llu,\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,"
                         "\"consumer_wait_cycles\":%llu",
                         s_warm.configured, s_warm.enabled, s_warm.armed, s_warm.active, s_warm.count,
                         s_warm.active ? s_warm.active_index : -1, r ? r->arm_lba : -1, r ? r->entries : 0,
                         s_warm.next, r ? r->rate : 0, (unsigned long long)s_warm.matches,
                         (unsigned long long)s_warm.mismatches, (unsigned long long)s_warm.sectors,
                         (unsigned long long)s_warm.consumer_waits, (unsigned long long)s_warm.consumer_wait_cycles);
}
