// CD-ROM controller driven as a guest drives it: byte writes and reads of the four
// ports through the memory map, time through the cycle counter, and sectors
// drained word by word as DMA channel 3 takes them. The discs are made by the
// disc-image builder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "devices/cdrom.h"
#include "devices/cdrom_audio.h"
#include "devices/iso_reader.h"
#include "devices/iso_reader_c.h"
#include "devices/spu.h"
#include "diag/debug_server.h"
#include "support/disc_fixture.h"
#include "support/guest_fixture.h"
#include "support/json_member.h"

namespace {

constexpr u32 CD0 = 0x1F801800, CD1 = 0x1F801801, CD2 = 0x1F801802, CD3 = 0x1F801803;
constexpr u64 PRESENT = 5000;
constexpr u64 PERIOD_2X = 225792;
constexpr u64 PERIOD_1X = 451584;
constexpr int DATA_SECTORS = 24;

using Bytes = std::vector<u8>;

// ---- the guest's side of the ports ---------------------------------------------------

void wr(u32 address, u8 value) { psx_write_byte(address, value); }
u8 rd(u32 address) { return (u8)psx_read_byte(address); }

void command(u8 cmd, const Bytes &params = {}) {
    wr(CD0, 0);
    for (u8 p : params) wr(CD2, p);
    wr(CD1, cmd);
}

// Interrupt type shown at index 1 (bits 5-7 always read as set).
u8 irq_type() {
    wr(CD0, 1);
    const u8 v = rd(CD3);
    EXPECT_EQ(v & 0xE0, 0xE0);
    return v & 7;
}

void ack(u8 value = 0x1F) {
    wr(CD0, 1);
    wr(CD3, value);
}

Bytes response() {
    Bytes out;
    while (rd(CD0) & 0x20) out.push_back(rd(CD1));
    return out;
}

// Line 2 of the interrupt controller, with the devices brought to now.
bool line_up() {
    psx_devices_mmio_sync();
    return (i_stat & (1u << PSX_IRQ_CDROM)) != 0;
}

void clear_line() { i_stat &= ~(1u << PSX_IRQ_CDROM); }

void run_to(u64 cycle) {
    while (psx_cycle_count < cycle) {
        const u64 left = cycle - psx_cycle_count;
        psx_advance_cycles(left > 0x40000000u ? 0x40000000u : (u32)left);
    }
    psx_devices_mmio_sync();
}

void run_for(u64 cycles) { run_to(psx_cycle_count + cycles); }

CdromDebugSnapshot cd_state() {
    CdromDebugSnapshot snap;
    cdrom_debug_snapshot(&snap);
    return snap;
}

// Runs from one controller event to the next (no register access on the way)
// until `done` holds; false when it did not within `limit` cycles.
template <class Done>
bool run_until(Done done, u64 limit = 100'000'000) {
    const u64 end = psx_cycle_count + limit;
    while (!done()) {
        if (psx_cycle_count >= end) return false;
        const u64 next = cdrom_cycles_to_irq(0xFF), left = end - psx_cycle_count;
        run_for(next == 0 ? 1 : next < left ? next : left);
    }
    return true;
}

// Until the command written last has run (its first response set).
void settle() { ASSERT_TRUE(run_until([] { return cd_state().queued == 0; })) << "the command never ran"; }

// Until an interrupt is set.
void await_irq() { ASSERT_TRUE(run_until([] { return cd_state().irq_flag != 0; })) << "no interrupt"; }

// A command written and run; the cycle it ran at (its first response set).
u64 command_run(u8 cmd, const Bytes &params = {}) {
    command(cmd, params);
    settle();
    return psx_cycle_count;
}

// The line goes up exactly at `cycle`, not a cycle sooner.
void expect_line_at(u64 cycle, const char *what) {
    run_to(cycle - 1);
    EXPECT_FALSE(line_up()) << what << ": raised before cycle " << cycle;
    run_to(cycle);
    EXPECT_TRUE(line_up()) << what << ": not raised at cycle " << cycle;
}

// Runs one command to its first response and acknowledges it; returns the bytes.
Bytes command_acked(u8 cmd, const Bytes &params = {}, u8 expect_type = 3) {
    command_run(cmd, params);
    EXPECT_EQ(irq_type(), expect_type) << "command " << (int)cmd;
    Bytes r = response();
    run_for(PRESENT);
    ack();
    clear_line();
    return r;
}

Bytes bcd_msf(u32 lba) {
    const u32 a = lba + 150;
    auto bcd = [](u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); };
    return {bcd(a / 4500), bcd(a % 4500 / 75), bcd(a % 75)};
}

// ---- discs ---------------------------------------------------------------------------

// Byte j of sector i of the data file.
u8 data_byte(u32 i, u32 j) { return (u8)(i * 37 + j * 7 + (j >> 8)); }

struct Disc {
    std::string path;  // the CUE sheet (or image)
    u32 data_lba = 0;  // first sector of DATA.BIN
};

// Builds a disc holding DATA.BIN (and what `extra` adds) in dir.
Disc make_disc(const std::string &dir, const std::vector<std::string> &extra = {},
               const std::string &name = "game.cue") {
    std::filesystem::create_directories(dir);
    Bytes data((size_t)DATA_SECTORS * 2048);
    for (size_t k = 0; k < data.size(); k++) data[k] = data_byte((u32)(k / 2048), (u32)(k % 2048));
    write_bytes(dir + "/data.bin", data);
    std::vector<std::string> args = {"-o", dir + "/" + name, "--file", "DATA.BIN=" + dir + "/data.bin"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string out;
    EXPECT_TRUE(run_mkdisc(args, &out)) << out;
    Disc d{dir + "/" + name, 0};
    PS1::ISOReader reader;
    EXPECT_TRUE(reader.Open(d.path));
    PS1::ISOFileEntry entry;
    EXPECT_TRUE(reader.FindFile("DATA.BIN", entry));
    d.data_lba = entry.lba;
    return d;
}

Bytes cooked_sector(const std::string &path, u32 lba) {
    IsoHandle *h = iso_open(path.c_str());
    Bytes b(2048);
    EXPECT_EQ(iso_read_sector(h, lba, b.data()), 1);
    iso_close(h);
    return b;
}

Bytes raw_sector(const std::string &path, u32 lba) {
    IsoHandle *h = iso_open(path.c_str());
    Bytes b(2352);
    EXPECT_EQ(iso_read_raw_sector(h, lba, b.data(), 2352), 1);
    iso_close(h);
    return b;
}

// What DMA channel 3 takes after the guest sets the data request.
Bytes drain_by_dma() {
    wr(CD0, 0);
    wr(CD3, 0x80);
    Bytes out;
    const int words = cdrom_dma_sector_word_count();
    for (int i = 0; i < words && cdrom_dma_ready(); i++) {
        const u32 w = cdrom_dma_read();
        for (int k = 0; k < 4; k++) out.push_back((u8)(w >> (8 * k)));
    }
    return out;
}

class CdromTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = test_scratch_dir();
        reset_machine();
    }

    // Machine time, interrupts, the SPU and the disc speed back to their start
    // (between the rows of a table; the controller itself is reset by
    // cdrom_init, which keeps its statistics: tests read those as differences).
    void reset_machine() {
        test_machine_reset();
        spu_init();
        i_stat = 0;
        s_frame_count = 0;
        g_game_divisor = 1;
        g_disc_speed_divisor = 1;
    }

    std::string scratch;

    // Init with a disc (or none) and the start-up Init command settled.
    void boot(const char *path) {
        cdrom_init(path);
        command_acked(0x0A);
        await_irq();
        EXPECT_EQ(irq_type(), 2);
        response();
        ack();
        clear_line();
    }

    // SetMode, SetLoc and ReadN, its first response acknowledged; returns the
    // cycle the ReadN ran at.
    u64 start_read(u8 mode, u32 lba, u8 read_cmd = 0x06) {
        command_acked(0x0E, {mode});
        command_acked(0x02, bcd_msf(lba));
        const u64 ran = command_run(read_cmd);
        EXPECT_EQ(irq_type(), 3);
        response();
        run_for(PRESENT);
        ack();
        clear_line();
        return ran;
    }

    // Runs until the next sector's INT1 is set (none acknowledged on the way);
    // its cycle.
    u64 next_sector() {
        await_irq();
        EXPECT_EQ(irq_type(), 1);
        return psx_cycle_count;
    }
};

// ---- interrupts and the command queue ------------------------------------------------

// The controller's 8-bit bus: a wider read repeats one register read per lane;
// a half store is lost on the open bus; a byte store writes its low byte.
TEST_F(CdromTest, PortLanesOnTheEightBitBus) {
    const u32 status = cdrom_read(0x1F801800);
    EXPECT_EQ(cdrom_port_read(0x1F801800, 2), status * 0x0101u);
    const u64 open = g_io_openbus_writes;
    cdrom_port_write(0x1F801800, 0x01, 2);
    EXPECT_EQ(g_io_openbus_writes - open, 1u);
    EXPECT_EQ(cdrom_read(0x1F801800) & 3, 0u) << "the index is unchanged";
    cdrom_port_write(0x1F801800, 0x102, 1);
    EXPECT_EQ(cdrom_read(0x1F801800) & 3, 2u);
    cdrom_port_write(0x1F801800, 0, 1);
}

