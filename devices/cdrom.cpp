// CD-ROM controller: the four index-banked byte ports at 0x1F801800-0x1F801803,
// the parameter, response and data FIFOs, the interrupt flag and enable
// registers with their 5,000-cycle presentation delay, the drive commands with
// their first and second responses at the console's answer times, the head's
// position (GetLocL, GetLocP), and the read stream that paces one sector
// per sector period from the disc image into the data FIFO, for the data port
// and DMA channel 3, with the speed-ups (after game start the disc speed
// divisor or the instant budget; a warm CD route's rate while one is active,
// devices/cdrom_warm) and the record of load bursts. The XA-ADPCM and CD-DA
// paths live in cdrom_audio.cpp and reach the controller through the
// CdromAudioHost record registered here.
//
// Driven by: the memory map (cdrom_read / cdrom_write, after bringing the devices
// up to the current cycle), the machine core's device service (cdrom_advance up
// to the distance cdrom_cycles_to_irq reports), DMA channel 3 (cdrom_dma_*), the
// call tracer (cdrom_notify_game_started) and start-up (cdrom_init). Emulation
// thread only; nothing is locked and nothing is allocated while streaming.
//
// Invariants:
// - param_count and response_count stay within 0-16, response_read within
//   0-response_count, sector_read_pos within 0-sector_size, sector_size within
//   0-2,340; at most one command waits to run and at most one INT1 is held.
// - A command runs only once its first-response time (less the presentation
//   delay) has passed since its write and no interrupt is up.
// - Interrupt line 2 is raised only by present_cdrom_irq, once per interrupt
//   set, and never sooner than 5,000 cycles after the interrupt was set.
// - A command's second response counts down only while no interrupt is up, so
//   it never overtakes the first; a sector that falls due while an interrupt is
//   up is held, not shown, until the acknowledge that clears the flag.
#include "devices/cdrom.h"

#include "core/savestate.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/dma.h"
#include "core/env_switch.h"
#include "core/interrupts.h"
#include "core/le_block.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/cdrom_audio.h"
#include "devices/cdrom_warm.h"
#include "devices/disc_identity.h"
#include "devices/iso_reader_c.h"
#include "devices/spu.h"
#include "diag/debug_server.h"
#include "diag/event_ring.h"
#include "diag/lazy_ring.h"
#include "exec/dispatch.h"

namespace {

constexpr int FIFO_BYTES = 16;
constexpr int SECTOR_FIFO_BYTES = 2340;
constexpr int RAW_SECTOR_BYTES = 2352;
constexpr int USER_BYTES = 2048;
constexpr int SNAPSHOT_BYTES = 4921;
constexpr i32 PRESENT_DELAY = 5000;

// Times in CPU cycles (33,868,800 Hz).
constexpr i32 SECTOR_PERIOD_1X = 451584;
constexpr i32 SECTOR_PERIOD_2X = 225792;
constexpr i32 FRAME_CYCLES = 564480;
constexpr i32 SPEED_FLOOR = 500;

// The drive's answer times, as the console's controller gives them. A first
// response reaches line 2 its T1 time after the command byte was written: the
// command runs T1 less the presentation delay after the write, while no
// interrupt is up. A second response counts its delay from the acknowledge of
// the first and reaches line 2 the presentation delay later, so the D values
// are the console's times less what comes before them.
constexpr i32 T1_COMMAND = 50401;    // most commands on a spinning drive (Nop's average)
constexpr i32 T1_MOTOR_OFF = 23796;  // any command but Init and ReadTOC with the motor off
constexpr i32 T1_GETSTAT = 45993;
constexpr i32 T1_SETLOC = 57955;
constexpr i32 T1_SETMODE = 48242;
constexpr i32 T1_MUTE = 49548;
constexpr i32 T1_DEMUTE = 49208;
constexpr i32 T1_PAUSE = 38000;  // 28,600-43,900 on the console
constexpr i32 T1_INIT = 75086;   // Init and ReadTOC initialise before they answer
constexpr i32 T1_MAX = T1_INIT;
constexpr i32 D_INIT = 476300 - T1_INIT - PRESENT_DELAY;      // INT2 476,300 after the write
constexpr i32 D_GETID = 18944 - PRESENT_DELAY;                // 18,944 from INT3 to INT2
constexpr i32 D_PAUSE_1X = 1014250 - T1_PAUSE - PRESENT_DELAY;  // a read paused: INT2 about 1.01 M
constexpr i32 D_PAUSE_2X = 1037550 - T1_PAUSE - PRESENT_DELAY;  // and 1.04 M after the write
constexpr i32 D_PAUSE_IDLE = 7666 - PRESENT_DELAY;            // nothing reading or playing
constexpr i32 D_STOP_1X = 13863626 - PRESENT_DELAY;           // the spindle runs down
constexpr i32 D_STOP_2X = 25845878 - PRESENT_DELAY;
constexpr i32 D_STOP_IDLE = 7547 - PRESENT_DELAY;             // the motor already off
constexpr i32 D_MOTOR = 30000;
constexpr i32 D_SEEK_NEAR = 2048;
constexpr i32 D_SEEK_FAR = 1806336;
constexpr i32 D_READTOC = 30000000;
// A read's seek and its first sector: INT1 about 826,000 cycles after the ReadN
// write at single speed, 789,000 at double speed.
constexpr i32 FIRST_SECTOR_1X = 826000 - T1_COMMAND;
constexpr i32 FIRST_SECTOR_2X = 789000 - T1_COMMAND;
// A drive holding still (a seek done, a read paused) reads its subchannel a few
// sectors before the sector it holds at.
constexpr i32 HOLD_BEHIND = 5;
constexpr int SEEK_NEAR_SECTORS = 16;
constexpr u32 LOAD_LINGER_FRAMES = 30;
constexpr int BURSTS = 128;

// Status byte bits.
constexpr u8 STAT_ERROR = 0x01;
constexpr u8 STAT_MOTOR = 0x02;
constexpr u8 STAT_SEEK_ERROR = 0x04;
constexpr u8 STAT_ID_ERROR = 0x08;
constexpr u8 STAT_SHELL_OPEN = 0x10;
constexpr u8 STAT_READING = 0x20;
constexpr u8 STAT_SEEKING = 0x40;
constexpr u8 STAT_PLAYING = 0x80;

// Mode register bits.
constexpr u8 MODE_XA_FILTER = 0x08;
constexpr u8 MODE_WHOLE_SECTOR = 0x20;
constexpr u8 MODE_XA_ADPCM = 0x40;
constexpr u8 MODE_DOUBLE_SPEED = 0x80;

constexpr u8 REQUEST_DATA = 0x80;

// Error bytes of INT5 responses.
constexpr u8 NOT_READY = 0x80;    // no such information yet
constexpr u8 SEEK_FAILED = 0x04;  // second response of a seek

// Interrupt types.
constexpr u8 INT1_DATA_READY = 1;
constexpr u8 INT2_COMPLETE = 2;
constexpr u8 INT3_ACKNOWLEDGE = 3;
constexpr u8 INT4_DATA_END = 4;
constexpr u8 INT5_ERROR = 5;

// Command codes.
enum : u8 {
    CMD_GETSTAT = 0x01,
    CMD_SETLOC = 0x02,
    CMD_PLAY = 0x03,
    CMD_READN = 0x06,
    CMD_MOTORON = 0x07,
    CMD_STOP = 0x08,
    CMD_PAUSE = 0x09,
    CMD_INIT = 0x0A,
    CMD_MUTE = 0x0B,
    CMD_DEMUTE = 0x0C,
    CMD_SETFILTER = 0x0D,
    CMD_SETMODE = 0x0E,
    CMD_GETPARAM = 0x0F,
    CMD_GETLOCL = 0x10,
    CMD_GETLOCP = 0x11,
    CMD_GETTN = 0x13,
    CMD_GETTD = 0x14,
    CMD_SEEKL = 0x15,
    CMD_SEEKP = 0x16,
    CMD_TEST = 0x19,
    CMD_GETID = 0x1A,
    CMD_READS = 0x1B,
    CMD_READTOC = 0x1E,
};

// Event-ring details.
constexpr int EVD_COMMAND = 17;
constexpr int EVD_READ_START = 18;
constexpr int EVD_IRQ_SET = 19;

// Probe counters: delays handed out, by kind.
enum : int { PROBE_READ_START, PROBE_PAUSE, PROBE_SEEK, PROBE_MOTOR, PROBE_STOP, PROBES };

// A command written and not yet run: it runs when its first-response time
// (less the presentation delay) has passed and no interrupt is up.
struct CdromQueuedCommand {
    u8 cmd;
    u8 params[FIFO_BYTES];
    i32 count;  // 0-16
    i32 valid;
    i32 delay;  // cycles until it may run; 0 once due
};

// The second-response timer.
struct CdromPendingResponse {
    u8 cmd;
    i32 active;
    i32 delay;
    i32 stage;  // 1 when armed
};

struct CdromProbe {
    u64 count;
    u64 cycles;
};

// Counters and load bursts.
struct CdromStats {
    u64 s_dataready_fires, s_int1_pended, s_int1_lost;
    CdromProbe probes[PROBES];
    u64 stream_starts;
    CdromBurst bursts[BURSTS];
    u32 burst_count;
    u64 timing_reset_seq, timing_reset_cycle;  // start of the timing statistics window
};

struct CdromState {
    // Ports and interrupts.
    u8 index_reg;
    u8 stat_reg;
    u8 request_reg;
    u8 irq_enable;
    u8 irq_flag;
    u8 mode_reg;
    i32 cdrom_irq_present_delay;
    i32 cdrom_intc_request_latched;
    i32 cdrom_irq_generation;
    i32 cdrom_intc_latched_generation;

    // FIFOs.
    u8 param_fifo[FIFO_BYTES];
    i32 param_count;
    u8 response_fifo[FIFO_BYTES];
    i32 response_count;
    i32 response_read;
    u8 sector_buffer[SECTOR_FIFO_BYTES];
    i32 sector_size;
    i32 sector_read_pos;
    i32 sector_available;

    // Commands.
    CdromQueuedCommand queued_cmd;
    CdromPendingResponse pending;
    u8 pending_dataready;
    u8 pending_dataready_stat;

    // Seek target.
    u8 seek_min, seek_sec, seek_sect;
    i32 s_setloc_lba;  // -1 until the first SetLoc
    i32 setloc_seek_far;

    // Read stream.
    i32 reading;
    u8 read_cmd;
    i32 read_min, read_sec, read_sect;
    i32 read_delay;
    u64 read_due_cycle;

