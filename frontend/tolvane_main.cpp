// The program's start-up. For now it understands --bios and the bare BIOS
// argument, loads the BIOS and reports that it cannot run guest code yet.
#include "frontend/tolvane_main.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"

static void print_usage(FILE *out) {
    std::fprintf(out,
                 "usage: tolvane [--bios PATH] [--game PATH] [--disc PATH] [--debug-port N]\n"
                 "               [--memcard-dir DIR] [--renderer software|opengl|vulkan]\n"
                 "               [--window-title TEXT] [--launcher | --no-launcher] [--headless] [BIOS]\n");
}

int tolvane_main(int argc, char **argv) {
    std::string bios;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            print_usage(stdout);
            return 0;
        }
        if (!std::strcmp(a, "--bios") && i + 1 < argc) bios = argv[++i];
        else if (a[0] != '-' && bios.empty()) bios = a;
        else if (a[0] == '-' && i + 1 < argc && a[1] == '-' && std::strcmp(a, "--headless") &&
                 std::strcmp(a, "--launcher") && std::strcmp(a, "--no-launcher"))
            ++i;  // options with a value that this build does not act on yet
    }
    if (bios.empty()) bios = "bios/SCPH1001.BIN";
    struct stat st;
    if (stat(bios.c_str(), &st) != 0) {
        std::fprintf(stderr, "tolvane: no BIOS found at %s\n", bios.c_str());
        print_usage(stderr);
        return 1;
    }
    memory_init(bios.c_str());
    gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    psx_event_step_conservative_env_init();
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    std::printf("tolvane: BIOS %s loaded (checksum 0x%08X); guest execution is not available in this build\n",
                bios.c_str(), memory_get_bios_checksum());
    return 0;
}
