// input.ini and keybinds.ini as start-up reads them from the executable's
// directory: the input up to its first NUL byte is input.ini, the rest
// keybinds.ini (without a NUL, both hold the whole input). The mapping read must
// then serve a frame's look-ups.
#include <cstdint>
#include <string>
#include <vector>

#include "devices/psx_keybinds.h"
#include "frontend/input_config.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const FuzzSplit parts = fuzz_split_at_nul(data, size);
    fuzz_write("input.ini", parts.first, parts.first_size);
    fuzz_write("keybinds.ini", parts.second, parts.second_size);
    load_input_config(fuzz_scratch_dir().c_str());
    for (const ControllerMapEntry &e : controller_map)
        for (const ControllerSource &s : e.sources)
            if (s.kind < CONTROLLER_SOURCE_BUTTON || s.kind > CONTROLLER_SOURCE_AXIS_NEG) __builtin_trap();
    static std::vector<u8> keys(512, 1);
    u8 sticks[4] = {0x80, 0x80, 0x80, 0x80};
    for (int player = 1; player <= 2; player++) {
        psx_keybinds_pad_word(keys.data(), player);
        psx_keybinds_sticks(keys.data(), player, sticks);
        psx_keybinds_dpad_active(keys.data(), player);
        for (int row = 0; row < psx_keybinds_button_count(); row++) psx_keybinds_get_button(player, row);
    }
    return 0;
}