    // The last sector taken from the image: a read's, or the one a seek ended
    // on. It is where the drive's head is while it holds still.
    i32 last_sector_lba;  // -1 until then
    i32 last_sector_size;
    u32 last_sector_frame;
    u8 last_sector_mode;
    u8 last_sector_have_raw;
    u8 last_sector_raw_mode;
    u8 last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;
    u8 last_sector_buffer[SECTOR_FIFO_BYTES];
    i32 head_known;  // a sector was taken, so last_sector_lba is where the head is
    i32 loc_valid;   // GetLocL can answer: a header was read since the last seek began

    // Timing records (sequence + 1, 0 for none) of the sector whose INT1 is
    // held or waiting to be set, and of the INT1 set but not yet on line 2.
    u64 timing_arm_tag;
    u64 timing_expose_tag;

    // Kept across cdrom_init: the disc (unless a new path is given), the volume
    // staging, the counters and the load bursts.
    IsoHandle *iso_handle;
    u8 region[4];  // GetID's licence string, "SCEx"
    u8 cd_pending_vol[4];
    CdromStats stats;

    // Scratch for one sector (module state: the caller may run on a small stack).
    u8 raw_scratch[RAW_SECTOR_BYTES];
    u8 user_scratch[USER_BYTES];
};

}  // namespace

// Power-on state: no disc, identity volume staging.
static CdromState cdrom_power_on_state() {
    CdromState s{};
    s.irq_enable = 0x1F;
    s.s_setloc_lba = -1;
    s.last_sector_lba = -1;
    const u8 identity[4] = {0x80, 0x00, 0x00, 0x80};
    std::memcpy(s.cd_pending_vol, identity, 4);
    return s;
}

static CdromState s_cd = cdrom_power_on_state();

i32 g_disc_speed_divisor = 1;
i32 g_game_divisor = 1;
i32 g_instant_max_per_frame = 32;

static void exec_command(u8 command);

// ---- small helpers ---------------------------------------------------------------

static inline u8 bcd_decode(u8 b) { return (u8)((b & 0x0F) + (b >> 4) * 10); }
static inline u8 bcd_encode(int v) { return (u8)(((v / 10) << 4) | (v % 10)); }
static inline int clamp16_count(int n) { return n < 0 ? 0 : (n > FIFO_BYTES ? FIFO_BYTES : n); }
static inline i32 msf_to_lba(i32 min, i32 sec, i32 sect) { return (min * 60 + sec) * 75 + sect - 150; }
static inline int has_disc() { return s_cd.iso_handle != nullptr; }

// ---- diagnostic rings ------------------------------------------------------------

static LazyRing<CdromTraceRecord, 65536> s_trace;
static LazyRing<CdromCommandRecord, 8192> s_commands;
static LazyRing<CdromSectorRecord, 8192> s_sectors;
static LazyRing<CdromTimingRecord, 4096> s_cd_timing;

// Trace points of the controller: kind, register address (or 0), value, extra,
// with the controller's state at that moment.
static void trace(char kind, u32 addr, u32 value, u8 extra = 0) {
    const u64 seq = s_trace.seq;
    CdromTraceRecord *r = s_trace.append();
    if (!r) return;
    *r = CdromTraceRecord{seq,
                          addr,
                          value,
                          g_debug_current_func_addr,
                          g_debug_last_store_pc,
                          (u32)s_frame_count,
                          i_stat,
                          (u8)kind,
                          extra,
                          s_cd.index_reg,
                          s_cd.stat_reg,
                          s_cd.irq_enable,
                          s_cd.irq_flag,
                          (u8)s_cd.param_count,
                          (u8)s_cd.response_read,
                          (u8)s_cd.response_count,
                          (u8)s_cd.sector_available,
                          s_cd.request_reg,
                          s_cd.mode_reg,
                          s_cd.pending.cmd,
                          (u8)s_cd.pending.active,
                          (u8)s_cd.reading,
                          s_cd.read_cmd,
                          (u32)s_cd.sector_read_pos,
                          (u32)s_cd.sector_size,
                          (u32)s_cd.pending.delay,
                          (u32)s_cd.read_delay};
}

// A command executed or queued: its parameters now, the state after it later.
static CdromCommandRecord *command_record_begin(char kind, u8 command, const u8 *params, int count) {
    const u64 seq = s_commands.seq;
    CdromCommandRecord *r = s_commands.append();
    if (!r) return nullptr;
    *r = CdromCommandRecord{};
    r->seq = seq;
    r->frame = (u32)s_frame_count;
    r->function = g_debug_current_func_addr;
    r->last_store_pc = g_debug_last_store_pc;
    r->kind = (u8)kind;
    r->command = command;
    r->param_count = (u8)clamp16_count(count);
    std::memcpy(r->params, params, r->param_count);
    return r;
}

static void command_record_end(CdromCommandRecord *r) {
    if (!r) return;
    r->i_stat = i_stat;
    r->status = s_cd.stat_reg;
    r->request = s_cd.request_reg;
    r->irq_enable = s_cd.irq_enable;
    r->irq_flag = s_cd.irq_flag;
    r->mode = s_cd.mode_reg;
    r->seek_minute = s_cd.seek_min;
    r->seek_second = s_cd.seek_sec;
    r->seek_sector = s_cd.seek_sect;
    r->read_minute = (u8)s_cd.read_min;
    r->read_second = (u8)s_cd.read_sec;
    r->read_sector = (u8)s_cd.read_sect;
    r->read_command = s_cd.read_cmd;
    r->reading = (u8)s_cd.reading;
    r->pending_command = s_cd.pending.cmd;
    r->second_response_armed = (u8)s_cd.pending.active;
    r->queued_command = s_cd.queued_cmd.cmd;
    r->queued = (u8)s_cd.queued_cmd.valid;
}

// The timing record a tag (sequence + 1) names, while the ring still holds it.
static CdromTimingRecord *timing_record(u64 tag) {
    if (!tag) return nullptr;
    const CdromTimingRecord *r = s_cd_timing.get(tag - 1);
    return r && r->seq == tag - 1 ? const_cast<CdromTimingRecord *>(r) : nullptr;
}

// The INT1 of the sector waiting for it was just set.
static void timing_note_armed() {
    if (CdromTimingRecord *r = timing_record(s_cd.timing_arm_tag)) {
        r->armed_cycle = psx_get_cycle_count();
        r->flags |= CDROM_TIMING_ARMED;
    }
    s_cd.timing_expose_tag = s_cd.timing_arm_tag;
    s_cd.timing_arm_tag = 0;
}

