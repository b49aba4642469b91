// Test-side helpers for small VRAM scenes: a fresh VRAM with the software renderer
// on it, pixel access, ASCII-art expectations, and a comparison that writes a PNG
// of the expected and actual area into the working directory when they differ.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/psx_types.h"

// Clears VRAM, selects the software backend and initialises it on VRAM, texture
// filter off.
void vram_scene_reset();
u16 vram_px(int x, int y);
void vram_set(int x, int y, u16 value);
// Fills the w x h area at (x, y) with one value (directly, not through a renderer).
void vram_set_area(int x, int y, int w, int h, u16 value);

// The current VRAM area, row-major.
std::vector<u16> vram_area(int x, int y, int w, int h);

// Pixels from rows of characters, each mapped through the legend; characters not
// in the legend are 0.
std::vector<u16> vram_art(const std::vector<std::string> &rows, const std::vector<std::pair<char, u16>> &legend);

// Compares the area with the expected pixels. On a difference, names the first
// differing pixel and writes "<test>_<scene>.png" (expected left, actual right).
::testing::AssertionResult vram_area_is(const std::string &scene, int x, int y, int w, int h,
                                        const std::vector<u16> &expected);

// Writes the two areas side by side as a PNG; returns false when it cannot.
bool vram_write_compare_png(const std::string &path, int w, int h, const std::vector<u16> &expected,
                            const std::vector<u16> &actual);

// Writes w x h readout pixels (0xFFRRGGBB, row-major) as an RGB PNG; false when it cannot.
bool argb_write_png(const std::string &path, int w, int h, const std::vector<u32> &pixels);

// Reads a PNG as 8-bit RGB, row-major; false (with the reason in *why) when it cannot.
bool png_read_rgb(const std::string &path, int *w, int *h, std::vector<u8> *rgb, std::string *why);