TEST_F(CdromTest, InitAnswersInt3ThenInt2CountedFromTheAcknowledge) {
    const Disc d = make_disc(scratch);
    // The second response counts from the acknowledge of the first: acknowledged
    // later, it comes as much later.
    u64 ack_to_int2[2] = {};
    const u64 ack_after[2] = {0, 100000};
    for (int k = 0; k < 2; k++) {
        reset_machine();
        cdrom_init(d.path.c_str());
        command(0x0A);
        EXPECT_EQ(rd(CD0) & 0x80, 0x80) << "busy until the drive takes the command";
        EXPECT_EQ(irq_type(), 0) << "no answer at once";
        settle();
        const u64 ran = psx_cycle_count;
        EXPECT_EQ(rd(CD0) & 0x80, 0);
        EXPECT_EQ(irq_type(), 3);
        EXPECT_EQ(response(), Bytes({0x02}));
        expect_line_at(ran + PRESENT, "INT3");
        run_for(ack_after[k]);
        const u64 acked = psx_cycle_count;
        ack();
        clear_line();
        await_irq();
        EXPECT_EQ(irq_type(), 2);
        EXPECT_EQ(response(), Bytes({0x02}));
        ack_to_int2[k] = psx_cycle_count - acked;
    }
    EXPECT_EQ(ack_to_int2[0], ack_to_int2[1]);
}

TEST_F(CdromTest, CommandWrittenWhileInt3IsUpWaitsForTheAcknowledge) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    command_run(0x01);  // GetStat: INT3 left unacknowledged
    run_for(PRESENT);
    ASSERT_TRUE(line_up());
    EXPECT_EQ(response(), Bytes({0x02}));

    command(0x19, {0x20});  // Test: queued
    EXPECT_EQ(rd(CD0) & 0x80, 0x80) << "status bit 7 while a command is queued";
    EXPECT_EQ(rd(CD0) & 0x08, 0x08) << "the parameter FIFO is emptied into the queue";
    command(0x0F);  // GetParam replaces it
    run_for(200000);
    EXPECT_EQ(irq_type(), 3);
    EXPECT_EQ(response(), Bytes()) << "nothing ran while the flag was up";
    EXPECT_EQ(rd(CD0) & 0x80, 0x80);

    ack(0x07);  // clears the flag: the queued command, long due, runs at once
    EXPECT_EQ(rd(CD0) & 0x80, 0);
    EXPECT_EQ(irq_type(), 3);
    EXPECT_EQ(response(), Bytes({0x02, 0x20, 0x00, 0x00, 0x00})) << "GetParam (mode 0x20 after Init), not Test";
}

TEST_F(CdromTest, CommandWaitsOutItsTimeEvenWhenTheAcknowledgeComesFirst) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    command_run(0x01);
    command(0x0F);  // written while INT3 is up, acknowledged at once
    ack();
    EXPECT_EQ(irq_type(), 0) << "not taken before its time";
    EXPECT_EQ(rd(CD0) & 0x80, 0x80);
    settle();
    EXPECT_EQ(irq_type(), 3);
    EXPECT_EQ(response().size(), 5u) << "GetParam";
}

TEST_F(CdromTest, PartialAcknowledgeKeepsTheQueueWaiting) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    command_run(0x01);
    command(0x01);
    run_for(200000);
    ack(0x01);  // INT3 = bits 0 and 1; bit 1 still set
    EXPECT_EQ(irq_type(), 2);
    EXPECT_EQ(rd(CD0) & 0x80, 0x80);
    ack(0x02);
    EXPECT_EQ(rd(CD0) & 0x80, 0);
    EXPECT_EQ(irq_type(), 3);
}

TEST_F(CdromTest, MaskedInterruptIsNeverRaisedButStillBlocks) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    wr(CD0, 1);
    wr(CD2, 0x1C);  // bits 0-1 clear: type 3 is masked
    command_run(0x01);
    run_for(100000);
    EXPECT_FALSE(line_up());
    EXPECT_EQ(irq_type(), 3);
    command(0x0F);
    run_for(200000);
    EXPECT_EQ(rd(CD0) & 0x80, 0x80) << "a masked interrupt still holds commands back";
}

TEST_F(CdromTest, HeldDataReadyIsDeliveredByTheAcknowledgeOfTheFirstResponse) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    command_acked(0x0E, {0x80});
    command_acked(0x02, bcd_msf(d.data_lba));
    command_run(0x06);
    const u64 held = cd_state().int1_held;
    ASSERT_TRUE(run_until([held] { return cd_state().int1_held > held; }))
        << "the first sector arrives with INT3 still up";
    EXPECT_EQ(irq_type(), 3);
    EXPECT_EQ(response(), Bytes({0x42})) << "ReadN answers while the drive seeks";
    clear_line();
    const u64 acked = psx_cycle_count;
    ack();
    EXPECT_EQ(irq_type(), 1) << "the held INT1 is set by the acknowledge";
    EXPECT_EQ(response(), Bytes({0x22}));
    expect_line_at(acked + PRESENT, "held INT1");
    EXPECT_EQ(drain_by_dma(), cooked_sector(d.path, d.data_lba));
}

TEST_F(CdromTest, RaisedInterruptIsNoFurtherEvent) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    command(0x01);
    EXPECT_NE(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu) << "the waiting command is an event";
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF & ~(1u << PSX_IRQ_CDROM)), 0xFFFFFFFFu);
    settle();
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 5000u);
    run_for(PRESENT);
    ASSERT_TRUE(line_up());
    // Up and unacknowledged: nothing is due until the guest acknowledges, so the
    // service must not be asked back every cycle.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu);
    ack();
    command_run(0x1A);
    ack();
    // GetID's INT2 reaches the line 18,944 cycles after its INT3 on the console.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 18944u - PRESENT) << "GetID's second response";
}

TEST_F(CdromTest, VolumeBytesApplyOnlyThroughTheApplyRegister) {
    cdrom_init(nullptr);
    auto matrix = [] {
        CdromAudioState st;
        cdrom_audio_get_state(&st);
        return Bytes(st.cd_decode_vol, st.cd_decode_vol + 4);
    };
    const Bytes identity = {0x80, 0x00, 0x00, 0x80};
    EXPECT_EQ(matrix(), identity);
    wr(CD0, 2);
    wr(CD2, 0x11);  // left to left
    wr(CD3, 0x22);  // left to right
    wr(CD0, 3);
    wr(CD1, 0x44);  // right to right
    wr(CD2, 0x33);  // right to left
    EXPECT_EQ(matrix(), identity) << "staged only";
    wr(CD3, 0x1F);  // bit 5 clear: nothing applied
    EXPECT_EQ(matrix(), identity);
    wr(CD3, 0x20);
    EXPECT_EQ(matrix(), Bytes({0x11, 0x22, 0x33, 0x44}));
}

// ---- the read stream -----------------------------------------------------------------

TEST_F(CdromTest, ReadNAtDoubleSpeedPacesOneSectorPerPeriod) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    const u64 fires_before = cdrom_get_dataready_fires();
    start_read(0x80, d.data_lba);
    EXPECT_EQ(command_acked(0x01), Bytes({0x42})) << "seeking until the first sector";
    const u64 first = next_sector();
    for (u32 k = 0; k < 5; k++) {
        const u64 due = first + k * PERIOD_2X;
        if (k > 0) {
            run_to(due - 1);
            EXPECT_EQ(irq_type(), 0) << "sector " << k << " early";
            run_to(due);
        }
        EXPECT_EQ(irq_type(), 1) << "sector " << k;
        EXPECT_EQ(response(), Bytes({0x22})) << "sector " << k;
        expect_line_at(due + PRESENT, "INT1");
        EXPECT_EQ(cdrom_dma_sector_word_count(), 512);
        const Bytes got = drain_by_dma();
        ASSERT_EQ(got, cooked_sector(d.path, d.data_lba + k)) << "sector " << k;
        EXPECT_EQ(got[5], data_byte(k, 5));
        EXPECT_EQ(cdrom_dma_ready(), 0);
        EXPECT_EQ(cdrom_dma_read(), 0u) << "nothing after the last word";
        ack();
        clear_line();
    }
    EXPECT_EQ(cdrom_get_dataready_fires() - fires_before, 5u);
}

TEST_F(CdromTest, ReadSAtSingleSpeedPacesOnePeriodEach) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    start_read(0x00, d.data_lba, 0x1B);
    const u64 first = next_sector();
    for (u32 k = 0; k < 3; k++) {
        const u64 due = first + k * PERIOD_1X;
        if (k > 0) {
            run_to(due - 1);
            EXPECT_EQ(irq_type(), 0) << k;
            run_to(due);
        }
        EXPECT_EQ(irq_type(), 1) << k;
        EXPECT_EQ(response(), Bytes({0x22})) << k;
        ack();
    }
}