static u64 host_ms() {
    using namespace std::chrono;
    return (u64)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The disc speed rule: shortens a delay once the game has started; never below
// 500 cycles. Sector pacing uses sector_delay instead.
static i32 speed_rule(i32 base) {
    i32 d = g_disc_speed_divisor == 0
                ? FRAME_CYCLES / (g_instant_max_per_frame > 0 ? g_instant_max_per_frame : 1)
                : base / (g_disc_speed_divisor > 0 ? g_disc_speed_divisor : 1);
    return d < SPEED_FLOOR ? SPEED_FLOOR : d;
}

// Sector pacing follows the speed rule unless XA audio streams or the mode asks
// for XA audio or filtering.
static bool pacing_sped_up() {
    return !cdrom_xa_stream_active() && !(s_cd.mode_reg & (MODE_XA_ADPCM | MODE_XA_FILTER));
}

// A sector delay (first sector or period) under the speed-ups: an active warm
// route's pacing whatever the divisor, else the speed rule; unchanged while XA
// audio streams or the mode asks for XA audio or filtering.
static i32 sector_delay(i32 base) {
    if (!pacing_sped_up()) return base;
    return cdrom_warm_route_active() ? cdrom_warm_route_period() : speed_rule(base);
}

// Whether the read stream holds its countdown until the guest catches up: only
// while a warm route paces it, when a data-ready interrupt is held or an
// interrupt is up with no CD-ROM DMA transfer draining the FIFO. The native
// drive never waits: sectors that are not taken are overwritten.
static bool stream_waits() {
    return cdrom_warm_route_active() &&
           (s_cd.pending_dataready || (s_cd.irq_flag != 0 && !dma_cdrom_transfer_active()));
}

// ---- interrupts ------------------------------------------------------------------

PSX_HOT static void present_cdrom_irq() {
    if (!(s_cd.irq_flag & s_cd.irq_enable & 7) || s_cd.cdrom_intc_request_latched) return;
    psx_irq_raise(PSX_IRQ_CDROM, s_cd.irq_flag);
    s_cd.cdrom_intc_request_latched = 1;
    s_cd.cdrom_intc_latched_generation = s_cd.cdrom_irq_generation;
    event_ring_record(EVR_ISTAT_RAISE, PSX_IRQ_CDROM);
    trace('F', 0, s_cd.irq_flag);
    if (s_cd.irq_flag == INT1_DATA_READY) {
        if (CdromTimingRecord *r = timing_record(s_cd.timing_expose_tag)) {
            r->exposed_cycle = psx_get_cycle_count();
            r->flags |= CDROM_TIMING_EXPOSED;
        }
        s_cd.timing_expose_tag = 0;
    }
}

static void fire_cdrom_irq() {
    if (s_cd.irq_flag == 0) return;
    if (!(s_cd.irq_flag & s_cd.irq_enable & 7)) {
        trace('f', 0, s_cd.irq_flag);
        return;
    }
    if (s_cd.cdrom_irq_present_delay > 0 || s_cd.cdrom_intc_request_latched) return;
    present_cdrom_irq();
}

// Sets an interrupt; the caller places the response bytes.
static void set_irq(u8 type) {
    s_cd.cdrom_irq_generation++;
    s_cd.irq_flag = type;
    s_cd.cdrom_intc_request_latched = 0;
    s_cd.cdrom_irq_present_delay = PRESENT_DELAY;
    if (type != INT1_DATA_READY) s_cd.timing_expose_tag = 0;
    trace('I', 0, type);
    event_ring_record_aux(EVR_DEQ, EVD_IRQ_SET, type);
    fire_cdrom_irq();
}

static void response_clear() { s_cd.response_count = s_cd.response_read = 0; }

// Fills the response FIFO with the bytes and sets the interrupt.
static void respond(u8 type, std::initializer_list<u8> bytes) {
    response_clear();
    for (u8 b : bytes)
        if (s_cd.response_count < FIFO_BYTES) s_cd.response_fifo[s_cd.response_count++] = b;
    set_irq(type);
}

// ---- shared steps ----------------------------------------------------------------

static void stop_data_read() {
    s_cd.reading = 0;
    s_cd.read_cmd = 0;
    s_cd.read_delay = 0;
    s_cd.read_due_cycle = 0;
    s_cd.pending_dataready = 0;
    s_cd.pending_dataready_stat = 0;
    s_cd.timing_arm_tag = 0;
}

static void arm_second_response(u8 cmd, i32 delay, int probe) {
    s_cd.pending = {cmd, 1, delay, 1};
    if (probe >= 0) {
        s_cd.stats.probes[probe].count++;
        s_cd.stats.probes[probe].cycles += (u64)delay;
    }
}

// ---- the disc, for the audio paths -----------------------------------------------

static u8 host_mode() { return s_cd.mode_reg; }
static u8 host_irq_flag() { return s_cd.irq_flag; }
static void host_data_end() { respond(INT4_DATA_END, {s_cd.stat_reg}); }
static void host_playback_stopped() { s_cd.stat_reg &= (u8)~STAT_PLAYING; }
static void host_trace(char kind, u32 value, u32 extra) { trace(kind, 0, value, (u8)extra); }
static int host_read_raw(u32 lba, u8 *buffer, int size) {
    return iso_read_raw_sector(s_cd.iso_handle, lba, buffer, size);
}
static u32 host_sector_count() { return iso_sector_count(s_cd.iso_handle); }
static int host_track_count() { return iso_track_count(s_cd.iso_handle); }
static u32 host_track_pregap(int track) { return iso_track_pregap_lba(s_cd.iso_handle, track); }
static int host_track_is_audio(int track) { return iso_track_is_audio(s_cd.iso_handle, track); }

static const CdromAudioHost k_audio_host = {
    host_mode,     host_irq_flag,       host_data_end,      host_playback_stopped, host_trace,
    host_read_raw, host_sector_count,   host_track_count,   host_track_pregap,     host_track_is_audio,
};

// ---- start-up --------------------------------------------------------------------

// GetID's licence string from the disc's region; a disc whose region is unknown
// answers as a North American disc, the region of the console the runtime's
// BIOS is checked against.
static void set_region_from_disc(const char *path) {
    const TolvaneV4::DiscIdentity id = TolvaneV4::identify_disc(path, "", 0, false, false);
    char letter = 'A';
    if (id.region == "PAL") letter = 'E';
    else if (id.region == "NTSC-J") letter = 'I';
    const u8 scex[4] = {'S', 'C', 'E', (u8)letter};
    std::memcpy(s_cd.region, scex, 4);
}

// The controller at power-on, keeping the disc, region, volume staging and
// statistics; CD audio stopped.
static void power_on_keeping_disc() {
    IsoHandle *handle = s_cd.iso_handle;
    u8 region[4], vol[4];
    std::memcpy(region, s_cd.region, 4);
    std::memcpy(vol, s_cd.cd_pending_vol, 4);
    const CdromStats stats = s_cd.stats;
    s_cd = cdrom_power_on_state();
    s_cd.iso_handle = handle;
    std::memcpy(s_cd.region, region, 4);
    std::memcpy(s_cd.cd_pending_vol, vol, 4);
    s_cd.stats = stats;

    cdrom_audio_set_host(&k_audio_host);
    cdrom_audio_init();
    spu_cd_audio_reset();
}

static void status_from_disc() {
    s_cd.stat_reg = has_disc() ? STAT_MOTOR : STAT_SHELL_OPEN;
    trace('N', 0, (u32)has_disc());
}

void cdrom_init(const char *path) {
    power_on_keeping_disc();
    cdrom_warm_route_reset();

    if (path) {
        if (s_cd.iso_handle) iso_close(s_cd.iso_handle);
        s_cd.iso_handle = iso_open(path);
        const char *messages = iso_last_open_messages();
        if (s_cd.iso_handle) {
            set_region_from_disc(path);
            if (*messages) std::fprintf(stderr, "tolvane: cdrom: %s\n", messages);
        } else {
            std::fprintf(stderr, "tolvane: cdrom: cannot open disc image \"%s\": %s; the drive reports an open shell\n",
                         path, *messages ? messages : "no reason given");
        }
    }
    status_from_disc();
}

void cdrom_reset() {
    power_on_keeping_disc();
    cdrom_warm_route_restart();
    g_disc_speed_divisor = 1;  // the game's speed comes in force at its start again
    status_from_disc();
}

// ---- registers -------------------------------------------------------------------

static int data_fifo_has_byte() {
    return (s_cd.request_reg & REQUEST_DATA) && s_cd.sector_available && s_cd.sector_read_pos < s_cd.sector_size;
}

u8 cdrom_read(u32 addr) {
    u8 v = 0;
    switch (addr) {
    case 0x1F801800:
        v = (u8)(s_cd.index_reg & 3);
        if (s_cd.param_count == 0) v |= 0x08;
        if (s_cd.param_count < FIFO_BYTES) v |= 0x10;
        if (s_cd.response_read < s_cd.response_count) v |= 0x20;
        if (data_fifo_has_byte()) v |= 0x40;
        if (s_cd.queued_cmd.valid) v |= 0x80;
        break;
    case 0x1F801801:
        if (s_cd.response_read < s_cd.response_count) v = s_cd.response_fifo[s_cd.response_read++];
        break;
    case 0x1F801802:
        if (data_fifo_has_byte()) {
            v = s_cd.sector_buffer[s_cd.sector_read_pos++];
            if (s_cd.sector_read_pos >= s_cd.sector_size) s_cd.sector_available = 0;
        }
        break;
    case 0x1F801803: v = (s_cd.index_reg & 1) ? (u8)(s_cd.irq_flag | 0xE0) : s_cd.irq_enable; break;
    default: break;
    }
    trace('R', addr, v);
    return v;
}

static void run_queued_command() {
    CdromQueuedCommand q = s_cd.queued_cmd;
    s_cd.queued_cmd = CdromQueuedCommand{};
    const int n = clamp16_count(q.count);
    std::memcpy(s_cd.param_fifo, q.params, (size_t)n);
    s_cd.param_count = n;
    exec_command(q.cmd);
}

// Cycles from a command's write to its first response on line 2.
static i32 first_response_time(u8 cmd) {
    if (cmd == CMD_INIT || cmd == CMD_READTOC) return T1_INIT;
    if (!(s_cd.stat_reg & STAT_MOTOR)) return T1_MOTOR_OFF;
    switch (cmd) {
    case CMD_GETSTAT: return T1_GETSTAT;
    case CMD_SETLOC: return T1_SETLOC;
    case CMD_SETMODE: return T1_SETMODE;
    case CMD_MUTE: return T1_MUTE;
    case CMD_DEMUTE: return T1_DEMUTE;
    case CMD_PAUSE: return T1_PAUSE;
    default: return T1_COMMAND;
    }
}

// The command byte: the command and its parameters wait (status bit 7) until
// the drive takes them; a newer command replaces one still waiting. One written
// while an interrupt is up is recorded as queued.
static void command_write(u8 cmd) {
    CdromQueuedCommand &q = s_cd.queued_cmd;
    q.cmd = cmd;
    q.count = clamp16_count(s_cd.param_count);
    std::memcpy(q.params, s_cd.param_fifo, (size_t)q.count);
    q.valid = 1;
    q.delay = first_response_time(cmd) - PRESENT_DELAY;
    s_cd.param_count = 0;
    if (s_cd.irq_flag == 0) return;
    trace('Q', 0, cmd);
    command_record_end(command_record_begin('Q', cmd, q.params, q.count));
}

static bool queued_command_due() { return s_cd.queued_cmd.valid && s_cd.queued_cmd.delay <= 0 && s_cd.irq_flag == 0; }

static void acknowledge(u8 value) {
    const u8 old = s_cd.irq_flag;
    s_cd.irq_flag = (u8)(old & ~(value & 0x1F));
    const bool was_up = (old & 0x1F) != 0, still_up = (s_cd.irq_flag & 0x1F) != 0;
    if (was_up && still_up) {
        if (value & 0x40) s_cd.param_count = 0;
        return;
    }
    if (was_up) s_cd.cdrom_intc_request_latched = 0;
    if (value & 0x40) s_cd.param_count = 0;
    if (s_cd.pending_dataready && s_cd.irq_flag == 0) {
        s_cd.pending_dataready = 0;
        respond(INT1_DATA_READY, {s_cd.pending_dataready_stat});
        timing_note_armed();
        s_cd.stats.s_dataready_fires++;
    }
    if (queued_command_due()) run_queued_command();
}

void cdrom_write(u32 addr, u32 value) {
    const u8 v = (u8)value;
    const u8 index = s_cd.index_reg;
    trace('W', addr, v);
    switch (addr) {
    case 0x1F801800: s_cd.index_reg = v & 3; break;
    case 0x1F801801:
        if (index == 0) command_write(v);
        else if (index == 3) s_cd.cd_pending_vol[3] = v;
        break;
    case 0x1F801802:
        if (index == 0) {
            if (s_cd.param_count < FIFO_BYTES) s_cd.param_fifo[s_cd.param_count++] = v;
        } else if (index == 1) {
            s_cd.irq_enable = v & 0x1F;
        } else if (index == 2) {
            s_cd.cd_pending_vol[0] = v;
        } else {
            s_cd.cd_pending_vol[2] = v;
        }
        break;
    case 0x1F801803:
        if (index == 0) {
            s_cd.request_reg = v;
            if (!(v & REQUEST_DATA)) s_cd.sector_read_pos = 0;
        } else if (index == 1) {
            acknowledge(v);
        } else if (index == 2) {
            s_cd.cd_pending_vol[1] = v;
        } else if (v & 0x20) {
            cdrom_audio_apply_volume(s_cd.cd_pending_vol);
        }
        break;
    default: break;
    }
}

u32 cdrom_port_read(u32 addr, int width) {
    u32 v = 0;
    for (int i = 0; i < width; ++i) v |= (u32)cdrom_read(addr) << (8 * i);
    return v;
}

void cdrom_port_write(u32 addr, u32 value, int width) {
    if (width == 2) io_open_bus_write();
    else cdrom_write(addr, width == 1 ? value & 0xFF : value);
}

// ---- read stream -----------------------------------------------------------------

static void burst_note_sector() {
    const u32 frame = (u32)s_frame_count;
    const u64 now = host_ms();
    CdromBurst *b = s_cd.stats.burst_count ? &s_cd.stats.bursts[(s_cd.stats.burst_count - 1) % BURSTS] : nullptr;
    if (!b || (u64)b->last_frame + LOAD_LINGER_FRAMES < frame) {
        b = &s_cd.stats.bursts[s_cd.stats.burst_count % BURSTS];
        *b = CdromBurst{frame, frame, now, now, 0, 0, 0, 0};
        s_cd.stats.burst_count++;
    }
    b->sectors++;
    b->last_frame = frame;
    b->last_tick = now;
    const int route = cdrom_warm_route_active();
    b->rate = route ? cdrom_warm_route_rate() : (u32)g_instant_max_per_frame;
    b->divisor = route ? 0 : (u32)g_disc_speed_divisor;
}

// Takes the sector at lba from the image into the scratch buffers: the raw
// sector (zeros without one), the 2,048 user bytes (zeros when unreadable) and
// its header (mode byte, XA file, channel, submode, coding; zeros unless the
// raw sector gives them). Returns 1 when the raw read succeeded.
static int image_sector(i32 lba, u8 header[5]) {
    u8 *raw = s_cd.raw_scratch;
    u8 *user = s_cd.user_scratch;
    std::memset(header, 0, 5);
    if (has_disc() && lba >= 0 && iso_read_raw_sector(s_cd.iso_handle, (u32)lba, raw, RAW_SECTOR_BYTES)) {
        // Mode 1 user data follows the 4-byte header; Mode 2's follows the subheader too.
        std::memcpy(user, raw + (raw[15] == 1 ? 16 : 24), USER_BYTES);
        header[0] = raw[15];
        if (header[0] == 2) std::memcpy(header + 1, raw + 16, 4);
        return 1;
    }
    std::memset(raw, 0, RAW_SECTOR_BYTES);
    if (!(has_disc() && lba >= 0 && iso_read_sector(s_cd.iso_handle, (u32)lba, user)))
        std::memset(user, 0, USER_BYTES);
    return 0;
}

// The last-sector copy of a sector that did not become data: its user bytes.
static void keep_user_bytes(const u8 *user) {
    std::memcpy(s_cd.last_sector_buffer, user, USER_BYTES);
    std::memset(s_cd.last_sector_buffer + USER_BYTES, 0, SECTOR_FIFO_BYTES - USER_BYTES);
    s_cd.last_sector_size = USER_BYTES;
}

// The head read a sector's header: the last-sector fields follow it, and
// GetLocL answers with it.
static void note_sector_taken(i32 lba, int have_raw, const u8 header[5]) {
    s_cd.last_sector_lba = lba;
    s_cd.last_sector_frame = (u32)s_frame_count;
    s_cd.last_sector_mode = s_cd.mode_reg;
    s_cd.last_sector_have_raw = (u8)have_raw;
    s_cd.last_sector_raw_mode = header[0];
    s_cd.last_sector_xa_file = header[1];
    s_cd.last_sector_xa_channel = header[2];
    s_cd.last_sector_xa_submode = header[3];
    s_cd.last_sector_xa_coding = header[4];
    s_cd.head_known = 1;
    s_cd.loc_valid = 1;
}

// A seek ended at lba: the head holds there, having read the sector's header
// (audio sectors have none: GetLocL then has nothing to give).
static void seek_landed(i32 lba) {
    u8 header[5];
    const int have_raw = image_sector(lba, header);
    keep_user_bytes(s_cd.user_scratch);
    note_sector_taken(lba, have_raw, header);
    if (has_disc() && iso_track_is_audio(s_cd.iso_handle, iso_track_at_lba(s_cd.iso_handle, (u32)(lba > 0 ? lba : 0))))
        s_cd.loc_valid = 0;
}

// Reads the sector at an absolute position into the data FIFO: 1 when it became
// data there, 0 when the audio path took it or the XA filter skipped it.
static int read_sector_at(int min, int sec, int sect) {
    const i32 lba = msf_to_lba(min, sec, sect);
    u8 *raw = s_cd.raw_scratch;
    u8 *user = s_cd.user_scratch;
    u8 header[5];
    const int have_raw = image_sector(lba, header);

    const int to_audio = maybe_deliver_xa_audio(raw, lba, header);
    const bool xa_audio_sector = header[0] == 2 && (header[3] & 0x44) == 0x44;
    const bool data = !to_audio && !((s_cd.mode_reg & MODE_XA_FILTER) && xa_audio_sector);
    if (data) {
        u8 *fifo = s_cd.sector_buffer;
        if (!(s_cd.mode_reg & MODE_WHOLE_SECTOR)) {
            std::memcpy(fifo, user, USER_BYTES);
            s_cd.sector_size = USER_BYTES;
        } else if (have_raw) {
            std::memcpy(fifo, raw + 12, SECTOR_FIFO_BYTES);
            s_cd.sector_size = SECTOR_FIFO_BYTES;
        } else {
            const u8 head[12] = {bcd_encode(min), bcd_encode(sec), bcd_encode(sect), 2, 0, 0, 0, 0, 0, 0, 0, 0};
            std::memcpy(fifo, head, sizeof head);
            std::memcpy(fifo + sizeof head, user, USER_BYTES);
            s_cd.sector_size = (i32)sizeof head + USER_BYTES;
        }
        s_cd.sector_read_pos = 0;
        s_cd.sector_available = 1;
        std::memcpy(s_cd.last_sector_buffer, fifo, (size_t)s_cd.sector_size);
        std::memset(s_cd.last_sector_buffer + s_cd.sector_size, 0, (size_t)(SECTOR_FIFO_BYTES - s_cd.sector_size));
        s_cd.last_sector_size = s_cd.sector_size;
        burst_note_sector();
    } else {
        s_cd.sector_size = 0;
        s_cd.sector_read_pos = 0;
        s_cd.sector_available = 0;
        keep_user_bytes(user);
    }

    note_sector_taken(lba, have_raw, header);
    trace('S', 0, (u32)lba);
    if (!data)
        trace('s', 0, ((u32)header[1] << 24) | ((u32)header[2] << 16) | ((u32)header[3] << 8) | header[4]);
    const u64 seq = s_sectors.seq;
    if (CdromSectorRecord *r = s_sectors.append()) {
        r->seq = seq;
        r->lba = lba;
        r->fifo_bytes = data ? s_cd.sector_size : USER_BYTES;
        r->frame = s_cd.last_sector_frame;
        r->mode = s_cd.mode_reg;
        r->raw_ok = (u8)have_raw;
        r->sector_mode = header[0];
        r->xa_file = header[1];
        r->xa_channel = header[2];
        r->xa_submode = header[3];
        r->xa_coding = header[4];
        r->delivered = data ? 1 : 0;
        r->to_audio = to_audio ? 1 : 0;
        r->skipped = !data && !to_audio ? 1 : 0;
        r->preview_bytes = sizeof r->preview;
        std::memcpy(r->preview, data ? s_cd.sector_buffer : user, sizeof r->preview);
    }
    return data ? 1 : 0;
}

static void start_read_stream(u8 command) {
    s_cd.request_reg &= (u8)~REQUEST_DATA;
    cdrom_audio_stop();
    s_cd.sector_size = s_cd.sector_read_pos = s_cd.sector_available = 0;
    s_cd.stat_reg &= (u8)~STAT_PLAYING;
    s_cd.pending_dataready = 0;
    s_cd.pending_dataready_stat = 0;
    if (s_cd.mode_reg & MODE_XA_ADPCM) {
        cdrom_audio_xa_reset();
        spu_cd_audio_reset();
    }
    s_cd.read_min = s_cd.seek_min;
    s_cd.read_sec = s_cd.seek_sec;
    s_cd.read_sect = s_cd.seek_sect;

    // The drive seeks first: only the seeking bit shows, and no header is known,
    // until the first sector comes.
    const i32 delay = sector_delay((s_cd.mode_reg & MODE_DOUBLE_SPEED) ? FIRST_SECTOR_2X : FIRST_SECTOR_1X);
    s_cd.stats.probes[PROBE_READ_START].count++;
    s_cd.stats.probes[PROBE_READ_START].cycles += (u64)delay;
    s_cd.stats.stream_starts++;
    s_cd.read_delay = delay;
    s_cd.read_due_cycle = psx_cycle_count + (u64)delay;
    s_cd.stat_reg = (u8)((s_cd.stat_reg & ~(STAT_READING | STAT_PLAYING)) | STAT_SEEKING);
    s_cd.loc_valid = 0;
    s_cd.reading = 1;
    s_cd.read_cmd = command;
    event_ring_record_aux(EVR_ENQ, EVD_READ_START, (u32)delay);
}

static void advance_read_position() {
    if (++s_cd.read_sect >= 75) {
        s_cd.read_sect = 0;
        if (++s_cd.read_sec >= 60) {
            s_cd.read_sec = 0;
            s_cd.read_min++;
        }
    }
}

// Whether a read stream is still seeking to its first sector (a SeekL during a
// read sets the seeking bit beside the reading one).
static bool read_seeking() {
    return s_cd.reading && (s_cd.stat_reg & (STAT_SEEKING | STAT_READING)) == STAT_SEEKING;
}

// One sector fell due: deliver it as the interrupt state allows.
static void sector_due() {
    if (read_seeking()) s_cd.stat_reg = (u8)((s_cd.stat_reg & ~STAT_SEEKING) | STAT_READING);
    if (cdrom_warm_route_active()) cdrom_warm_route_note_sector();
    const u64 timing_seq = s_cd_timing.seq;
    CdromTimingRecord *timing = s_cd_timing.append();
    if (timing) {
        *timing = CdromTimingRecord{};
        timing->seq = timing_seq;
        timing->scheduled_cycle = s_cd.read_due_cycle;
        timing->handled_cycle = psx_get_cycle_count();
        timing->frame = (u32)s_frame_count;
    }
    const u64 timing_tag = timing ? timing_seq + 1 : 0;
    u8 flags = 0;
    if (s_cd.irq_flag == 0) {
        if (s_cd.sector_available && s_cd.sector_read_pos < s_cd.sector_size) trace('O', 0, (u32)s_cd.sector_read_pos);
        const int data = read_sector_at(s_cd.read_min, s_cd.read_sec, s_cd.read_sect);
        advance_read_position();
        if (data) {
            flags = CDROM_TIMING_DATA;
            respond(INT1_DATA_READY, {s_cd.stat_reg});
            s_cd.timing_arm_tag = timing_tag;
            timing_note_armed();
            s_cd.stats.s_dataready_fires++;
        }
    } else if (!dma_cdrom_transfer_active()) {
        const int data = read_sector_at(s_cd.read_min, s_cd.read_sec, s_cd.read_sect);
        advance_read_position();
        if (data) {
            flags = CDROM_TIMING_DATA | CDROM_TIMING_HELD;
            if (s_cd.pending_dataready) {
                s_cd.stats.s_int1_lost++;
                trace('P', 0, (u32)s_cd.last_sector_lba);
                if (CdromTimingRecord *lost = timing_record(s_cd.timing_arm_tag)) lost->flags |= CDROM_TIMING_LOST;
            }
            s_cd.pending_dataready_stat = s_cd.stat_reg;
            s_cd.pending_dataready = 1;
            s_cd.timing_arm_tag = timing_tag;
            s_cd.stats.s_int1_pended++;
        }
    } else {
        // The running transfer keeps draining the refilled FIFO.
        flags = CDROM_TIMING_DMA_REFILL;
        if (read_sector_at(s_cd.read_min, s_cd.read_sec, s_cd.read_sect)) flags |= CDROM_TIMING_DATA;
        advance_read_position();
    }
    if (timing) {
        timing->lba = s_cd.last_sector_lba;
        timing->flags |= flags;
    }

    const i32 period = sector_delay((s_cd.mode_reg & MODE_DOUBLE_SPEED) ? SECTOR_PERIOD_2X : SECTOR_PERIOD_1X);
    s_cd.read_delay += period;
    if (s_cd.read_delay <= 0) s_cd.read_delay = period;
    s_cd.read_due_cycle = psx_cycle_count + (u64)s_cd.read_delay;
}

static void step_read_stream(u32 cycles) {
    if (!s_cd.reading) return;
    if (stream_waits()) {
        cdrom_warm_route_note_wait(cycles);
        return;
    }
    const i64 left = (i64)s_cd.read_delay - (i64)cycles;
    s_cd.read_delay = left < -(i64)D_READTOC ? -D_READTOC : (i32)left;
    if (s_cd.read_delay > 0) return;
    sector_due();
}

// ---- commands --------------------------------------------------------------------

static void deliver_second_response() {
    s_cd.pending.active = 0;
    response_clear();
    switch (s_cd.pending.cmd) {
    case CMD_MOTORON: s_cd.stat_reg |= STAT_MOTOR; break;
    case CMD_STOP: s_cd.stat_reg &= 0x1D; break;
    case CMD_PAUSE: s_cd.stat_reg &= 0xDF; break;
    case CMD_SEEKL:
    case CMD_SEEKP: {
        s_cd.setloc_seek_far = 0;
        s_cd.stat_reg &= 0xBF;
        const i32 target = msf_to_lba(s_cd.seek_min, s_cd.seek_sec, s_cd.seek_sect);
        if (!has_disc() || target >= (i32)iso_sector_count(s_cd.iso_handle)) {
            // Nothing to land on past the lead-out: the seek fails.
            respond(INT5_ERROR, {(u8)(s_cd.stat_reg | STAT_SEEK_ERROR), SEEK_FAILED});
            return;
        }
        seek_landed(target);
        break;
    }
    case CMD_GETID:
        if (!has_disc()) {
            respond(INT5_ERROR, {(u8)(s_cd.stat_reg | STAT_ID_ERROR), 0x80});
            return;
        }
        respond(INT2_COMPLETE, {s_cd.stat_reg, 0x00, 0x20, 0x00, s_cd.region[0], s_cd.region[1], s_cd.region[2],
                                s_cd.region[3]});
        return;
    default: break;
    }
    respond(INT2_COMPLETE, {s_cd.stat_reg});
}

static void cmd_setloc(int n) {
    if (n >= 3) {
        const i32 previous =
            s_cd.head_known ? s_cd.last_sector_lba : msf_to_lba(s_cd.seek_min, s_cd.seek_sec, s_cd.seek_sect);
        s_cd.seek_min = bcd_decode(s_cd.param_fifo[0]);
        s_cd.seek_sec = bcd_decode(s_cd.param_fifo[1]);
        s_cd.seek_sect = bcd_decode(s_cd.param_fifo[2]);
        s_cd.s_setloc_lba = msf_to_lba(s_cd.seek_min, s_cd.seek_sec, s_cd.seek_sect);
        const i32 distance = previous > s_cd.s_setloc_lba ? previous - s_cd.s_setloc_lba : s_cd.s_setloc_lba - previous;
        s_cd.setloc_seek_far = distance > SEEK_NEAR_SECTORS ? 1 : 0;
        cdrom_warm_route_setloc(s_cd.s_setloc_lba);
    }
    respond(INT3_ACKNOWLEDGE, {s_cd.stat_reg});
}

static void cmd_play(int n) {
    if (!has_disc()) {
        respond(INT5_ERROR, {(u8)(s_cd.stat_reg | STAT_ERROR)});
        return;
    }
    IsoHandle *h = s_cd.iso_handle;
    const int count = iso_track_count(h);
    const int t = n >= 1 ? bcd_decode(s_cd.param_fifo[0]) : 0;
    int track = 0;
    i32 start = 0;
    if (t != 0) {
        if (t > count || !iso_track_is_audio(h, t)) {
            respond(INT5_ERROR, {(u8)(s_cd.stat_reg | STAT_ERROR), 0x10});
            return;
        }
        track = t;
        start = (i32)iso_track_start_lba(h, t);
    } else {
        start = s_cd.s_setloc_lba != -1 ? s_cd.s_setloc_lba : msf_to_lba(s_cd.seek_min, s_cd.seek_sec, s_cd.seek_sect);
        track = iso_track_at_lba(h, (u32)(start > 0 ? start : 0));
        if (track == 0 || !iso_track_is_audio(h, track)) {
            stop_data_read();
            track = 0;
        }
    }
    if (track != 0) {
        stop_data_read();
        spu_cd_audio_reset();
        cdrom_audio_play(track, start);
        s_cd.loc_valid = 0;  // audio sectors carry no header
    }
    cdrom_audio_clear_data_end();
    s_cd.stat_reg = (u8)((s_cd.stat_reg & 0x1D) | STAT_PLAYING | STAT_MOTOR);
    respond(INT3_ACKNOWLEDGE, {s_cd.stat_reg});
}

static i32 pause_delay() {
    if (!s_cd.reading && !(s_cd.stat_reg & (STAT_READING | STAT_PLAYING))) return D_PAUSE_IDLE;
    return (s_cd.mode_reg & MODE_DOUBLE_SPEED) ? D_PAUSE_2X : D_PAUSE_1X;
}

// Stop's second response: when the spindle has run down (the speed rule applies).
static i32 stop_delay() {
    if (!(s_cd.stat_reg & STAT_MOTOR)) return speed_rule(D_STOP_IDLE);
    return speed_rule((s_cd.mode_reg & MODE_DOUBLE_SPEED) ? D_STOP_2X : D_STOP_1X);
}

// Absolute position in sectors (LBA + 150) as three BCD bytes; negative is 0.
static void put_msf(u8 *out, i32 absolute) {
    if (absolute < 0) absolute = 0;
    out[0] = bcd_encode(absolute / 4500);
    out[1] = bcd_encode((absolute % 4500) / 75);
    out[2] = bcd_encode(absolute % 75);
}

// The header and subheader of the sector the head read last; an error while
// none is known (nothing read since power-on, a seek under way, CD audio).
static void cmd_getlocl() {
    if (!s_cd.loc_valid) {
        respond(INT5_ERROR, {(u8)(s_cd.stat_reg | STAT_ERROR), NOT_READY});
        return;
    }
    u8 msf[3];
    put_msf(msf, s_cd.last_sector_lba + 150);
    const u8 mode_byte = s_cd.last_sector_raw_mode ? s_cd.last_sector_raw_mode : 2;
    respond(INT3_ACKNOWLEDGE, {msf[0], msf[1], msf[2], mode_byte, s_cd.last_sector_xa_file,
                               s_cd.last_sector_xa_channel, s_cd.last_sector_xa_submode, s_cd.last_sector_xa_coding});
}

// Subchannel Q at a position: track and index, the time within the track and
// the absolute time, all BCD. In a pregap (index 00, before track 1 or before
// an audio track's INDEX 01) the time within the track counts down to zero at
// the pregap's last sector; past the disc's end is the lead-out (track AA).
static void subq_at(i32 lba, u8 out[8]) {
    u8 track = 0x01, index = 0x01;
    i32 relative = lba;
    if (has_disc()) {
        IsoHandle *h = s_cd.iso_handle;
        const i32 end = (i32)iso_sector_count(h);
        if (lba >= end) {
            track = 0xAA;
            relative = lba - end;
        } else {
            const int t = iso_track_at_lba(h, (u32)(lba > 0 ? lba : 0));
            const i32 start = t > 0 ? (i32)iso_track_start_lba(h, t) : 0;
            track = bcd_encode(t > 0 ? t : 1);
            if (lba < start) {
                index = 0x00;
                relative = start - 1 - lba;
            } else {
                relative = lba - start;
            }
        }
    }
    out[0] = track;
    out[1] = index;
    put_msf(out + 2, relative);
    put_msf(out + 5, lba + 150);
}

// Where the head is: the CD audio or the read position while either runs,
// else a little before the sector it holds at, else the seek target.
static void cmd_getlocp() {
    CdromAudioState audio;
    cdrom_audio_get_state(&audio);
    i32 lba;
    if (audio.cdda_playing) lba = audio.cdda_lba;
    else if (s_cd.reading) lba = msf_to_lba(s_cd.read_min, s_cd.read_sec, s_cd.read_sect);
    else if (s_cd.head_known) lba = s_cd.last_sector_lba - HOLD_BEHIND;
    else lba = msf_to_lba(s_cd.seek_min, s_cd.seek_sec, s_cd.seek_sect);
    u8 q[8];
    subq_at(lba, q);
    respond(INT3_ACKNOWLEDGE, {q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]});
}

