// Launcher controllers over SDL's game-controller API. Module state: the eight
// slots {instance id, open controller, gyro sensor enabled}. A controller that
// arrives while all eight slots are busy is still reported, without a slot.
#include "launcher/launcher_input.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"

// Lists the connected controllers on each poll and keeps their handles open between polls in
// s_open, matched by SDL instance id because device indices shift as controllers come and go. A
// poll walks the devices, fills an entry for each, finds or opens its slot and switches or reads
// the gyro through it. Slots whose id did not make the list are closed at the end. The poll and
// the shutdown both release slots through close_slot.
struct PadSlot {
    SDL_JoystickID instance;
    SDL_GameController *controller;
    int gyro_on;
};

static PadSlot s_open[LAUNCHER_PAD_SLOTS];

static void close_slot(PadSlot &slot) {
    if (slot.controller) {
        if (slot.gyro_on) SDL_GameControllerSetSensorEnabled(slot.controller, SDL_SENSOR_GYRO, SDL_FALSE);
        SDL_GameControllerClose(slot.controller);
    }
    slot = {};
}

static PadSlot *slot_of(SDL_JoystickID instance) {
    // A cleared slot holds instance 0, which is also a valid SDL id, so the controller pointer
    // decides whether a slot counts.
    for (PadSlot &s : s_open)
        if (s.controller && s.instance == instance) return &s;
    return nullptr;
}

static PadSlot *open_slot(int device_index, SDL_JoystickID instance) {
    for (PadSlot &s : s_open) {
        if (s.controller) continue;
        SDL_GameController *c = SDL_GameControllerOpen(device_index);
        // A failed open leaves the slot free, and the next poll tries that controller again.
        if (!c) return nullptr;
        s = {instance, c, 0};
        return &s;
    }
    return nullptr;
}

int launcher_input_poll(LauncherPadInfo *out, int capacity, int gyro) {
    if (!out || capacity < 1) return 0;
    if (capacity > LAUNCHER_PAD_SLOTS) capacity = LAUNCHER_PAD_SLOTS;
    std::memset(out, 0, sizeof *out * (size_t)capacity);
    int filled = 0;
    const int devices = SDL_NumJoysticks();
    for (int i = 0; i < devices && filled < capacity; i++) {
        if (!SDL_IsGameController(i)) continue;
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(i);
        if (instance < 0) continue;
        // The entry is counted before a slot is sought, so a controller that cannot be opened
        // still appears, with has_gyro 0.
        LauncherPadInfo &e = out[filled++];
        e.instance = instance;
        const char *name = SDL_GameControllerNameForIndex(i);
        launcher_copy_text(e.name, name ? name : "Gamepad");
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), e.guid, sizeof e.guid);
        PadSlot *slot = slot_of(instance);
        if (!slot) slot = open_slot(i, instance);
        if (!slot) continue;
        if (gyro) {
            // gyro_on is set only when SDL accepted the enable; a refused one is retried on each
            // poll.
            if (!slot->gyro_on && SDL_GameControllerHasSensor(slot->controller, SDL_SENSOR_GYRO) &&
                SDL_GameControllerSetSensorEnabled(slot->controller, SDL_SENSOR_GYRO, SDL_TRUE) == 0)
                slot->gyro_on = 1;
            float v[3];
            if (slot->gyro_on && SDL_GameControllerGetSensorData(slot->controller, SDL_SENSOR_GYRO, v, 3) == 0) {
                e.has_gyro = 1;
                e.gyro = v[2];
            }
        } else if (slot->gyro_on) {
            SDL_GameControllerSetSensorEnabled(slot->controller, SDL_SENSOR_GYRO, SDL_FALSE);
            slot->gyro_on = 0;
        }
    }
    // Closing comes after the walk, so a slot freed here serves a new controller from the next
    // poll on. A controller left out because capacity was reached is closed too: with capacity 1
    // and two controllers, only the first keeps its slot.
    for (PadSlot &s : s_open) {
        if (!s.controller) continue;
        bool listed = false;
        for (int k = 0; k < filled && !listed; k++) listed = out[k].instance == s.instance;
        if (!listed) close_slot(s);
    }
    return filled;
}

void launcher_input_shutdown() {
    for (PadSlot &s : s_open) close_slot(s);
}

int launcher_input_open_count() {
    int n = 0;
    for (const PadSlot &s : s_open) n += s.controller != nullptr;
    return n;
}
