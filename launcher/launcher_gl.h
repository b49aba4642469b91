// Pictures for the launcher's screens: image files decoded to RGBA (stb_image),
// optionally with a colour key that makes the picture's own backdrop transparent,
// and uploaded as OpenGL textures. A picture that cannot be read yields the empty
// texture {0, 0, 0}, which the screens treat as missing. Textures need the
// launcher's OpenGL context current; decoding does not. UI thread only.
#pragma once

#include "core/psx_types.h"

struct LauncherTexture {
    u32 id;  // OpenGL texture name, 0 = none
    int width, height;
};

// A decoded picture: width x height RGBA pixels, rows top to bottom.
struct LauncherImage {
    u8 *rgba;
    int width, height;
};

// ---- textures ---------------------------------------------------------------------------

// Loads without a colour key; returns out.
LauncherTexture *launcher_texture_load(LauncherTexture *out, const char *path);
// Loads with the colour key of the given tolerance (negative counts as 0).
LauncherTexture *launcher_texture_load_colorkey(LauncherTexture *out, const char *path, int tolerance);
// Deletes a texture that has a name and sets its id to 0.
void launcher_texture_free(LauncherTexture *texture);

// ---- decoding ----------------------------------------------------------------------------

// Decodes path to RGBA (1, the pixels owned by out), else 0 with out emptied.
// tolerance < 0: no colour key.
int launcher_image_decode(const char *path, int tolerance, LauncherImage *out);
void launcher_image_free(LauncherImage *image);
// The colour key: every pixel whose largest channel difference from the top-left
// pixel's RGB is at most tolerance gets alpha 0 (the top-left pixel included).
void launcher_image_colorkey(u8 *rgba, int width, int height, int tolerance);
// The pad picture's rule: 1 when the file's TGA header says 32 bits per pixel
// (the picture carries its own alpha), 0 when it is missing, short or not 32-bit
// (its backdrop is keyed out).
int launcher_tga_has_alpha(const char *path);