// The data FIFO's size and contents by mode and image kind.
TEST_F(CdromTest, SectorSizesByModeAndImage) {
    struct Case {
        const char *name;
        const char *image;
        u8 mode;
        int bytes;
    };
    const Case cases[] = {
        {"user data from raw sectors", "game.cue", 0x80, 2048},
        {"whole sector from raw sectors", "game.cue", 0xA0, 2340},
        {"user data from a 2,048-byte image", "game.iso", 0x80, 2048},
        {"whole sector without raw data: built header", "game.iso", 0xA0, 2060},
    };
    for (const Case &c : cases) {
        reset_machine();
        const Disc d = make_disc(scratch + "/" + c.image, {}, c.image);
        boot(d.path.c_str());
        start_read(c.mode, d.data_lba + 3);
        next_sector();
        ASSERT_EQ(irq_type(), 1) << c.name;
        EXPECT_EQ(cdrom_dma_sector_word_count(), (c.bytes + 3) / 4) << c.name;
        const Bytes got = drain_by_dma();
        ASSERT_EQ((int)got.size(), c.bytes) << c.name;
        Bytes want;
        if (c.bytes == 2048) {
            want = cooked_sector(d.path, d.data_lba + 3);
        } else if (c.bytes == 2340) {
            const Bytes raw = raw_sector(d.path, d.data_lba + 3);
            want.assign(raw.begin() + 12, raw.end());
        } else {
            want = bcd_msf(d.data_lba + 3);
            want.push_back(2);
            want.resize(12, 0);
            const Bytes user = cooked_sector(d.path, d.data_lba + 3);
            want.insert(want.end(), user.begin(), user.end());
        }
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST_F(CdromTest, EmptyFifoWordCountFollowsTheMode) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585) << "Init leaves mode 0x20";
    command_acked(0x0E, {0x00});
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512);
    command_acked(0x0E, {0x20});
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585);
}

TEST_F(CdromTest, DataPortReadsAndTheRequestRegisterRewinds) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    start_read(0x80, d.data_lba + 1);
    next_sector();
    wr(CD0, 0);
    EXPECT_EQ(rd(CD2), 0) << "no data before the request bit";
    EXPECT_EQ(rd(CD0) & 0x40, 0);
    wr(CD3, 0x80);
    EXPECT_EQ(rd(CD0) & 0x40, 0x40);
    Bytes first;
    for (int i = 0; i < 10; i++) first.push_back(rd(CD2));
    wr(CD3, 0x00);  // rewinds, keeps the sector
    wr(CD3, 0x80);
    for (int i = 0; i < 10; i++) EXPECT_EQ(rd(CD2), first[(size_t)i]) << i;
    EXPECT_EQ(first[0], data_byte(1, 0));
    for (int i = 10; i < 2048; i++) rd(CD2);
    EXPECT_EQ(rd(CD0) & 0x40, 0) << "empty after the last byte";
    EXPECT_EQ(rd(CD2), 0);
}

TEST_F(CdromTest, UnacknowledgedSectorsReplaceTheHeldOne) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    CdromDebugSnapshot before, snap;
    cdrom_debug_snapshot(&before);
    start_read(0x80, d.data_lba);
    run_to(next_sector() + 2 * PERIOD_2X);  // three sectors, none acknowledged
    EXPECT_EQ(irq_type(), 1);
    cdrom_debug_snapshot(&snap);
    EXPECT_EQ(snap.int1_held - before.int1_held, 2u);
    EXPECT_EQ(snap.int1_lost - before.int1_lost, 1u);
    EXPECT_EQ(snap.int1_held_now, 1);
    ack();
    EXPECT_EQ(irq_type(), 1) << "the newest held sector";
    EXPECT_EQ(drain_by_dma(), cooked_sector(d.path, d.data_lba + 2)) << "the FIFO holds the newest sector";
}

TEST_F(CdromTest, XaFilterSkipsAudioSectorsWithoutDataReady) {
    write_bytes(scratch + "/music.raw", Bytes(2324 * 3, 0x11));
    const Disc d = make_disc(scratch, {"--xa", "MUSIC.XA=" + scratch + "/music.raw"});
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(d.path));
    PS1::ISOFileEntry xa;
    ASSERT_TRUE(reader.FindFile("MUSIC.XA", xa));
    boot(d.path.c_str());
    start_read(0x88, xa.lba);  // filter on, XA-ADPCM off
    const u64 taken = cdrom_debug_get_sector_history(nullptr);
    ASSERT_TRUE(run_until([taken] { return cdrom_debug_get_sector_history(nullptr) == taken + 3; }));
    EXPECT_EQ(irq_type(), 0) << "no INT1 for skipped audio sectors";
    EXPECT_EQ(cdrom_dma_ready(), 0);
    const Bytes loc = command_acked(0x10);
    EXPECT_EQ(Bytes(loc.begin(), loc.begin() + 3), bcd_msf(xa.lba + 2)) << "the position still advanced";
    EXPECT_EQ(loc[3], 2);
    EXPECT_EQ(loc[6] & 0x44, 0x44);
}

TEST_F(CdromTest, LoadInProgressLingersThirtyFramesAfterTheLastSector) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    // Frames far beyond those of any earlier burst (the bursts outlive cdrom_init).
    const u64 f0 = 1u << 30;
    s_frame_count = f0;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    s_frame_count = f0 + 100;
    start_read(0x80, d.data_lba);
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    next_sector();
    ack();
    command_acked(0x09);  // Pause
    EXPECT_EQ(cdrom_data_read_active(), 0);
    s_frame_count = f0 + 130;
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    s_frame_count = f0 + 131;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
}

// ---- commands ------------------------------------------------------------------------

// First responses: the bytes and the interrupt type.
TEST_F(CdromTest, FirstResponses) {
    struct Case {
        const char *name;
        bool disc;
        u8 cmd;
        Bytes params;
        u8 type;
        Bytes bytes;
    };
    const Case cases[] = {
        {"GetStat", true, 0x01, {}, 3, {0x02}},
        {"GetStat, no disc", false, 0x01, {}, 3, {0x10}},
        {"ReadN, no disc", false, 0x06, {}, 5, {0x11}},
        {"ReadS, no disc", false, 0x1B, {}, 5, {0x11}},
        {"SeekL, no disc", false, 0x15, {}, 5, {0x15}},
        {"SeekP, no disc", false, 0x16, {}, 5, {0x15}},
        {"Play, no disc", false, 0x03, {}, 5, {0x11}},
        {"GetTD, no disc", false, 0x14, {0x01}, 5, {0x11, 0x80}},
        {"GetTN, no disc", false, 0x13, {}, 3, {0x10, 0x01, 0x01}},
        {"MotorOn with the motor running", true, 0x07, {}, 5, {0x03, 0x20}},
        {"Play of a data track", true, 0x03, {0x01}, 5, {0x03, 0x10}},
        {"Play of a track that does not exist", true, 0x03, {0x05}, 5, {0x03, 0x10}},
        {"Test 0x20", true, 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}},
        {"Test, other sub-function", true, 0x19, {0x04}, 3, {0x02}},
        {"unknown command 0x00", true, 0x00, {}, 5, {0x03}},
        {"unknown command 0x1F", true, 0x1F, {}, 5, {0x03}},
        {"SetLoc with two parameters", true, 0x02, {0x00, 0x02}, 3, {0x02}},
        {"GetParam after start-up", true, 0x0F, {}, 3, {0x02, 0x00, 0x00, 0x00, 0x00}},
        {"GetLocL before any sector", true, 0x10, {}, 5, {0x03, 0x80}},
        // At 00:00:00, the seek target before any SetLoc: in track 1's pregap.
        {"GetLocP before any seek", true, 0x11, {}, 3, {0x01, 0x00, 0x00, 0x01, 0x74, 0x00, 0x00, 0x00}},
    };
    const Disc d = make_disc(scratch);
    for (const Case &c : cases) {
        reset_machine();
        cdrom_init(c.disc ? d.path.c_str() : (scratch + "/none.cue").c_str());
        command_run(c.cmd, c.params);
        EXPECT_EQ(irq_type(), c.type) << c.name;
        EXPECT_EQ(response(), c.bytes) << c.name;
        EXPECT_EQ(rd(CD0) & 0x08, 0x08) << c.name << ": parameters consumed";
    }
}

TEST_F(CdromTest, GetIdWithAndWithoutADisc) {
    struct Case {
        const char *name;
        const char *boot_file;  // nullptr: no disc
        bool path_given;        // no disc: an image path that does not open
        u8 first;
        u8 type;
        Bytes second;
    };
    // No disc first: a later cdrom_init(nullptr) keeps the disc already open.
    const Case cases[] = {
        {"no disc", nullptr, false, 0x10, 5, {0x18, 0x80}},
        {"disc of unknown region", "MAIN.EXE", true, 0x02, 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}},
        {"North American disc", "SLUS_123.45", true, 0x02, 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}},
        {"European disc", "SLES_123.45", true, 0x02, 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'E'}},
        {"Japanese disc", "SLPS_123.45", true, 0x02, 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'I'}},
        {"shell open: the image does not open", nullptr, true, 0x10, 5, {0x18, 0x80}},
    };
    write_bytes(scratch + "/exe.bin", Bytes(2048, 0));
    int row = 0;
    for (const Case &c : cases) {
        reset_machine();
        std::string path;
        const std::string dir = scratch + "/" + std::to_string(row++);
        if (c.boot_file)
            path = make_disc(dir, {"--boot", c.boot_file, "--file", std::string(c.boot_file) + "=" + scratch + "/exe.bin"})
                       .path;
        else if (c.path_given)
            path = dir + "/missing.cue";
        else
            cdrom_init((dir + "/eject.cue").c_str());  // no disc left from an earlier test
        cdrom_init(path.empty() ? nullptr : path.c_str());
        command_run(0x1A);
        EXPECT_EQ(irq_type(), 3) << c.name;
        EXPECT_EQ(response(), Bytes({c.first})) << c.name;
        run_for(20000);
        const u64 acked = psx_cycle_count;
        ack();
        // On the line 18,944 cycles after INT3 on the console, counted here from
        // the acknowledge.
        const u64 due = acked + 18944 - PRESENT;
        run_to(due - 1);
        EXPECT_EQ(irq_type(), 0) << c.name << ": counted from the acknowledge";
        run_to(due);
        EXPECT_EQ(irq_type(), c.type) << c.name;
        EXPECT_EQ(response(), c.second) << c.name;
    }
}