static void cmd_gettd(int n) {
    if (!has_disc()) {
        respond(INT5_ERROR, {(u8)(s_cd.stat_reg | STAT_ERROR), 0x80});
        return;
    }
    const u8 raw = n >= 1 ? s_cd.param_fifo[0] : 0;
    const int t = bcd_decode(raw);
    const u32 address = (n < 1 || raw == 0xAA || t == 0) ? iso_sector_count(s_cd.iso_handle)
                                                         : iso_track_start_lba(s_cd.iso_handle, t);
    u8 msf[3];
    put_msf(msf, (i32)(address > 0x7FFFFF ? 0x7FFFFF : address) + 150);
    respond(INT3_ACKNOWLEDGE, {s_cd.stat_reg, msf[0], msf[1]});
}

static void exec_command(u8 command) {
    trace('C', 0, command);
    event_ring_record_aux(EVR_ENQ, EVD_COMMAND, command);
    const int n = clamp16_count(s_cd.param_count);
    CdromCommandRecord *record = command_record_begin('C', command, s_cd.param_fifo, n);
    response_clear();
    u8 &stat = s_cd.stat_reg;

    switch (command) {
    case CMD_GETSTAT:
        stat |= has_disc() ? STAT_MOTOR : STAT_SHELL_OPEN;
        respond(INT3_ACKNOWLEDGE, {stat});
        break;
    case CMD_SETLOC: cmd_setloc(n); break;
    case CMD_PLAY: cmd_play(n); break;
    case CMD_READN:
    case CMD_READS:
        if (!has_disc()) {
            respond(INT5_ERROR, {(u8)(stat | STAT_ERROR)});
            break;
        }
        start_read_stream(command);
        respond(INT3_ACKNOWLEDGE, {stat});
        break;
    case CMD_MOTORON:
        if (stat & STAT_MOTOR) {
            respond(INT5_ERROR, {(u8)(stat | STAT_ERROR), 0x20});
            break;
        }
        respond(INT3_ACKNOWLEDGE, {stat});
        arm_second_response(command, cdrom_xa_stream_active() ? D_MOTOR : speed_rule(D_MOTOR), PROBE_MOTOR);
        break;
    case CMD_STOP: {
        const i32 delay = stop_delay();
        stop_data_read();
        cdrom_audio_stop();
        cdrom_audio_xa_reset();
        spu_cd_audio_reset();
        stat &= 0x1F;
        respond(INT3_ACKNOWLEDGE, {stat});
        arm_second_response(command, delay, PROBE_STOP);
        break;
    }
    case CMD_PAUSE: {
        const i32 delay = pause_delay();
        stop_data_read();
        cdrom_audio_stop();
        cdrom_audio_xa_reset();
        spu_cd_audio_reset();
        stat &= 0x1F;  // a seek the pause ends (its second response is replaced) clears too
        respond(INT3_ACKNOWLEDGE, {stat});
        arm_second_response(command, delay, PROBE_PAUSE);
        break;
    }
    case CMD_INIT:
        stop_data_read();
        cdrom_audio_stop();
        spu_cd_audio_reset();
        cdrom_audio_xa_reset();
        s_cd.mode_reg = MODE_WHOLE_SECTOR;  // the drive's mode after Init: 0x20
        stat = has_disc() ? STAT_MOTOR : STAT_SHELL_OPEN;
        respond(INT3_ACKNOWLEDGE, {stat});
        arm_second_response(command, D_INIT, -1);
        break;
    case CMD_MUTE:
    case CMD_DEMUTE:
        cdrom_audio_set_muted(command == CMD_MUTE);
        respond(INT3_ACKNOWLEDGE, {stat});
        break;
    case CMD_SETFILTER:
        if (n >= 2) {
            cdrom_audio_set_filter(s_cd.param_fifo[0], s_cd.param_fifo[1]);
            cdrom_audio_xa_reset();
        }
        respond(INT3_ACKNOWLEDGE, {stat});
        break;
    case CMD_SETMODE:
        if (n >= 1) {
            s_cd.mode_reg = s_cd.param_fifo[0];
            if (!(s_cd.mode_reg & MODE_XA_ADPCM)) {
                cdrom_audio_xa_reset();
                spu_cd_audio_reset();
            }
        }
        respond(INT3_ACKNOWLEDGE, {stat});
        break;
    case CMD_GETPARAM: {
        CdromAudioState audio;
        cdrom_audio_get_state(&audio);
        respond(INT3_ACKNOWLEDGE, {stat, s_cd.mode_reg, 0x00, audio.filter_file, audio.filter_channel});
        break;
    }
    case CMD_GETLOCL: cmd_getlocl(); break;
    case CMD_GETLOCP: cmd_getlocp(); break;
    case CMD_GETTN: {
        const int count = has_disc() ? iso_track_count(s_cd.iso_handle) : 1;
        respond(INT3_ACKNOWLEDGE, {stat, 0x01, bcd_encode(count > 1 ? (count > 99 ? 99 : count) : 1)});
        break;
    }
    case CMD_GETTD: cmd_gettd(n); break;
    case CMD_SEEKL:
    case CMD_SEEKP:
        if (!has_disc()) {
            respond(INT5_ERROR, {(u8)(stat | STAT_ERROR | STAT_SEEK_ERROR)});
            break;
        }
        cdrom_audio_xa_reset();
        spu_cd_audio_reset();
        cdrom_audio_stop();
        stat = (u8)((stat & 0x7F) | STAT_SEEKING);
        s_cd.loc_valid = 0;
        respond(INT3_ACKNOWLEDGE, {stat});
        arm_second_response(command, speed_rule(s_cd.setloc_seek_far ? D_SEEK_FAR : D_SEEK_NEAR), PROBE_SEEK);
        break;
    case CMD_TEST:
        if (n >= 1 && s_cd.param_fifo[0] == 0x20) respond(INT3_ACKNOWLEDGE, {0x94, 0x09, 0x19, 0xC0});
        else respond(INT3_ACKNOWLEDGE, {stat});
        break;
    case CMD_GETID:
        respond(INT3_ACKNOWLEDGE, {stat});
        arm_second_response(command, D_GETID, -1);
        break;
    case CMD_READTOC:
        respond(INT3_ACKNOWLEDGE, {stat});
        arm_second_response(command, D_READTOC, -1);
        break;
    default: respond(INT5_ERROR, {(u8)(stat | STAT_ERROR)}); break;
    }

    s_cd.param_count = 0;
    fire_cdrom_irq();
    command_record_end(record);
}

