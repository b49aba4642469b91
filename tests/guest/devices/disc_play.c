/* CD audio the way a game starts it: Init, the track count (GetTN), a track's
 * start (GetTD), Play with the track number, then SetLoc to that start and Play
 * without a parameter; each time GetLocP is polled until the position has moved
 * on by two sectors, then the drive is paused. The track comes from the test at
 * INPUT_TRACK (binary).
 *   values[0] GetTN's last track, values[1] GetTD: minutes * 256 + seconds
 *   values[2] Play(track)'s first response type (3, or 5 when refused)
 *   values[3] GetLocP's track, values[4] its index, values[5] its absolute
 *             position in sectors (all decoded from BCD) once it moved on
 *   values[6] Play()'s first response type (SetLoc to where Play(track) began),
 *   values[7] GetLocP's track after it, values[8] its absolute position
 * Status: 0 done; 20 Init; 21 SetMode; 22 GetTN; 23 GetTD; 24 the position never
 * moved; 25 Pause; 26 SetLoc. */
#include "../frontend/cdrom_io.h"

#define INPUT_TRACK MMIO32(0x80180000u)
#define POLLS 400

static u32 bcd_value(u8 b) { return (b >> 4) * 10 + (b & 0xF); }

static u8 to_bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

static u32 absolute_of(const u8 *loc) { return (bcd_value(loc[5]) * 60 + bcd_value(loc[6])) * 75 + bcd_value(loc[7]); }

/* Polls GetLocP until the absolute position is two sectors past where the first
 * poll found it (in *first); the last response in loc, 0 when it moved. */
static int wait_progress(u32 *first, u8 *loc) {
    int poll;
    for (poll = 0; poll < POLLS; poll++) {
        volatile int spin;
        if (cd_command(0x11, 0, 0, 0) != CD_INT3 || cd_last_response(loc, 8) != 8) return 1;
        if (poll == 0) *first = absolute_of(loc);
        else if (absolute_of(loc) >= *first + 2) return 0;
        for (spin = 0; spin < 4000; spin++) {
        }
    }
    return 1;
}

static void pause_drive(void) {
    if (cd_command(0x09, 0, 0, 0) != CD_INT3 || cd_second_response() != CD_INT2) end_top_level_dispatch(25);
}

int main(void) {
    const u32 track = INPUT_TRACK;
    u8 mode = 0x00, param, resp[8], loc[8], msf[3];
    u32 first, again;
    int type;

    cd_init_port();
    if (cd_command(0x0A, 0, 0, 0) != CD_INT3 || cd_second_response() != CD_INT2) end_top_level_dispatch(20);
    if (cd_command(0x0E, &mode, 1, 0) != CD_INT3) end_top_level_dispatch(21);
    if (cd_command(0x13, 0, 0, 0) != CD_INT3 || cd_last_response(resp, 3) != 3) end_top_level_dispatch(22);
    guest_result(0, bcd_value(resp[2]));
    param = to_bcd(track);
    if (cd_command(0x14, &param, 1, 0) != CD_INT3 || cd_last_response(resp, 3) != 3) end_top_level_dispatch(23);
    guest_result(1, bcd_value(resp[1]) << 8 | bcd_value(resp[2]));

    type = cd_command(0x03, &param, 1, 0);
    guest_result(2, (u32)type);
    if (type != CD_INT3) end_top_level_dispatch(0);
    if (wait_progress(&first, loc)) end_top_level_dispatch(24);
    guest_result(3, bcd_value(loc[0]));
    guest_result(4, bcd_value(loc[1]));
    guest_result(5, absolute_of(loc));
    pause_drive();

    /* Where Play(track) began (the first poll came before its first sector). */
    msf[0] = to_bcd(first / 4500);
    msf[1] = to_bcd(first / 75 % 60);
    msf[2] = to_bcd(first % 75);
    if (cd_command(0x02, msf, 3, 0) != CD_INT3) end_top_level_dispatch(26);
    type = cd_command(0x03, 0, 0, 0);
    guest_result(6, (u32)type);
    if (type != CD_INT3) end_top_level_dispatch(0);
    if (wait_progress(&again, loc)) end_top_level_dispatch(24);
    guest_result(7, bcd_value(loc[0]));
    guest_result(8, absolute_of(loc));
    pause_drive();
    end_top_level_dispatch(0);
}