// Seek and ReadTOC second responses: each arrives exactly its delay after the
// acknowledge of INT3 (the console's own times are in the table further down).
TEST_F(CdromTest, SecondResponseDelays) {
    struct Case {
        const char *name;
        u32 from_lba;     // SetLoc before the one that sets the target
        u32 target_lba;
        u8 mode;
        bool reading;     // ReadN running (and acknowledged) before the command
        u8 cmd;
        u64 delay;
        Bytes second;
    };
    const Case cases[] = {
        {"SeekL 16 sectors: near", 1000, 1016, 0x00, false, 0x15, 2048, {0x02}},
        {"SeekL 17 sectors: far", 1000, 1017, 0x00, false, 0x15, 1806336, {0x02}},
        {"SeekP backwards 17 sectors: far", 1017, 1000, 0x80, false, 0x16, 1806336, {0x02}},
        {"SeekL while reading", 0, 4, 0x80, true, 0x15, 2048, {0x22}},
        {"ReadTOC", 0, 0, 0x00, false, 0x1E, 30000000, {0x02}},
    };
    const Disc d = make_disc(scratch, {"--min-sectors", "5000"});
    for (const Case &c : cases) {
        reset_machine();
        boot(d.path.c_str());
        command_acked(0x0E, {c.mode});
        command_acked(0x02, bcd_msf(c.from_lba));
        command_acked(0x02, bcd_msf(c.target_lba));
        if (c.reading) {
            command_acked(0x06);
            next_sector();
            response();
            ack();
        }
        command_run(c.cmd);
        EXPECT_EQ(irq_type(), 3) << c.name;
        response();
        run_for(7000);
        const u64 acked = psx_cycle_count;
        ack();
        run_to(acked + c.delay - 1);
        EXPECT_EQ(irq_type(), 0) << c.name;
        run_to(acked + c.delay);
        EXPECT_EQ(irq_type(), 2) << c.name;
        EXPECT_EQ(response(), c.second) << c.name;
    }
}

TEST_F(CdromTest, MotorOnAfterStop) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    command_acked(0x08);
    await_irq();
    ASSERT_EQ(irq_type(), 2);
    EXPECT_EQ(response(), Bytes({0x00})) << "motor off";
    ack();
    command_run(0x07);
    EXPECT_EQ(response(), Bytes({0x00}));
    ack();
    run_for(30000);
    EXPECT_EQ(irq_type(), 2);
    EXPECT_EQ(response(), Bytes({0x02}));
}

TEST_F(CdromTest, SeekKeepsAReadRunningAndSetsTheSeekingBit) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    start_read(0x80, d.data_lba);
    const u64 first = next_sector();
    response();
    ack();
    command_run(0x15);
    EXPECT_EQ(response(), Bytes({0x62}));
    ack();
    run_to(first + PERIOD_2X);
    EXPECT_EQ(irq_type(), 1) << "the read stream runs on";
}

TEST_F(CdromTest, TrackQueriesOnATwoTrackDisc) {
    write_bytes(scratch + "/song.raw", Bytes(2352 * 150, 0x01));
    const Disc d = make_disc(scratch, {"--min-sectors", "600", "--cdda", scratch + "/song.raw", "--pregap", "150"});
    IsoHandle *h = iso_open(d.path.c_str());
    ASSERT_EQ(iso_track_count(h), 2);
    ASSERT_EQ(iso_track_start_lba(h, 2), 750u);
    ASSERT_EQ(iso_sector_count(h), 900u);
    iso_close(h);
    boot(d.path.c_str());

    EXPECT_EQ(command_acked(0x13), Bytes({0x02, 0x01, 0x02}));
    struct Case {
        Bytes param;
        Bytes want;
    };
    const Case cases[] = {
        {{0x01}, {0x02, 0x00, 0x02}},  // track 1 at 00:02
        {{0x02}, {0x02, 0x00, 0x12}},  // LBA 750 + 150 = 00:12
        {{0x00}, {0x02, 0x00, 0x14}},  // disc end: 900 + 150 = 00:14
        {{0xAA}, {0x02, 0x00, 0x14}},
        {{}, {0x02, 0x00, 0x14}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(command_acked(0x14, c.param), c.want) << "GetTD " << (c.param.empty() ? -1 : c.param[0]);

    // Play of the audio track, and where GetLocP finds it.
    EXPECT_EQ(command_acked(0x03, {0x02}), Bytes({0x82}));
    EXPECT_EQ(command_acked(0x11), Bytes({0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x12, 0x00}));
}

TEST_F(CdromTest, DiscSpeedTakesEffectAtGameStart) {
    const Disc d = make_disc(scratch, {"--min-sectors", "1100"});
    struct Case {
        bool started;
        u64 far_seek;
    };
    const Case cases[] = {{false, 1806336}, {true, 903168}};
    u64 first_sector[2] = {};  // ReadN at double speed, from the ReadN's run
    for (const Case &c : cases) {
        reset_machine();
        g_game_divisor = 2;
        boot(d.path.c_str());
        if (c.started) cdrom_notify_game_started();
        command_acked(0x0E, {0x80});
        command_acked(0x02, bcd_msf(1000));
        command_acked(0x02, bcd_msf(1017));
        command_run(0x15);
        response();
        const u64 acked = psx_cycle_count;
        ack();
        run_to(acked + c.far_seek - 1);
        EXPECT_EQ(irq_type(), 0) << "started " << c.started;
        run_to(acked + c.far_seek);
        EXPECT_EQ(irq_type(), 2) << "started " << c.started;
        ack();
        const u64 read_at = command_run(0x06);
        ack();
        first_sector[c.started] = next_sector() - read_at;
    }
    EXPECT_EQ(first_sector[1], first_sector[0] / 2) << "the first sector comes twice as soon";
}

// ---- the console's answer times ------------------------------------------------------

// A span of cycles a measurement must fall in: a console's min-max, or 10 %
// either side of an average.
struct Span {
    u64 lo, hi;
};
constexpr Span around(u64 average) { return {average - average / 10, average + average / 10}; }
constexpr Span NONE = {0, 0};

// Cycles from now until line 2 goes up (0 when it does not within the limit).
u64 cycles_to_line(u64 limit = 100'000'000) {
    const u64 from = psx_cycle_count;
    return run_until(line_up, limit) ? psx_cycle_count - from : 0;
}

// Takes the response under the line and acknowledges it at once; its type.
u8 take_and_ack() {
    const u8 type = irq_type();
    response();
    ack();
    clear_line();
    return type;
}

// A command written and its interrupts taken as soon as their line is up: the
// first response's type and cycles from the write, and with `then` those of the
// interrupt after it, from the first response.
struct Answer {
    u8 first_type;
    u64 first;
    u8 then_type;
    u64 then;
};
Answer timed_command(u8 cmd, const Bytes &params, bool then) {
    command(cmd, params);
    Answer a{};
    a.first = cycles_to_line();
    a.first_type = take_and_ack();
    if (then) {
        a.then = cycles_to_line();
        a.then_type = take_and_ack();
    }
    return a;
}

void expect_in(u64 value, Span span, const char *what) {
    EXPECT_TRUE(value >= span.lo && value <= span.hi)
        << what << ": " << value << " cycles, the console " << span.lo << "-" << span.hi;
}

// Commands timed as the console's drive answers them, the guest acknowledging
// each first response as soon as its line is up. Figures: the console's
// measurements (command write to interrupt) and the controller timings of the
// hardware reference (second responses from the first one's interrupt).
TEST_F(CdromTest, CommandTimesMatchTheConsole) {
    enum Setup { SPINNING, SPINNING_2X, STOPPED, PAUSED };
    enum From { WRITE, FIRST };  // where the second response is timed from
    struct Row {
        const char *name;
        Setup setup;
        u8 cmd;
        Bytes params;
        Span first;
        From from;
        Span second;
    };
    const Row rows[] = {
        {"Init", SPINNING, 0x0A, {}, around(75086), WRITE, around(476300)},
        {"GetStat (Nop)", SPINNING, 0x01, {}, around(45993), WRITE, NONE},
        {"Mute", SPINNING, 0x0B, {}, around(49548), WRITE, NONE},
        {"Demute", SPINNING, 0x0C, {}, around(49208), WRITE, NONE},
        {"SetLoc", SPINNING, 0x02, {0x00, 0x02, 0x10}, around(57955), WRITE, NONE},
        {"SetMode", SPINNING, 0x0E, {0x80}, around(48242), WRITE, NONE},
        {"GetStat with the motor off", STOPPED, 0x01, {}, around(0x5CF4), WRITE, NONE},
        {"GetID", SPINNING, 0x1A, {}, NONE, FIRST, around(0x4A00)},
        {"Pause when paused", PAUSED, 0x09, {}, NONE, FIRST, around(0x1DF2)},
        {"Stop, single speed", SPINNING, 0x08, {}, NONE, FIRST, around(0xD38ACA)},
        {"Stop, double speed", SPINNING_2X, 0x08, {}, NONE, FIRST, around(0x18A6076)},
        {"Stop when stopped", STOPPED, 0x08, {}, NONE, FIRST, around(0x1D7B)},
    };
    const Disc d = make_disc(scratch);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        reset_machine();
        boot(d.path.c_str());
        command_acked(0x0E, {(u8)(r.setup == SPINNING_2X ? 0x80 : 0x00)});
        if (r.setup == STOPPED || r.setup == PAUSED) {
            command_acked(r.setup == STOPPED ? 0x08 : 0x09);
            await_irq();
            ASSERT_EQ(take_and_ack(), 2);
        }
        const Answer a = timed_command(r.cmd, r.params, r.second.hi != 0);
        EXPECT_EQ(a.first_type, 3);
        if (r.first.hi) expect_in(a.first, r.first, "first response");
        if (!r.second.hi) continue;
        EXPECT_EQ(a.then_type, 2);
        expect_in(r.from == WRITE ? a.first + a.then : a.then, r.second, "second response");
    }
}

// A read at each speed: ReadN's answer, its first sector and the sectors after
// it, then Pause's answer and its completion, all from the command writes as
// the console measured them (each interrupt acknowledged as soon as it is up).
TEST_F(CdromTest, ReadTimesMatchTheConsole) {
    struct Row {
        const char *name;
        u8 mode;
        Span read_ack, first_sector, later_sector, pause_ack, pause_done;
    };
    const Row rows[] = {
        {"single speed", 0x00, {34000, 113000}, {668000, 984000}, around(446040), {28600, 43700}, {1006000, 1022500}},
        {"double speed", 0x80, {34000, 131000}, {554000, 1024000}, around(222222), {33900, 43900}, {1028800, 1046300}},
    };
    const Disc d = make_disc(scratch);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        reset_machine();
        boot(d.path.c_str());
        command_acked(0x0E, {r.mode});
        command_acked(0x02, bcd_msf(d.data_lba));
        const Answer read = timed_command(0x06, {}, true);
        ASSERT_EQ(read.first_type, 3);
        ASSERT_EQ(read.then_type, 1);
        expect_in(read.first, r.read_ack, "ReadN's first response");
        expect_in(read.first + read.then, r.first_sector, "first sector");
        for (int k = 0; k < 3; k++) {
            const u64 later = cycles_to_line();
            expect_in(later, r.later_sector, "a later sector");
            ASSERT_EQ(take_and_ack(), 1);
        }
        const Answer pause = timed_command(0x09, {}, true);
        EXPECT_EQ(pause.first_type, 3);
        EXPECT_EQ(pause.then_type, 2);
        expect_in(pause.first, r.pause_ack, "Pause's first response");
        expect_in(pause.first + pause.then, r.pause_done, "Pause's completion");
    }
}