// ---- time ------------------------------------------------------------------------

PSX_HOT void cdrom_advance(u32 n) {
    if (s_cd.cdrom_irq_present_delay > 0)
        s_cd.cdrom_irq_present_delay = n >= (u32)s_cd.cdrom_irq_present_delay ? 0 : s_cd.cdrom_irq_present_delay - (i32)n;
    if (s_cd.cdrom_irq_present_delay <= 0) present_cdrom_irq();

    if (s_cd.pending.active && n && s_cd.irq_flag == 0) {
        const i64 left = (i64)s_cd.pending.delay - (i64)n;
        s_cd.pending.delay = left < 0 ? 0 : (i32)left;
        if (s_cd.pending.delay <= 0) deliver_second_response();
    }

    step_read_stream(n);
    process_cdda_stream(n > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)n);

    // A command falls due at the end of the step: what it starts counts from
    // there, and an interrupt set during the step comes first.
    CdromQueuedCommand &q = s_cd.queued_cmd;
    if (q.valid && q.delay > 0) q.delay = n >= (u32)q.delay ? 0 : q.delay - (i32)n;
    if (queued_command_due()) run_queued_command();

    if (s_cd.cdrom_irq_present_delay <= 0) present_cdrom_irq();
}

void cdrom_tick() { cdrom_advance(33868); }

