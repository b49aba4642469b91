// The pitch of a tone in interleaved 16-bit stereo, read from the left channel:
// the distances between rising zero crossings and their median, which frames
// dropped or repeated here and there (an overflowing buffer, a loaded save
// state) do not move.
#pragma once

#include <algorithm>
#include <vector>

#include "core/psx_types.h"

struct TonePitch {
    size_t periods;        // complete cycles seen
    double median_period;  // in frames; 0 without a complete cycle
};

inline TonePitch tone_pitch(const i16 *stereo, size_t frames) {
    std::vector<size_t> periods;
    size_t last_rise = 0;
    for (size_t i = 1; i < frames; i++)
        if (stereo[2 * (i - 1)] < 0 && stereo[2 * i] >= 0) {
            if (last_rise) periods.push_back(i - last_rise);
            last_rise = i;
        }
    if (periods.empty()) return {0, 0};
    std::nth_element(periods.begin(), periods.begin() + (long)periods.size() / 2, periods.end());
    return {periods.size(), (double)periods[periods.size() / 2]};
}