// ---- where the head is -----------------------------------------------------------------

// GetLocL and GetLocP along a guest's seeks and reads. The disc: track 1 (data,
// LBA 0-599) and track 2 (CD-DA) with a 150-sector pregap (LBA 600-749) before
// its start at LBA 750. A drive that holds still reads its subchannel five
// sectors before where it holds; in a pregap the index is 00 and the time
// within the track counts down, reaching zero at the pregap's last sector.
TEST_F(CdromTest, GetLocFollowsSeeksAndReads) {
    write_bytes(scratch + "/song.raw", Bytes(2352 * 150, 0x01));
    const Disc d = make_disc(scratch, {"--min-sectors", "600", "--cdda", scratch + "/song.raw", "--pregap", "150"});
    enum Action { NOTHING, SEEKL, SEEKP, READ3 };
    struct Step {
        const char *name;
        Action action;
        u32 lba;  // target (LBA + 150 below 150 for track 1's pregap)
        i32 header_lba;  // GetLocL: the header of this sector; -1000 an error, -2000 not checked
        Bytes locp;      // GetLocP; empty: not checked
    };
    constexpr i32 FAILS = -1000, UNCHECKED = -2000;
    const Step steps[] = {
        {"power-on, nothing read", NOTHING, 0, FAILS, {}},
        {"SeekL to 00:02:16", SEEKL, 16, 16, {0x01, 0x01, 0x00, 0x00, 0x11, 0x00, 0x02, 0x11}},
        {"ReadN of three sectors from 00:02:30, paused", READ3, 30, 32, {}},
        {"SeekL to 00:05:00", SEEKL, 225, 225, {0x01, 0x01, 0x00, 0x02, 0x70, 0x00, 0x04, 0x70}},
        {"SeekL to 00:01:70 (track 1's pregap)", SEEKL, (u32)-5, UNCHECKED, {1, 0, 0, 0, 0x09, 0, 0x01, 0x65}},
        {"SeekL to 00:02:03 (8 sectors on: 8 less)", SEEKL, 3, 3, {1, 0, 0, 0, 0x01, 0, 0x01, 0x73}},
        {"SeekP into track 2's pregap", SEEKP, 700, FAILS, {0x02, 0x00, 0x00, 0x00, 0x54, 0x00, 0x11, 0x20}},
        {"SeekP into track 2", SEEKP, 760, FAILS, {0x02, 0x01, 0x00, 0x00, 0x05, 0x00, 0x12, 0x05}},
    };
    boot(d.path.c_str());
    command_acked(0x0E, {0x80});
    for (const Step &st : steps) {
        SCOPED_TRACE(st.name);
        if (st.action == SEEKL || st.action == SEEKP) {
            command_acked(0x02, bcd_msf(st.lba));
            command_acked(st.action == SEEKL ? 0x15 : 0x16);
            await_irq();
            ASSERT_EQ(irq_type(), 2);
            EXPECT_EQ(response(), Bytes({0x02}));
            ack();
        } else if (st.action == READ3) {
            start_read(0x80, st.lba);
            for (int k = 0; k < 3; k++) {
                next_sector();
                response();
                ack();
            }
            command_acked(0x09);
            await_irq();
            ASSERT_EQ(irq_type(), 2);
            response();
            ack();
        }
        if (st.header_lba == FAILS) {
            EXPECT_EQ(command_acked(0x10, {}, 5), Bytes({0x03, 0x80})) << "GetLocL";
        } else if (st.header_lba != UNCHECKED) {
            const Bytes raw = raw_sector(d.path, (u32)st.header_lba);
            EXPECT_EQ(command_acked(0x10), Bytes(raw.begin() + 12, raw.begin() + 20))
                << "GetLocL: the sector's header and subheader";
        }
        if (!st.locp.empty()) {
            EXPECT_EQ(command_acked(0x11), st.locp) << "GetLocP";
        }
    }
}

// While a read seeks to its first sector only the seeking bit shows, and GetLocL
// has no header to give.
TEST_F(CdromTest, ReadSeeksBeforeItReads) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    command_acked(0x0E, {0x80});
    command_acked(0x02, bcd_msf(d.data_lba));
    EXPECT_EQ(command_acked(0x06), Bytes({0x42})) << "ReadN";
    EXPECT_EQ(command_acked(0x01), Bytes({0x42})) << "GetStat";
    EXPECT_EQ(command_acked(0x10, {}, 5), Bytes({0x43, 0x80})) << "GetLocL";
    next_sector();
    EXPECT_EQ(response(), Bytes({0x22})) << "the first sector: reading";
    ack();
    EXPECT_EQ(command_acked(0x01), Bytes({0x22})) << "GetStat";

    // Paused while it still seeks: the seeking bit goes with the read.
    command_acked(0x06);
    EXPECT_EQ(command_acked(0x09), Bytes({0x02})) << "Pause";
    await_irq();
    EXPECT_EQ(irq_type(), 2);
    EXPECT_EQ(response(), Bytes({0x02}));
    ack();
    EXPECT_EQ(command_acked(0x01), Bytes({0x02})) << "GetStat after the pause";
}

