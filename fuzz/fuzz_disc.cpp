// Disc images and CUE sheets: the input up to its first NUL byte is written as
// disc.cue, the rest as disc.bin (without a NUL, both hold the whole input), so
// a sheet that names "disc.bin" reaches the image. Each file then goes through
// what start-up does with a disc: the drive's open and a short command session
// (identification, table of contents, reads of data and audio sectors), the
// identity check, and the file look-ups of the text-image guard.
#include <cstdint>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "devices/cdrom.h"
#include "devices/disc_identity.h"
#include "devices/iso_reader.h"
#include "devices/iso_reader_c.h"
#include "devices/spu.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr u32 CD0 = 0x1F801800, CD1 = 0x1F801801, CD2 = 0x1F801802, CD3 = 0x1F801803;

void cd_write(u32 address, u8 value) { cdrom_write(address, value); }
u8 cd_read(u32 address) { return cdrom_read(address); }

// Issues a command and serves its interrupts for a while: responses are drained,
// data sectors (up to sectors of them) are taken through the data port, and
// every interrupt is acknowledged. Ends at a second response or an error.
void drive(u8 cmd, std::initializer_list<u8> params, int sectors = 0) {
    cd_write(CD0, 0);
    for (u8 p : params) cd_write(CD2, p);
    cd_write(CD1, cmd);
    int taken = 0;
    for (int step = 0; step < 48; step++) {
        cdrom_advance(60000);
        cd_write(CD0, 1);
        const u8 type = cd_read(CD3) & 7;
        if (type == 0) continue;
        for (int i = 0; i < 16 && (cd_read(CD0) & 0x20); i++) cd_read(CD1);
        if (type == 1) {
            cd_write(CD0, 0);
            cd_write(CD3, 0x80);
            if (taken & 1) {  // every other sector through DMA channel 3
                for (int i = cdrom_dma_sector_word_count(); i > 0 && cdrom_dma_ready(); i--) cdrom_dma_read();
            } else {
                for (int i = 0; i < 2340; i++) cd_read(CD2);
            }
            cd_write(CD3, 0x00);
            taken++;
        }
        cd_write(CD0, 1);
        cd_write(CD3, 0x1F);
        if (type == 5 || type == 2 || (type == 1 && taken >= sectors)) break;
    }
    i_stat = 0;
}

u8 bcd(u32 v) { return (u8)((v / 10) << 4 | v % 10); }

// SetLoc to an LBA (the drive adds the two-second lead-in).
void set_loc(u32 lba) {
    const u32 a = lba + 150;
    drive(0x02, {bcd(a / 4500 % 100), bcd(a % 4500 / 75), bcd(a % 75)});
}

// The drive's session: identification, the table of contents, data reads, XA
// streams at the start of the disc's first files (their sectors as ISO 9660
// places them), and CD-DA play.
void drive_session(const std::vector<u32> &file_lbas) {
    drive(0x0A, {});                    // Init
    drive(0x1A, {});                    // GetID
    drive(0x13, {});                    // GetTN
    drive(0x14, {0x00});                // GetTD of the disc's end
    drive(0x14, {0x02});                // GetTD of track 2
    drive(0x0E, {0x80});                // SetMode: double speed
    set_loc(16);
    drive(0x06, {}, 3);                 // ReadN, three sectors
    drive(0x09, {});                    // Pause
    drive(0x0E, {0xE8});                // SetMode: XA with the filter, whole sectors
    drive(0x0D, {0x01, 0x01});          // SetFilter: file 1, channel 1
    for (u32 lba : file_lbas) {
        set_loc(lba);
        drive(0x1B, {}, 2);             // ReadS
        drive(0x09, {});
    }
    drive(0x0E, {0x01});                // SetMode: CD-DA
    drive(0x03, {0x02});                // Play track 2
    drive(0x11, {});                    // GetLocP
    drive(0x08, {});                    // Stop
    std::vector<i16> audio(2 * 512);
    spu_render(audio.data(), 512);
}

// The text-image guard's look-ups, and every directory of the root once.
// Returns where the root's first few files start.
std::vector<u32> look_up_files(const std::string &path) {
    std::vector<u32> lbas;
    PS1::ISOReader reader;
    if (!reader.Open(path)) return lbas;
    std::vector<u8> buffer(64 * 1024);
    reader.ReadFile("SYSTEM.CNF", buffer.data(), 2047);
    PS1::ISOFileEntry entry;
    reader.FindFile("PSX.EXE", entry);
    reader.ReadFile("MAIN.EXE", buffer.data(), buffer.size());
    int listed = 0;
    for (const PS1::ISOFileEntry &e : reader.ListFiles("")) {
        if (!e.is_directory) {
            if (lbas.size() < 4) lbas.push_back(e.lba);
            continue;
        }
        if (++listed > 8) continue;
        for (const PS1::ISOFileEntry &f : reader.ListFiles(e.name))
            reader.ReadFile(e.name + "/" + f.name, buffer.data(), 4096);
    }
    return lbas;
}

void read_through_handle(const std::string &path) {
    IsoHandle *h = iso_open(path.c_str());
    if (!h) return;
    std::vector<u8> raw(2352);
    const u32 count = iso_sector_count(h);
    for (u32 lba : {0u, 16u, count / 2, count ? count - 1 : 0, count})
        iso_read_sector(h, lba, raw.data()), iso_read_raw_sector(h, lba, raw.data(), (int)raw.size());
    for (int t = 0; t <= iso_track_count(h) + 1 && t < 101; t++)
        iso_track_start_lba(h, t), iso_track_pregap_lba(h, t), iso_track_is_audio(h, t);
    iso_close(h);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    interrupts_reset_for_tests();
    psx_cycles_reset_for_tests();
    spu_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const FuzzSplit parts = fuzz_split_at_nul(data, size);
    const std::string cue = fuzz_write("disc.cue", parts.first, parts.first_size);
    const std::string bin = fuzz_write("disc.bin", parts.second, parts.second_size);
    for (const std::string &path : {cue, bin}) {
        const std::vector<u32> file_lbas = look_up_files(path);
        cdrom_init(path.c_str());
        drive_session(file_lbas);
        read_through_handle(path);
        TolvaneV4::identify_disc(path, "SLUS-00001", 0x12345678u, true, true);
    }
    return 0;
}
