// Debug-server request lines, as a client sends them, through the real command
// table against a machine at reset: the input up to its first newline is the
// line (the transport refuses longer ones and runs nothing of them). The
// rings the server starts with are allocated; files a command writes land in
// the scratch folder, which is the output folder, and are removed after each
// line. "quit" is left out: it ends the process by design.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "diag/debug_cmd.h"
#include "diag/debug_files.h"
#include "diag/debug_trace.h"
#include "diag/flow_rings.h"
#include "diag/frame_history.h"
#include "fuzz/fuzz_support.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"


static void machine_reset() {
    memory_reset_for_tests();
    interrupts_reset_for_tests();
    dma_reset_for_tests();
    timers_init();
    sio_reset_for_tests();
    cdrom_reset_for_tests();
    mdec_init();
    gpu_init();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (chdir(fuzz_scratch_dir().c_str()) != 0) {
        std::perror("fuzz_debug: cannot enter the scratch folder");
        std::abort();
    }
    std::string err;
    if (!debug_output_root_open(&err)) {
        std::fprintf(stderr, "fuzz_debug: %s\n", err.c_str());
        std::abort();
    }
    spu_init();
    debug_traces_startup();
    frame_history_startup();
    flow_rings_startup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const void *nl = std::memchr(data, '\n', size);
    const size_t len = nl ? (size_t)((const uint8_t *)nl - data) : size;
    if (len > 8191) return 0;
    std::string line((const char *)data, len);
    line = line.c_str();  // the transport's line ends at a NUL too
    if (!line.empty() && line.back() == '\r') line.pop_back();
    char name[DEBUG_COMMAND_NAME_CAP];
    debug_request_name(line.c_str(), name);
    if (std::strcmp(name, "quit") == 0) return 0;
    machine_reset();
    debug_request_exec_for_tests(line.c_str());
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(fuzz_scratch_dir(), ec))
        std::filesystem::remove_all(e.path(), ec);
    return 0;
}