// A seek past the end of the disc is taken, then fails in its second response
// with the seek-error bit and error byte 0x04; the drive stays usable.
TEST_F(CdromTest, SeekPastTheLeadOutFails) {
    const Disc d = make_disc(scratch);
    IsoHandle *h = iso_open(d.path.c_str());
    const u32 end = iso_sector_count(h);
    iso_close(h);
    struct Row {
        const char *name;
        u8 cmd;
        u32 lba;
        u8 second_type;
        Bytes second;
    };
    const Row rows[] = {
        {"SeekL to the last sector", 0x15, end - 1, 2, {0x02}},
        {"SeekL past the lead-out", 0x15, end + 100, 5, {0x06, 0x04}},
        {"SeekP past the lead-out", 0x16, end + 100, 5, {0x06, 0x04}},
        {"SeekL to 70:00:00", 0x15, 70 * 4500 - 150, 5, {0x06, 0x04}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        reset_machine();
        boot(d.path.c_str());
        command_acked(0x02, bcd_msf(r.lba));
        EXPECT_EQ(command_acked(r.cmd), Bytes({0x42}));
        await_irq();
        EXPECT_EQ(irq_type(), r.second_type);
        EXPECT_EQ(response(), r.second);
        ack();
        EXPECT_EQ(command_acked(0x01), Bytes({0x02})) << "GetStat after the seek";
    }
}

// ---- snapshot block ------------------------------------------------------------------

Bytes save_block() {
    Bytes b((size_t)cdrom_snapshot_bytes());
    cdrom_snapshot_write(b.data());
    return b;
}

TEST_F(CdromTest, SnapshotRoundTripResumesTheSecondResponse) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    start_read(0x80, d.data_lba);
    next_sector();   // one sector in the FIFO, INT1 up
    command(0x1A);   // queued behind INT1
    run_for(60000);  // and due
    ack();           // GetID runs: INT3
    ASSERT_EQ(irq_type(), 3);
    response();
    ack();  // its second response starts counting
    run_for(10000);
    ASSERT_EQ(cdrom_snapshot_bytes(), 4921);
    const Bytes saved = save_block();

    run_for(PERIOD_2X);  // GetID answered, another sector arrived
    EXPECT_EQ(irq_type(), 2);
    ASSERT_NE(save_block(), saved);

    ASSERT_EQ(cdrom_snapshot_read(saved.data(), (int)saved.size()), 1);
    EXPECT_EQ(save_block(), saved);
    EXPECT_EQ(irq_type(), 0);
    const u64 loaded = psx_cycle_count;
    const u64 getid = 18944 - PRESENT;  // from the acknowledge to INT2's flag
    run_to(loaded + getid - 10000 - 1);
    EXPECT_EQ(irq_type(), 0);
    run_to(loaded + getid - 10000);
    EXPECT_EQ(irq_type(), 2) << "GetID resumes from the saved delay";
    EXPECT_EQ(response()[7], 'A');
}

TEST_F(CdromTest, SnapshotKeepsAWaitingCommandAndWhereTheHeadIs) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    command_acked(0x02, bcd_msf(d.data_lba));
    command_acked(0x15);
    await_irq();
    ASSERT_EQ(irq_type(), 2);
    response();
    ack();
    const Bytes landed = command_acked(0x10);
    ASSERT_EQ(landed.size(), 8u);

    command(0x10);  // GetLocL, written and not yet taken
    const u64 written = psx_cycle_count;
    run_for(10000);
    const Bytes saved = save_block();
    settle();
    const u64 runs_after = psx_cycle_count - written;
    EXPECT_EQ(response(), landed);
    ack();

    cdrom_init(d.path.c_str());  // power-on: nothing known
    EXPECT_EQ(command_acked(0x10, {}, 5), Bytes({0x03, 0x80}));
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), (int)saved.size()), 1);
    const u64 loaded = psx_cycle_count;
    settle();
    EXPECT_EQ(psx_cycle_count - loaded, runs_after - 10000) << "the command waits out what was left";
    EXPECT_EQ(irq_type(), 3);
    EXPECT_EQ(response(), landed) << "the head is where it was";
    ack();

    // A block an older build wrote: zeros where the head's flags and the
    // waiting command's delay are. A sector taken means the head is known.
    Bytes old = saved;
    for (size_t at : {4876, 4908, 4909, 4910}) old[at] = 0;
    cdrom_init(d.path.c_str());
    ASSERT_EQ(cdrom_snapshot_read(old.data(), (int)old.size()), 1);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 0u) << "its command runs at the next step";
    settle();
    EXPECT_EQ(response(), landed);
}

TEST_F(CdromTest, SnapshotRefusesABlockItCouldNotHaveWritten) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    start_read(0xA0, d.data_lba);
    next_sector();
    command(0x01);  // waiting behind INT1
    const Bytes good = save_block();

    auto put32 = [](Bytes &b, size_t at, u32 v) {
        for (int k = 0; k < 4; k++) b[at + (size_t)k] = (u8)(v >> (8 * k));
    };
    struct Case {
        const char *name;
        size_t offset;
        u32 value;
        int width;  // 1 or 4 bytes
    };
    const Case cases[] = {
        {"index register 4", 0, 4, 1},
        {"interrupt enable above 5 bits", 3, 0x20, 1},
        {"latch neither 0 nor 1", 5, 2, 4},
        {"presentation delay negative", 17, 0xFFFFFFFF, 4},
        {"parameter count 17", 37, 17, 4},
        {"response read past the count", 57, 9, 4},
        {"response count 17", 61, 17, 4},
        {"data read position past the size", 2405, 2341, 4},
        {"data size 2,341", 2413, 2341, 4},
        {"last sector byte count 4,096", 4761, 4096, 4},
        {"read sector position negative", 4799, 0xFFFFFFFF, 4},
        {"read command 0x07", 4804, 7, 1},
        {"disc speed divisor 3", 4863, 3, 4},
        {"sectors per frame 0", 4871, 0, 4},
        {"head flags without their marker", 4876, 1, 1},
        {"head flags with an unknown bit", 4876, 0x84, 1},
        {"padding after the head flags", 4877, 1, 1},
        {"waiting command's delay beyond any first response", 4910, 0x10, 1},
        {"queued parameter count 17", 4911, 17, 4},
        {"held INT1 flag 2", 4919, 2, 1},
    };
    for (const Case &c : cases) {
        Bytes bad = good;
        if (c.width == 1) bad[c.offset] = (u8)c.value;
        else put32(bad, c.offset, c.value);
        EXPECT_EQ(cdrom_snapshot_read(bad.data(), (int)bad.size()), 0) << c.name;
        EXPECT_EQ(save_block(), good) << c.name << ": the controller was changed";
    }
    EXPECT_EQ(cdrom_snapshot_read(good.data(), 4920), 0) << "wrong size";
    EXPECT_EQ(cdrom_snapshot_read(nullptr, 4921), 0);
    EXPECT_EQ(cdrom_snapshot_read(good.data(), 4921), 1);
}

// ---- speed-ups: instant budget, warm routes, bursts -------------------------------------

std::string route_stats() {
    char buf[512];
    const int n = cdrom_warm_route_stats_json(buf, sizeof buf);
    EXPECT_EQ(n, (int)std::strlen(buf));
    return buf;
}

long long route_stat(const char *key) { return json_member_number(route_stats(), key); }

// ReadN issued and its INT3 acknowledged; returns the cycle of the acknowledge.
u64 read_acked(u8 read_cmd = 0x06) {
    command_run(read_cmd);
    EXPECT_EQ(irq_type(), 3);
    response();
    run_for(PRESENT);
    const u64 at = psx_cycle_count;
    ack();
    clear_line();
    return at;
}

// The sector INT1s come `period` cycles apart, from `first` on; each is
// acknowledged at once.
void expect_sectors_every(u64 first, u64 period, int count, const char *what) {
    for (int k = 0; k < count; k++) {
        const u64 due = first + (u64)k * period;
        run_to(due - 1);
        EXPECT_EQ(irq_type(), 0) << what << ": sector " << k << " early";
        run_to(due);
        EXPECT_EQ(irq_type(), 1) << what << ": sector " << k;
        response();
        ack();
        clear_line();
    }
}

TEST_F(CdromTest, InstantBudgetSpreadsSectorsOverTheFrame) {
    const Disc d = make_disc(scratch);
    struct Case {
        int budget;
        u64 period;
    } cases[] = {{32, 17640}, {1, 564480}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.budget);
        reset_machine();
        boot(d.path.c_str());
        cdrom_set_instant_rate(c.budget);
        cdrom_set_speed(0);
        const u64 ran = start_read(0x80, d.data_lba);
        expect_sectors_every(ran + c.period, c.period, 3, "instant");
    }
    cdrom_set_instant_rate(32);
    cdrom_set_speed(1);
}

TEST_F(CdromTest, WarmRouteRegistrationRefusals) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    std::vector<i32> lbas(65, 30);
    cdrom_register_warm_route(20, lbas.data(), 0, 8);
    cdrom_register_warm_route(20, lbas.data(), 65, 8);
    cdrom_register_warm_route(20, nullptr, 3, 8);
    cdrom_register_warm_route(-1, lbas.data(), 3, 8);
    EXPECT_EQ(route_stats(),
              "\"configured\":0,\"enabled\":0,\"armed\":0,\"active\":0,\"routes\":0,\"active_route\":-1,"
              "\"arm_lba\":-1,\"route_entries\":0,\"next_entry\":0,\"rate\":0,\"matches\":0,\"mismatches\":0,"
              "\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0");
    cdrom_register_warm_route(20, lbas.data(), 64, 0);
    EXPECT_EQ(route_stat("routes"), 1);
    EXPECT_EQ(route_stat("rate"), 1) << "clamped up";
    EXPECT_EQ(route_stat("route_entries"), 64);
    for (int k = 1; k < 16; k++) cdrom_register_warm_route(20 + k, lbas.data(), 2, 9999);
    EXPECT_EQ(route_stat("routes"), 16);
    cdrom_register_warm_route(99, lbas.data(), 2, 8);
    EXPECT_EQ(route_stat("routes"), 16) << "a 17th route";
    boot(d.path.c_str());
    EXPECT_EQ(route_stat("routes"), 0) << "cdrom_init clears the routes";

    char small[8] = "xxxxxxx";
    EXPECT_EQ(cdrom_warm_route_stats_json(nullptr, 100), 100);
    EXPECT_EQ(cdrom_warm_route_stats_json(small, 0), 0);
    EXPECT_EQ(std::string(small), "xxxxxxx");
    EXPECT_GT(cdrom_warm_route_stats_json(small, 8), 8) << "the length it would have written";
    EXPECT_EQ(std::string(small), "\"config");
}