u32 cdrom_cycles_to_irq(u32 i_mask) {
    if (!(i_mask & (1u << PSX_IRQ_CDROM))) return 0xFFFFFFFFu;
    u32 next = 0xFFFFFFFFu;
    // An interrupt already raised is no event: the line stays up until the
    // guest acknowledges it.
    if ((s_cd.irq_flag & s_cd.irq_enable & 7) && !s_cd.cdrom_intc_request_latched) {
        const u32 d = s_cd.cdrom_irq_present_delay > 0 ? (u32)s_cd.cdrom_irq_present_delay : 0;
        if (d < next) next = d;
    }
    // A command waiting to run: its time, or now once due with no interrupt up.
    const CdromQueuedCommand &q = s_cd.queued_cmd;
    if (q.valid && (q.delay > 0 || s_cd.irq_flag == 0) && (u32)(q.delay > 0 ? q.delay : 0) < next)
        next = (u32)(q.delay > 0 ? q.delay : 0);
    if (s_cd.pending.active && s_cd.pending.delay > 0 && (u32)s_cd.pending.delay < next) next = (u32)s_cd.pending.delay;
    if (s_cd.reading && s_cd.read_delay > 0 && !stream_waits() && (u32)s_cd.read_delay < next)
        next = (u32)s_cd.read_delay;
    return next;
}

// ---- DMA channel 3 ---------------------------------------------------------------

int cdrom_dma_ready() {
    return (s_cd.request_reg & REQUEST_DATA) && s_cd.sector_available && s_cd.sector_read_pos + 3 < s_cd.sector_size;
}

