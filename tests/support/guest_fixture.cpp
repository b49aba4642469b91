/*
 * Puts the emulated machine into a known state for a test and reads back what a guest program
 * reports through a mailbox in guest RAM. The reset calls each core module's own reset, then loads
 * a BIOS image; the timing variant builds on it and adds renderer and DMA setup. The availability
 * check uses the same reset in a forked child, runs a tiny boot ROM there and turns the child's
 * exit status into an answer that is kept for the rest of the process.
 */
#include "support/guest_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_scheduler.h"
#include "core/psx_timing.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/fntrace.h"
#include "exec/guest_tables.h"
#include "exec/lockstep.h"
#include "exec/precise_slice.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/mdec.h"

std::string guest_program_path(const std::string &name, const std::string &ext) {
    return std::string(TOLVANE_GUEST_DIR) + "/" + name + "." + ext;
}

std::vector<u8> read_binary_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A view, not a copy: the fields change as the guest writes them.
const GuestMailbox *guest_mailbox() {
    return reinterpret_cast<const GuestMailbox *>(memory_get_ram_ptr() + GUEST_MAILBOX_PHYS);
}

bool guest_finished() { return guest_mailbox()->magic == GUEST_MAILBOX_MAGIC; }

void test_machine_reset(const std::vector<u8> *bios) {
    psx_cycles_reset_for_tests();  // first: the timebases start from its cycle
    memory_reset_for_tests();
    dirty_ram_reset_for_tests();
    dirty_ram_interp_reset_for_tests();
    sio_reset_for_tests();
    cdrom_reset_for_tests();
    interrupts_reset_for_tests();
    psx_scheduler_reset_for_tests();
    psx_tables_reset();
    psx_dispatch_reset_for_tests();
    fntrace_reset_for_tests();
    traps_reset_for_tests();
    psx_timing_reset_for_tests();
    psx_icache_reset();
    lockstep_reset_for_tests();
    precise_slice_reset_for_tests();
    timers_init();
    dma_reset_for_tests();
    mdec_init();
    gpu_init();
    if (bios) memory_load_bios_for_tests(bios->data(), bios->size());
    else {
        // With no image given, a zero one of full BIOS size is loaded, so a ROM from an earlier
        // test does not stay in place.
        static const std::vector<u8> zero(PSX_BIOS_SIZE, 0);
        memory_load_bios_for_tests(zero.data(), zero.size());
    }
}

void test_machine_reset_for_timing() {
    test_machine_reset();
    // An earlier test may have left another renderer table active, so software is selected first
    // and the GPU is then initialised again on top of it.
    gr_use_table(nullptr, RENDERER_SOFTWARE);
    gpu_init();
    // Each channel has one hex digit, channel 0 lowest, with bit 3 as its enable. Channel 5 has 6
    // (0110), so it is off; 9, A, B, C, D and F all have the bit set.
    psx_write_word(0x1F8010F0u, 0x0F6DCBA9u);
}

// The probe: lui t0,0x801F; ori t0,t0,0xFC00; lui t1,0x5352; ori t1,t1,0x5654;
// sw t1,0(t0); jr zero; nop -- the mailbox magic stored, then the top-level
// dispatch ends at address 0.
static int run_probe_child() {
    // The first four words build 0x801FFC00, the cached address of GUEST_MAILBOX_PHYS, and
    // GUEST_MAILBOX_MAGIC.
    static const u32 k_probe[] = {0x3C08801Fu, 0x3508FC00u, 0x3C095352u, 0x35295654u,
                                  0xAD090000u, 0x00000008u, 0x00000000u};
    std::vector<u8> rom(PSX_BIOS_SIZE, 0);
    std::memcpy(rom.data(), k_probe, sizeof k_probe);
    test_machine_reset(&rom);
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    psx_scheduler_run(&ctx);
    return guest_finished() ? 0 : 1;
}

bool guest_execution_available(std::string *why) {
    static int decided = -1;
    static std::string reason;
    if (decided < 0) {
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("tolvane-probe-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // Empties the stdio buffers before the fork, or the child would inherit pending output and
        // could write it a second time.
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // Reports a fail-fast stop may write land in the probe's own directory.
            const int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            // SIGALRM ends a probe that never returns, so the parent's waitpid cannot block
            // forever.
            alarm(60);
            if (chdir(dir.c_str()) != 0) _exit(2);
            // _exit skips the exit handlers and static destructors that the child inherited from
            // the test process.
            _exit(run_probe_child());
        }
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        // A failed fork leaves status at 0, which would read as a clean exit; hence the test on
        // pid.
        decided = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!decided)
            reason = pid < 0 ? "the probe could not be started"
                     : WIFSIGNALED(status)
                         ? "the probe boot ROM did not end within 60 s"
                         : "the probe boot ROM did not run to its end: the interpret-all interpreter or the guest "
                           "scheduler is not built yet";
    }
    if (why) *why = reason;
    return decided == 1;
}