TEST_F(CdromTest, WarmRouteTracksSetLocArmMatchRetryAndMismatch) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    const i32 first[] = {200, 201, 205};
    const i32 second[] = {300};
    cdrom_register_warm_route(100, first, 3, 64);
    cdrom_register_warm_route(150, second, 1, 8);
    struct Step {
        i32 setloc;
        int armed, active, active_route, next;
        long long matches, mismatches;
    } steps[] = {
        {300, 0, 0, -1, 0, 0, 0},  // nothing armed: nothing happens
        {100, 1, 0, -1, 0, 0, 0},  // arm
        {200, 0, 1, 0, 1, 1, 0},   // the first entry: active
        {200, 0, 1, 0, 1, 1, 0},   // a retry of the last LBA
        {201, 0, 1, 0, 2, 1, 0},
        {205, 0, 1, 0, 3, 1, 0},   // the last entry
        {206, 0, 0, -1, 0, 1, 1},  // elsewhere: dropped
        {100, 1, 0, -1, 0, 1, 1},
        {150, 1, 0, -1, 0, 1, 1},  // another route's arm LBA re-arms
        {300, 0, 1, 1, 1, 2, 1},
        {100, 1, 0, -1, 0, 2, 1},  // an arm LBA while active
        {999, 0, 0, -1, 0, 2, 2},  // armed, no route starts there
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.setloc);
        command_acked(0x02, bcd_msf((u32)st.setloc));
        EXPECT_EQ(route_stat("armed"), st.armed) << route_stats();
        EXPECT_EQ(route_stat("active"), st.active);
        EXPECT_EQ(route_stat("active_route"), st.active_route);
        EXPECT_EQ(route_stat("next_entry"), st.next);
        EXPECT_EQ(route_stat("matches"), st.matches);
        EXPECT_EQ(route_stat("mismatches"), st.mismatches);
    }
    // The state's JSON: an active route describes itself; otherwise route 0.
    command_acked(0x02, bcd_msf(150));
    command_acked(0x02, bcd_msf(300));
    EXPECT_EQ(route_stats(),
              "\"configured\":1,\"enabled\":1,\"armed\":0,\"active\":1,\"routes\":2,\"active_route\":1,"
              "\"arm_lba\":150,\"route_entries\":1,\"next_entry\":1,\"rate\":8,\"matches\":3,\"mismatches\":2,"
              "\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0");
    cdrom_warm_route_set_enabled(0);
    EXPECT_EQ(route_stats(),
              "\"configured\":1,\"enabled\":0,\"armed\":0,\"active\":0,\"routes\":2,\"active_route\":-1,"
              "\"arm_lba\":100,\"route_entries\":3,\"next_entry\":0,\"rate\":64,\"matches\":3,\"mismatches\":2,"
              "\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0");
    command_acked(0x02, bcd_msf(100));
    EXPECT_EQ(route_stat("armed"), 0) << "switched off: no tracking";
    cdrom_warm_route_set_enabled(1);
    command_acked(0x02, bcd_msf(100));
    EXPECT_EQ(route_stat("armed"), 1);
}

// Sets the route up and makes it active at the data file's first sector.
void activate_route(u32 arm, u32 lba, int rate) {
    const i32 entries[] = {(i32)lba, (i32)lba + 1};
    cdrom_register_warm_route((int)arm, entries, 2, rate);
    command_acked(0x02, bcd_msf(arm));
    command_acked(0x02, bcd_msf(lba));
    ASSERT_EQ(cdrom_warm_route_active(), 1);
}

TEST_F(CdromTest, WarmRoutePacesSectorsAtItsRateWhateverTheDivisor) {
    const Disc d = make_disc(scratch);
    struct Case {
        int rate;
        i32 divisor;
        u8 mode;
        u64 period;
    } cases[] = {
        {64, 1, 0x80, 8820},   // 564,480 / 64
        {64, 4, 0x00, 8820},   // single speed, divisor 4: the same
        {64, 0, 0x80, 8820},   // instant mode: the same
        {4096, 2, 0x80, 500},  // never below 500
        {1, 1, 0x80, 564480},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "rate " << c.rate << " divisor " << c.divisor);
        reset_machine();
        boot(d.path.c_str());
        g_disc_speed_divisor = c.divisor;
        command_acked(0x0E, {c.mode});
        activate_route(10, d.data_lba, c.rate);
        const long long sectors = route_stat("sectors");
        // The stream waits while the ReadN's INT3 is up: the first sector comes
        // one period after its acknowledge.
        const u64 acked = read_acked();
        expect_sectors_every(acked + c.period, c.period, 3, "route");
        EXPECT_EQ(route_stat("sectors") - sectors, 3);
        CdromBurst b;
        ASSERT_EQ(cdrom_get_bursts(&b, 1), 1);
        EXPECT_EQ(b.rate, (u32)c.rate);
        EXPECT_EQ(b.divisor, 0u) << "a route paces";
    }
    g_disc_speed_divisor = 1;
}

TEST_F(CdromTest, WarmRouteStreamWaitsForTheGuestAndCountsItsWaits) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    command_acked(0x0E, {0x80});
    activate_route(10, d.data_lba, 64);
    const u64 acked = read_acked();
    const u64 due = acked + 8820;
    run_to(due);
    ASSERT_EQ(irq_type(), 1);
    const long long waits = route_stat("consumer_waits");
    // INT1 not acknowledged for ten periods: no sector is read meanwhile.
    run_to(due + 10 * 8820);
    EXPECT_EQ(route_stat("sectors"), 1);
    EXPECT_GT(route_stat("consumer_waits"), waits);
    EXPECT_EQ(route_stat("consumer_wait_cycles"), (long long)(10 * 8820 + 5000))
        << "every cycle since the sector fell due, the ReadN's INT3 included";
    CdromDebugSnapshot snap;
    cdrom_debug_snapshot(&snap);
    EXPECT_EQ(snap.int1_held_now, 0) << "nothing overwritten, nothing held";
    EXPECT_EQ(drain_by_dma(), cooked_sector(d.path, d.data_lba));
    response();
    const u64 k = psx_cycle_count;
    ack();
    clear_line();
    run_to(k + 8820);
    EXPECT_EQ(irq_type(), 1) << "the next sector one period after the acknowledge";
    EXPECT_EQ(drain_by_dma(), cooked_sector(d.path, d.data_lba + 1));
}

TEST_F(CdromTest, BurstsComeNewestFirst) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    const u32 total = cdrom_get_burst_total();
    const u64 f0 = 1u << 28;  // beyond any earlier test's frames
    auto burst_of_two = [&](u64 frame) {
        s_frame_count = frame;
        start_read(0x80, d.data_lba);
        const u64 first = next_sector();
        response();
        ack();
        clear_line();
        expect_sectors_every(first + PERIOD_2X, PERIOD_2X, 1, "burst");
        command_acked(0x09);
        run_for(2000000);
        ack();
        clear_line();
    };
    burst_of_two(f0);
    burst_of_two(f0 + 30);  // 30 frames on: the same burst
    burst_of_two(f0 + 61);  // 31 frames after the last sector: a new one
    EXPECT_EQ(cdrom_get_burst_total() - total, 2u);
    CdromBurst b[4];
    EXPECT_EQ(cdrom_get_bursts(b, 0), 0);
    ASSERT_EQ(cdrom_get_bursts(b, 2), 2);
    EXPECT_EQ(b[0].first_frame, (u32)(f0 + 61));
    EXPECT_EQ(b[0].sectors, 2u);
    EXPECT_EQ(b[1].first_frame, (u32)f0);
    EXPECT_EQ(b[1].last_frame, (u32)(f0 + 30));
    EXPECT_EQ(b[1].sectors, 4u);
    EXPECT_EQ(b[1].rate, 32u);
    EXPECT_EQ(b[1].divisor, 1u);
    EXPECT_EQ(b[1].zero, 0u);
    EXPECT_LE(b[1].first_tick, b[0].last_tick);
}

// ---- diagnostics -----------------------------------------------------------------

std::string timing_stats() {
    char buf[2048];
    const int n = cdrom_timing_stats_json(buf, (int)sizeof buf);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, (int)sizeof buf);
    return "{" + std::string(buf) + "}";
}

u64 stat(const std::string &json, const char *key) { return (u64)json_member_number(json, key); }