u32 cdrom_dma_read() {
    static int s_dma_trace = -1;
    if (s_dma_trace < 0) s_dma_trace = env_switch("PSX_CD_DMA_TRACE", 0);
    if (!cdrom_dma_ready()) return 0;
    const u8 *p = s_cd.sector_buffer + s_cd.sector_read_pos;
    const u32 word = (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
    s_cd.sector_read_pos += 4;
    if (s_cd.sector_read_pos >= s_cd.sector_size) s_cd.sector_available = 0;
    if (s_dma_trace) trace('D', 0, word, 4);
    return word;
}

int cdrom_dma_sector_word_count() {
    if (s_cd.sector_size > 0) return (s_cd.sector_size + 3) / 4;
    return (s_cd.mode_reg & MODE_WHOLE_SECTOR) ? 585 : 512;
}

// ---- queries ---------------------------------------------------------------------

int cdrom_get_setloc_lba() { return s_cd.s_setloc_lba; }

int cdrom_data_read_active() { return s_cd.reading && !cdrom_xa_stream_active(); }

int cdrom_load_in_progress() {
    if (cdrom_xa_stream_active()) return 0;
    if (s_cd.reading) return 1;
    if (s_cd.stats.burst_count == 0) return 0;
    const CdromBurst &b = s_cd.stats.bursts[(s_cd.stats.burst_count - 1) % BURSTS];
    return (u64)b.last_frame + LOAD_LINGER_FRAMES >= (u32)s_frame_count ? 1 : 0;
}

u64 cdrom_get_dataready_fires() { return s_cd.stats.s_dataready_fires; }

void cdrom_notify_game_started() { g_disc_speed_divisor = g_game_divisor; }

void cdrom_set_speed(int divisor) { g_disc_speed_divisor = divisor; }

void debug_force_cd_reinsert() {
    stop_data_read();
    cdrom_audio_stop();
    cdrom_audio_xa_reset();
    spu_cd_audio_reset();
    s_cd.stat_reg = has_disc() ? STAT_MOTOR : STAT_SHELL_OPEN;
    s_cd.pending_dataready = 0;
    response_clear();
    set_irq(INT3_ACKNOWLEDGE);
}

void cdrom_set_game_speed(int divisor) { g_game_divisor = divisor; }

void cdrom_set_instant_rate(int sectors_per_frame) {
    g_instant_max_per_frame = sectors_per_frame < 1 ? 1 : sectors_per_frame > 4096 ? 4096 : sectors_per_frame;
}

int cdrom_get_instant_rate() { return g_instant_max_per_frame; }

int cdrom_get_bursts(CdromBurst *out, int max) {
    if (!out || max <= 0) return 0;
    const u32 total = s_cd.stats.burst_count;
    const u32 kept = total < (u32)BURSTS ? total : (u32)BURSTS;
    const int n = (u32)max < kept ? max : (int)kept;
    for (int i = 0; i < n; i++) out[i] = s_cd.stats.bursts[(total - 1 - (u32)i) % BURSTS];
    return n;
}

u32 cdrom_get_burst_total() { return s_cd.stats.burst_count; }

void cdrom_reset_for_tests() {
    if (s_cd.iso_handle) iso_close(s_cd.iso_handle);
    s_cd = cdrom_power_on_state();
    g_disc_speed_divisor = 1;
    g_game_divisor = 1;
    g_instant_max_per_frame = 32;
    cdrom_audio_reset_for_tests();
    cdrom_warm_route_reset();
    s_trace.release();
    s_commands.release();
    s_sectors.release();
    s_cd_timing.release();
}

// ---- diagnostics -----------------------------------------------------------------

u64 cdrom_debug_get_trace(const CdromTraceRecord **out) {
    if (out) *out = s_trace.slots;
    return s_trace.seq;
}
void cdrom_debug_clear_trace() { s_trace.clear(); }

u64 cdrom_debug_get_command_history(const CdromCommandRecord **out) {
    if (out) *out = s_commands.slots;
    return s_commands.seq;
}
void cdrom_debug_clear_command_history() { s_commands.clear(); }

u64 cdrom_debug_get_sector_history(const CdromSectorRecord **out) {
    if (out) *out = s_sectors.slots;
    return s_sectors.seq;
}
void cdrom_debug_clear_sector_history() { s_sectors.clear(); }

u64 cdrom_debug_get_timing(const CdromTimingRecord **out) {
    if (out) *out = s_cd_timing.slots;
    return s_cd_timing.seq;
}

u32 cdrom_debug_copy_last_sector(u32 offset, u32 length, u8 *dst, CdromLastSectorInfo *out) {
    const u32 count = s_cd.last_sector_size > 0 ? (u32)s_cd.last_sector_size : 0;
    if (out) {
        *out = CdromLastSectorInfo{};
        out->data_available = (u32)s_cd.sector_available;
        out->data_read_pos = (u32)s_cd.sector_read_pos;
        out->data_size = (u32)s_cd.sector_size;
        out->last_lba = s_cd.last_sector_lba;
        out->last_sector_bytes = count;
        out->last_sector_frame = s_cd.last_sector_frame;
        out->last_sector_mode = s_cd.last_sector_mode;
        out->last_sector_raw = s_cd.last_sector_have_raw;
    }
    if (!dst || offset >= count) return 0;
    const u32 n = length < count - offset ? length : count - offset;
    std::memcpy(dst, s_cd.last_sector_buffer + offset, n);
    return n;
}

void cdrom_timing_reset() {
    for (CdromProbe &p : s_cd.stats.probes) p = CdromProbe{};
    s_cd.stats.stream_starts = 0;
    s_cd.stats.timing_reset_seq = s_cd_timing.seq;
    s_cd.stats.timing_reset_cycle = psx_get_cycle_count();
}

int cdrom_timing_stats_json(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    const CdromStats &st = s_cd.stats;
    const u64 total = s_cd_timing.seq, from = st.timing_reset_seq < total ? st.timing_reset_seq : total;
    const u64 records = total - from;
    const u64 kept = records < s_cd_timing.capacity() ? records : s_cd_timing.capacity();
    u64 data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    u64 armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
    u64 pended = 0, lost = 0, refills = 0, first_scheduled = 0, last_handled = 0;
    for (u64 n = total - kept; n < total; ++n) {
        const CdromTimingRecord *r = s_cd_timing.get(n);
        if (!r || r->seq != n || !(r->flags & CDROM_TIMING_DATA)) continue;
        if (data++ == 0) first_scheduled = r->scheduled_cycle;
        last_handled = r->handled_cycle;
        if (r->handled_cycle < r->scheduled_cycle) {
            early++;
        } else {
            const u64 d = r->handled_cycle - r->scheduled_cycle;
            if (d == 0) exact++;
            else {
                late++;
                late_sum += d;
                if (d > late_max) late_max = d;
            }
            bins[d == 0 ? 0 : d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4]++;
        }
        if (r->flags & CDROM_TIMING_ARMED) {
            const u64 d = r->armed_cycle - r->handled_cycle;
            armed++;
            arm_sum += d;
            if (d > arm_max) arm_max = d;
        }
        if (r->flags & CDROM_TIMING_EXPOSED) {
            const u64 d = r->exposed_cycle - r->handled_cycle;
            exposed++;
            exp_sum += d;
            if (d > exp_max) exp_max = d;
            if (d > (u64)SECTOR_PERIOD_1X) exp_over++;
        }
        if (r->flags & CDROM_TIMING_HELD) pended++;
        if (r->flags & CDROM_TIMING_LOST) lost++;
        if (r->flags & CDROM_TIMING_DMA_REFILL) refills++;
    }
    const CdromProbe *p = st.probes;
    u64 probe_cycles = 0;
    for (const CdromProbe &q : st.probes) probe_cycles += q.cycles;
    using ull = unsigned long long;
    return std::snprintf(
        buf, (size_t)size,
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,"
        "\"motor_count\":%llu,\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,"
        "\"latency_upper_cycles\":%llu",
        (ull)st.stream_starts, (ull)records, (ull)(records - kept), (ull)data, (ull)exact, (ull)early, (ull)late,
        (ull)(late ? late_sum / late : 0), (ull)late_max, (ull)bins[0], (ull)bins[1], (ull)bins[2], (ull)bins[3],
        (ull)bins[4], (ull)armed, (ull)(armed ? arm_sum / armed : 0), (ull)arm_max, (ull)exposed,
        (ull)(exposed ? exp_sum / exposed : 0), (ull)exp_max, (ull)exp_over, (ull)pended, (ull)lost, (ull)refills,
        (ull)(data && last_handled > first_scheduled ? last_handled - first_scheduled : 0),
        (ull)(psx_get_cycle_count() - st.timing_reset_cycle), (ull)p[PROBE_READ_START].count,
        (ull)p[PROBE_READ_START].cycles, (ull)p[PROBE_PAUSE].count, (ull)p[PROBE_PAUSE].cycles,
        (ull)p[PROBE_SEEK].count, (ull)p[PROBE_SEEK].cycles, (ull)p[PROBE_MOTOR].count, (ull)p[PROBE_MOTOR].cycles,
        (ull)p[PROBE_STOP].count, (ull)p[PROBE_STOP].cycles, (ull)probe_cycles);
}


CdromDebugSnapshot *cdrom_debug_snapshot(CdromDebugSnapshot *out) {
    if (!out) return out;
    CdromAudioState audio;
    cdrom_audio_get_state(&audio);
    *out = CdromDebugSnapshot{};
    out->trace_seq = s_trace.seq;
    out->index = s_cd.index_reg;
    out->status = s_cd.stat_reg;
    out->request = s_cd.request_reg;
    out->irq_enable = s_cd.irq_enable;
    out->irq_flag = s_cd.irq_flag;
    out->mode = s_cd.mode_reg;
    out->seek_minute = s_cd.seek_min;
    out->seek_second = s_cd.seek_sec;
    out->seek_sector = s_cd.seek_sect;
    out->pending_command = s_cd.pending.cmd;
    out->queued_command = s_cd.queued_cmd.cmd;
    out->queued = (u8)s_cd.queued_cmd.valid;
    out->queued_param_count = (u8)s_cd.queued_cmd.count;
    out->image_open = has_disc();
    out->param_count = s_cd.param_count;
    out->response_read_pos = s_cd.response_read;
    out->response_count = s_cd.response_count;
    out->data_read_pos = s_cd.sector_read_pos;
    out->data_available = s_cd.sector_available;
    out->data_size = s_cd.sector_size;
    out->reading = s_cd.reading;
    out->read_minute = s_cd.read_min;
    out->read_second = s_cd.read_sec;
    out->read_sector = s_cd.read_sect;
    out->read_command = s_cd.read_cmd;
    out->filter_file = audio.filter_file;
    out->filter_channel = audio.filter_channel;
    out->muted = audio.cd_muted;
    out->read_delay = s_cd.read_delay;
    out->second_response_armed = s_cd.pending.active;
    out->second_response_delay = s_cd.pending.delay;
    out->second_response_stage = s_cd.pending.stage;
    out->i_stat = i_stat;
    out->last_lba = s_cd.last_sector_lba;
    out->last_sector_bytes = s_cd.last_sector_size;
    out->last_sector_frame = s_cd.last_sector_frame;
    out->last_sector_mode = s_cd.last_sector_mode;
    out->last_sector_raw = s_cd.last_sector_have_raw;
    out->int1_held = s_cd.stats.s_int1_pended;
    out->int1_lost = s_cd.stats.s_int1_lost;
    out->int1_held_now = s_cd.pending_dataready;
    return out;
}

// ---- snapshot block --------------------------------------------------------------

// Where the block had three padding bytes after the second response's command,
// the first holds the head's flags; a block from an older build has 0 there.
// The three bytes after the queued command's parameters hold its remaining
// delay (0 in an older block: the command runs at the next step).
constexpr u8 POSITION_FLAGS_SAVED = 0x80;
constexpr u8 POSITION_HEAD_KNOWN = 0x01;
constexpr u8 POSITION_LOC_VALID = 0x02;

int cdrom_snapshot_bytes() { return SNAPSHOT_BYTES; }

void cdrom_snapshot_write(u8 *out) {
    if (!out) return;
    CdromAudioState audio;
    cdrom_audio_get_state(&audio);
    const CdromState &s = s_cd;
    BlockWriter w{out};
    w.u8v(s.index_reg);
    w.u8v(s.stat_reg);
    w.u8v(s.request_reg);
    w.u8v(s.irq_enable);
    w.u8v(s.irq_flag);
    w.i32v(s.cdrom_intc_request_latched);
    w.i32v(s.cdrom_irq_generation);
    w.i32v(s.cdrom_intc_latched_generation);
    w.i32v(s.cdrom_irq_present_delay);
    w.bytes(s.param_fifo, FIFO_BYTES);
    w.i32v(s.param_count);
    w.bytes(s.response_fifo, FIFO_BYTES);
    w.i32v(s.response_read);
    w.i32v(s.response_count);
    w.bytes(s.sector_buffer, SECTOR_FIFO_BYTES);
    w.i32v(s.sector_read_pos);
    w.i32v(s.sector_available);
    w.i32v(s.sector_size);
    w.bytes(s.last_sector_buffer, SECTOR_FIFO_BYTES);
    w.i32v(s.last_sector_lba);
    w.i32v(s.last_sector_size);
    w.u32v(s.last_sector_frame);
    w.u8v(s.last_sector_mode);
    w.u8v(s.last_sector_have_raw);
    w.u8v(s.last_sector_raw_mode);
    w.u8v(s.last_sector_xa_file);
    w.u8v(s.last_sector_xa_channel);
    w.u8v(s.last_sector_xa_submode);
    w.u8v(s.last_sector_xa_coding);
    w.u8v(s.seek_min);
    w.u8v(s.seek_sec);
    w.u8v(s.seek_sect);
    w.i32v(s.s_setloc_lba);
    w.i32v(s.setloc_seek_far);
    w.i32v(s.reading);
    w.i32v(s.read_min);
    w.i32v(s.read_sec);
    w.i32v(s.read_sect);
    w.u8v(s.mode_reg);
    w.u8v(s.read_cmd);
    w.i32v(s.read_delay);
    w.u8v(audio.filter_file);
    w.u8v(audio.filter_channel);
    w.u8v(audio.cd_muted);
    w.i32v(audio.cdda_playing);
    w.i32v(audio.cdda_track);
    w.i32v(audio.cdda_lba);
    w.i32v(audio.cdda_delay);
    w.i32v(audio.cdda_data_end_pending);
    w.u64v(audio.cdda_sectors_played);
    w.i32v(audio.xa_hist_l[0]);
    w.i32v(audio.xa_hist_l[1]);
    w.i32v(audio.xa_hist_r[0]);
    w.i32v(audio.xa_hist_r[1]);
    w.u8v(audio.xa_stream_file);
    w.u8v(audio.xa_stream_channel);
    w.u8v(audio.xa_stream_coding);
    w.i32v(audio.xa_stream_active);
    w.i32v(g_disc_speed_divisor);
    w.i32v(g_game_divisor);
    w.i32v(g_instant_max_per_frame);
    w.u8v(s.pending.cmd);
    w.u8v((u8)(POSITION_FLAGS_SAVED | (s.head_known ? POSITION_HEAD_KNOWN : 0) |
               (s.loc_valid ? POSITION_LOC_VALID : 0)));
    w.zeros(2);
    w.i32v(s.pending.active);
    w.i32v(s.pending.delay);
    w.i32v(s.pending.stage);
    w.u8v(s.queued_cmd.cmd);
    w.bytes(s.queued_cmd.params, FIFO_BYTES);
    const u32 queued_delay = s.queued_cmd.delay > 0 ? (u32)s.queued_cmd.delay : 0;
    w.u8v((u8)queued_delay);
    w.u16v((u16)(queued_delay >> 8));
    w.i32v(s.queued_cmd.count);
    w.i32v(s.queued_cmd.valid);
    w.u8v(s.pending_dataready);
    w.u8v(s.pending_dataready_stat);
}

static i32 block_i32(const u8 *in, int offset) {
    BlockReader r{in + offset};
    return r.i32v();
}

static bool flag01(i32 v) { return v == 0 || v == 1; }
static bool in_range(i64 v, i64 lo, i64 hi) { return v >= lo && v <= hi; }
static bool valid_divisor(i32 d) { return d == 0 || d == 1 || d == 2 || d == 4; }

// Whether this module could have written the block: every count and position
// that indexes a buffer, every flag, the padding, and the ranges the stepping
// relies on. Offsets are those of the block layout written above.
static bool snapshot_block_valid(const u8 *in) {
    auto i32_at = [in](int offset) { return block_i32(in, offset); };
    const i32 response_count = i32_at(61), sector_size = i32_at(2413);
    const u8 read_cmd = in[4804];
    // The head's flags: 0 from an older build, else the saved marker and flag bits only.
    const u8 position = in[4876];
    const u8 position_bits = POSITION_FLAGS_SAVED | POSITION_HEAD_KNOWN | POSITION_LOC_VALID;
    if (position != 0 && (!(position & POSITION_FLAGS_SAVED) || (position & ~position_bits))) return false;
    if (in[4877] != 0 || in[4878] != 0) return false;
    const i32 queued_delay = in[4908] | (in[4909] << 8) | (in[4910] << 16);
    if (queued_delay > T1_MAX) return false;
    return in[0] <= 3 && in[3] <= 0x1F && in[4] <= 7 && flag01(i32_at(5)) &&
           in_range(i32_at(17), 0, PRESENT_DELAY) && in_range(i32_at(37), 0, FIFO_BYTES) &&
           in_range(response_count, 0, FIFO_BYTES) && in_range(i32_at(57), 0, response_count) &&
           in_range(sector_size, 0, SECTOR_FIFO_BYTES) && in_range(i32_at(2405), 0, sector_size) &&
           flag01(i32_at(2409)) && in_range(i32_at(4761), 0, SECTOR_FIFO_BYTES) && in[4770] <= 1 &&
           flag01(i32_at(4783)) && flag01(i32_at(4787)) && in_range(i32_at(4791), 0, 255) &&
           in_range(i32_at(4795), 0, 255) && in_range(i32_at(4799), 0, 255) &&
           (read_cmd == 0 || read_cmd == CMD_READN || read_cmd == CMD_READS) &&
           in_range(i32_at(4805), -D_READTOC, D_READTOC) && in[4811] <= 1 && flag01(i32_at(4812)) &&
           flag01(i32_at(4828)) && flag01(i32_at(4859)) && valid_divisor(i32_at(4863)) &&
           valid_divisor(i32_at(4867)) && in_range(i32_at(4871), 1, 4096) && flag01(i32_at(4879)) &&
           in_range(i32_at(4883), -D_READTOC, 2 * D_READTOC) && flag01(i32_at(4887)) &&
           in_range(i32_at(4911), 0, FIFO_BYTES) && flag01(i32_at(4915)) && in[4919] <= 1;
}

int cdrom_snapshot_read(const u8 *in, int size) {
    if (!in || size != SNAPSHOT_BYTES || !snapshot_block_valid(in)) return 0;
    CdromState &s = s_cd;
    CdromAudioState audio;
    cdrom_audio_get_state(&audio);
    BlockReader r{in};
    s.index_reg = r.u8v();
    s.stat_reg = r.u8v();
    s.request_reg = r.u8v();
    s.irq_enable = r.u8v();
    s.irq_flag = r.u8v();
    s.cdrom_intc_request_latched = r.i32v();
    s.cdrom_irq_generation = r.i32v();
    s.cdrom_intc_latched_generation = r.i32v();
    s.cdrom_irq_present_delay = r.i32v();
    r.bytes(s.param_fifo, FIFO_BYTES);
    s.param_count = r.i32v();
    r.bytes(s.response_fifo, FIFO_BYTES);
    s.response_read = r.i32v();
    s.response_count = r.i32v();
    r.bytes(s.sector_buffer, SECTOR_FIFO_BYTES);
    s.sector_read_pos = r.i32v();
    s.sector_available = r.i32v();
    s.sector_size = r.i32v();
    r.bytes(s.last_sector_buffer, SECTOR_FIFO_BYTES);
    s.last_sector_lba = r.i32v();
    s.last_sector_size = r.i32v();
    s.last_sector_frame = r.u32v();
    s.last_sector_mode = r.u8v();
    s.last_sector_have_raw = r.u8v();
    s.last_sector_raw_mode = r.u8v();
    s.last_sector_xa_file = r.u8v();
    s.last_sector_xa_channel = r.u8v();
    s.last_sector_xa_submode = r.u8v();
    s.last_sector_xa_coding = r.u8v();
    s.seek_min = r.u8v();
    s.seek_sec = r.u8v();
    s.seek_sect = r.u8v();
    s.s_setloc_lba = r.i32v();
    s.setloc_seek_far = r.i32v();
    s.reading = r.i32v();
    s.read_min = r.i32v();
    s.read_sec = r.i32v();
    s.read_sect = r.i32v();
    s.mode_reg = r.u8v();
    s.read_cmd = r.u8v();
    s.read_delay = r.i32v();
    audio.filter_file = r.u8v();
    audio.filter_channel = r.u8v();
    audio.cd_muted = r.u8v();
    audio.cdda_playing = r.i32v();
    audio.cdda_track = r.i32v();
    audio.cdda_lba = r.i32v();
    audio.cdda_delay = r.i32v();
    audio.cdda_data_end_pending = r.i32v();
    audio.cdda_sectors_played = r.u64v();
    audio.xa_hist_l[0] = r.i32v();
    audio.xa_hist_l[1] = r.i32v();
    audio.xa_hist_r[0] = r.i32v();
    audio.xa_hist_r[1] = r.i32v();
    audio.xa_stream_file = r.u8v();
    audio.xa_stream_channel = r.u8v();
    audio.xa_stream_coding = r.u8v();
    audio.xa_stream_active = r.i32v();
    g_disc_speed_divisor = r.i32v();
    g_game_divisor = r.i32v();
    g_instant_max_per_frame = r.i32v();
    s.pending.cmd = r.u8v();
    const u8 position = r.u8v();
    r.zeros(2);
    if (position & POSITION_FLAGS_SAVED) {
        s.head_known = (position & POSITION_HEAD_KNOWN) ? 1 : 0;
        s.loc_valid = (position & POSITION_LOC_VALID) ? 1 : 0;
    } else {  // a block from before these flags: a sector taken is where the head is
        s.head_known = s.loc_valid = s.last_sector_lba >= 0 ? 1 : 0;
    }
    s.pending.active = r.i32v();
    s.pending.delay = r.i32v();
    s.pending.stage = r.i32v();
    s.queued_cmd.cmd = r.u8v();
    r.bytes(s.queued_cmd.params, FIFO_BYTES);
    s.queued_cmd.delay = r.u8v();
    s.queued_cmd.delay |= (i32)r.u16v() << 8;
    s.queued_cmd.count = r.i32v();
    s.queued_cmd.valid = r.i32v();
    s.pending_dataready = r.u8v();
    s.pending_dataready_stat = r.u8v();
    cdrom_audio_set_state(&audio);
    return 1;
}
