// Controller configuration: the two player records. Set during start-up on the
// main thread and then read by the pad sampler; only the controller handles
// change afterwards (hot-plugging).
#include "frontend/input_config.h"

#include <cctype>
#include <cstring>

#include "frontend/startup_options.h"

PlayerInput g_players[2];

void set_player_device(PlayerInput &player, const std::string &text, i32 pad_mode) {
    player.pad_mode = pad_mode;
    player.analog = 1;
    std::memset(player.guid, 0, sizeof player.guid);
    const std::string trimmed = trim_copy(text);
    std::string t = trimmed;
    for (char &c : t) c = (char)std::tolower((unsigned char)c);
    if (t.empty() || t == "none") {
        player.device = 0;
    } else if (t == "keyboard") {
        player.device = 1;
    } else {
        player.device = 2;
        if (t != "auto" && t != "gamepad" && t != "controller")
            std::memcpy(player.guid, trimmed.data(), trimmed.size() < 39 ? trimmed.size() : 39);
    }
}