// A guest's register script on a built disc: the trace, command and sector
// records come in order, each with the controller's state at that point.
TEST_F(CdromTest, RingsRecordAGuestsScriptInOrder) {
    const Disc d = make_disc(scratch);
    const CdromTraceRecord *trace = nullptr;
    EXPECT_EQ(cdrom_debug_get_trace(&trace), 0u);
    EXPECT_EQ(trace, nullptr) << "no storage before the first record";
    cdrom_init(d.path.c_str());
    ASSERT_EQ(cdrom_debug_get_trace(&trace), 1u);
    EXPECT_EQ(trace[0].kind, 'N');
    EXPECT_EQ(trace[0].value, 1u);

    boot(d.path.c_str());
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_sector_history();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u);

    s_frame_count = 7;
    command(0x1A);  // GetID
    ASSERT_EQ(cdrom_debug_get_trace(&trace), 2u) << "the writes; the drive takes the command later";
    settle();
    ASSERT_EQ(cdrom_debug_get_trace(&trace), 4u);
    const struct {
        char kind;
        u32 address, value;
        u8 irq_flag;
    } first[] = {{'W', CD0, 0, 0}, {'W', CD1, 0x1A, 0}, {'C', 0, 0x1A, 0}, {'I', 0, 3, 3}};
    for (u64 i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(trace[i].seq, i);
        EXPECT_EQ(trace[i].kind, (u8)first[i].kind);
        EXPECT_EQ(trace[i].address, first[i].address);
        EXPECT_EQ(trace[i].value, first[i].value);
        EXPECT_EQ(trace[i].irq_flag, first[i].irq_flag);
        EXPECT_EQ(trace[i].frame, 7u);
        EXPECT_EQ(trace[i].status, 0x02);
    }
    run_for(PRESENT);
    EXPECT_EQ(trace[4].kind, 'F');
    EXPECT_EQ(trace[4].value, 3u);
    EXPECT_NE(trace[4].i_stat & (1u << PSX_IRQ_CDROM), 0u);
    response();
    ack();
    clear_line();
    await_irq();
    EXPECT_EQ(irq_type(), 2);
    EXPECT_EQ(response().size(), 8u);
    ack();
    clear_line();

    cdrom_timing_reset();
    const u64 read_ran = start_read(0x80, d.data_lba);  // SetMode double speed, SetLoc, ReadN
    const u64 first_sector = next_sector() - read_ran;
    run_for(PRESENT);

    const CdromCommandRecord *cmds = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&cmds), 4u);
    const Bytes msf = bcd_msf(d.data_lba);
    EXPECT_EQ(cmds[0].command, 0x1A);
    EXPECT_EQ(cmds[0].kind, 'C');
    EXPECT_EQ(cmds[0].pending_command, 0x1A);
    EXPECT_EQ(cmds[0].second_response_armed, 1);
    EXPECT_EQ(cmds[1].command, 0x0E);
    EXPECT_EQ(cmds[1].param_count, 1);
    EXPECT_EQ(cmds[1].params[0], 0x80);
    EXPECT_EQ(cmds[1].mode, 0x80) << "state after the command";
    EXPECT_EQ(cmds[2].command, 0x02);
    ASSERT_EQ(cmds[2].param_count, 3);
    EXPECT_EQ(Bytes(cmds[2].params, cmds[2].params + 3), msf);
    EXPECT_EQ(cmds[2].seek_minute * 4500 + cmds[2].seek_second * 75 + cmds[2].seek_sector, d.data_lba + 150);
    EXPECT_EQ(cmds[3].command, 0x06);
    EXPECT_EQ(cmds[3].reading, 1);
    EXPECT_EQ(cmds[3].read_command, 0x06);
    EXPECT_EQ(cmds[3].status & 0x60, 0x40) << "seeking";
    EXPECT_EQ(cmds[3].irq_flag, 3);
    for (u64 i = 0; i < 4; i++) EXPECT_EQ(cmds[i].seq, i);

    const CdromSectorRecord *sectors = nullptr;
    ASSERT_EQ(cdrom_debug_get_sector_history(&sectors), 1u);
    EXPECT_EQ(sectors[0].lba, (i32)d.data_lba);
    EXPECT_EQ(sectors[0].fifo_bytes, 2048);
    EXPECT_EQ(sectors[0].delivered, 1);
    EXPECT_EQ(sectors[0].skipped, 0);
    EXPECT_EQ(sectors[0].mode, 0x80);
    EXPECT_EQ(sectors[0].preview_bytes, 128);
    for (u32 j = 0; j < 128; j++) ASSERT_EQ(sectors[0].preview[j], data_byte(0, j)) << j;
    const u64 total = cdrom_debug_get_trace(&trace);
    bool seen = false;
    for (u64 i = 0; i < total; i++) seen |= trace[i].kind == 'S' && trace[i].value == d.data_lba;
    EXPECT_TRUE(seen) << "an 'S' record for the sector";

    // The last sector: 2,048 bytes, so 100 from 2,040 copies 8.
    u8 tail[100] = {};
    CdromLastSectorInfo info{};
    EXPECT_EQ(cdrom_debug_copy_last_sector(2040, 100, tail, &info), 8u);
    for (u32 j = 0; j < 8; j++) EXPECT_EQ(tail[j], data_byte(0, 2040 + j)) << j;
    EXPECT_EQ(info.last_lba, (i32)d.data_lba);
    EXPECT_EQ(info.last_sector_bytes, 2048u);
    EXPECT_EQ(info.data_size, 2048u);
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 100, tail, nullptr), 0u);
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 100, nullptr, &info), 0u);

    // One sector handled on time, its INT1 set at once and on line 2 after the
    // presentation delay.
    const std::string st = timing_stats();
    EXPECT_EQ(stat(st, "records"), 1u) << st;
    EXPECT_EQ(stat(st, "data_sectors"), 1u);
    EXPECT_EQ(stat(st, "schedule_exact"), 1u);
    EXPECT_EQ(stat(st, "irq_armed"), 1u);
    EXPECT_EQ(stat(st, "arm_delay_max"), 0u);
    EXPECT_EQ(stat(st, "intc_exposed"), 1u);
    EXPECT_EQ(stat(st, "exposure_delay_max"), PRESENT);
    EXPECT_EQ(stat(st, "stream_starts"), 1u);
    EXPECT_EQ(stat(st, "read_start_count"), 1u);
    EXPECT_EQ(stat(st, "read_start_cycles"), first_sector);
    EXPECT_EQ(stat(st, "latency_upper_cycles"), first_sector);
}

TEST_F(CdromTest, QueuedCommandIsRecordedAsQueued) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    cdrom_debug_clear_command_history();
    command_run(0x01);
    command(0x19, {0x20});  // written while INT3 is up
    const CdromCommandRecord *cmds = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&cmds), 2u);
    EXPECT_EQ(cmds[1].kind, 'Q');
    EXPECT_EQ(cmds[1].command, 0x19);
    EXPECT_EQ(cmds[1].param_count, 1);
    EXPECT_EQ(cmds[1].queued, 1);
    run_for(100000);
    ack();
    ASSERT_EQ(cdrom_debug_get_command_history(&cmds), 3u);
    EXPECT_EQ(cmds[2].kind, 'C');
    EXPECT_EQ(cmds[2].command, 0x19);
    EXPECT_EQ(cmds[2].params[0], 0x20);
    EXPECT_EQ(cmds[2].queued, 0);
}

TEST_F(CdromTest, TimingStatisticsAfterAResetWithNoSectors) {
    const Disc d = make_disc(scratch);
    boot(d.path.c_str());
    start_read(0x80, d.data_lba);
    next_sector();  // one sector
    run_for(PRESENT);
    ack();
    clear_line();
    cdrom_timing_reset();
    const u64 reset_at = psx_get_cycle_count();
    command_acked(0x09);  // Pause before the next sector
    run_for(12345);
    const std::string st = timing_stats();
    EXPECT_EQ(stat(st, "records"), 0u) << st;
    EXPECT_EQ(stat(st, "data_sectors"), 0u);
    EXPECT_EQ(stat(st, "data_span_cycles"), 0u);
    EXPECT_EQ(stat(st, "window_cycles"), psx_get_cycle_count() - reset_at);
    EXPECT_EQ(stat(st, "stream_starts"), 0u);
    EXPECT_EQ(stat(st, "pause_count"), 1u);
    char small[8];
    EXPECT_GT(cdrom_timing_stats_json(small, (int)sizeof small), 8);
    EXPECT_EQ(std::strlen(small), 7u);
    EXPECT_EQ(cdrom_timing_stats_json(nullptr, 10), 0);
    EXPECT_EQ(cdrom_timing_stats_json(small, 0), 0);
}

TEST_F(CdromTest, TraceRingKeepsTheNewest65536) {
    cdrom_init(nullptr);  // record 0
    for (int i = 0; i < 65536; i++) cdrom_read(CD0);
    const CdromTraceRecord *trace = nullptr;
    ASSERT_EQ(cdrom_debug_get_trace(&trace), 65537u);
    EXPECT_EQ(trace[0].seq, 65536u) << "the 65,537th record took slot 0";
    EXPECT_EQ(trace[0].kind, 'R');
    EXPECT_EQ(trace[1].seq, 1u);
    cdrom_debug_clear_trace();
    EXPECT_EQ(cdrom_debug_get_trace(&trace), 0u);
    EXPECT_EQ(trace[0].seq, 0u);
    EXPECT_EQ(trace[0].kind, 0);
    CdromDebugSnapshot snap;
    cdrom_read(CD0);
    cdrom_debug_snapshot(&snap);
    EXPECT_EQ(snap.trace_seq, 1u);
}

}  // namespace
