// PNG decoding for the tests (stb_image, an independent reader): the pixels as
// 8-bit RGB rows, empty when the file does not decode.
#pragma once

#include <vector>

#include "core/psx_types.h"

std::vector<u8> test_png_decode(const std::vector<u8> &file, int *width, int *height);
