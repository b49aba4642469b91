#include "support/guest_fixture.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_scheduler.h"
#include "core/psx_timing.h"
#include "core/timers.h"
#include "devices/sio.h"
#include "core/traps.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dispatch.h"
#include "exec/fntrace.h"
#include "exec/guest_tables.h"
#include "gpu/gpu.h"

std::string guest_program_path(const std::string &name, const std::string &ext) {
    return std::string(TOLVANE_GUEST_DIR) + "/" + name + "." + ext;
}

std::vector<u8> read_binary_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const GuestMailbox *guest_mailbox() {
    return reinterpret_cast<const GuestMailbox *>(memory_get_ram_ptr() + GUEST_MAILBOX_PHYS);
}

bool guest_finished() { return guest_mailbox()->magic == GUEST_MAILBOX_MAGIC; }

void test_machine_reset(const std::vector<u8> *bios) {
    memory_reset_for_tests();
    dirty_ram_reset_for_tests();
    dirty_ram_interp_reset_for_tests();
    sio_init();
    interrupts_reset_for_tests();
    psx_scheduler_reset_for_tests();
    psx_tables_reset();
    psx_dispatch_reset_for_tests();
    fntrace_reset_for_tests();
    traps_reset_for_tests();
    psx_cycles_reset_for_tests();
    psx_timing_reset_for_tests();
    psx_icache_reset();
    timers_init();
    dma_init();
    gpu_init();
    if (bios) memory_load_bios_for_tests(bios->data(), bios->size());
    else {
        static const std::vector<u8> zero(PSX_BIOS_SIZE, 0);
        memory_load_bios_for_tests(zero.data(), zero.size());
    }
}
