// Launcher pictures: stb_image decoding (compiled here, file-local) and the
// OpenGL upload. Files are opened close-on-exec and read whole; stb_image checks
// the sizes it is given, and a file that does not decode is simply missing.
#include "launcher/launcher_gl.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "core/file_util.h"

// Pictures are small; anything larger is not one of ours.
static constexpr size_t k_image_file_max = 64u << 20;

// Works in place and changes only alpha, so the colours of keyed pixels stay in the buffer, which
// must hold width * height * 4 bytes.
void launcher_image_colorkey(u8 *rgba, int width, int height, int tolerance) {
    if (!rgba || width <= 0 || height <= 0) return;
    if (tolerance < 0) tolerance = 0;
    const int r0 = rgba[0], g0 = rgba[1], b0 = rgba[2];
    const size_t n = (size_t)width * (size_t)height;
    for (size_t i = 0; i < n; i++) {
        u8 *p = rgba + i * 4;
        const int dr = std::abs(p[0] - r0), dg = std::abs(p[1] - g0), db = std::abs(p[2] - b0);
        // Takes the largest channel difference, not a sum. Against a key of (255, 0, 255), the
        // pixel (250, 4, 255) differs by 5, 4 and 0, so d is 5: cleared at tolerance 5, kept at 4.
        const int d = dr > dg ? (dr > db ? dr : db) : (dg > db ? dg : db);
        if (d <= tolerance) p[3] = 0;
    }
}

// Overwrites out without freeing it, so a picture it still holds must go through
// launcher_image_free first.
int launcher_image_decode(const char *path, int tolerance, LauncherImage *out) {
    if (!out) return 0;
    *out = {};
    if (!path || !*path) return 0;
    std::string bytes;
    // The 64 MiB limit also keeps the size within the int that stb_image takes.
    if (!read_file_bounded(path, &bytes, k_image_file_max) || bytes.empty()) return 0;
    int w = 0, h = 0, n = 0;
    // The final 4 makes stb_image deliver RGBA whatever the file holds; n receives the file's own
    // channel count and is not used.
    u8 *px = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(bytes.data()), (int)bytes.size(), &w, &h, &n, 4);
    if (!px) return 0;
    if (tolerance >= 0) launcher_image_colorkey(px, w, h, tolerance);
    *out = {px, w, h};
    return 1;
}

// Emptying the struct makes a second call harmless, since it then frees a null pointer.
void launcher_image_free(LauncherImage *image) {
    if (!image) return;
    stbi_image_free(image->rgba);
    *image = {};
}

int launcher_tga_has_alpha(const char *path) {
    if (!path) return 0;
    FILE *f = fopen_regular_file(path);
    if (!f) return 0;
    u8 header[18];
    const size_t got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    // Byte 16 of a TGA header is the pixel depth in bits.
    return got == sizeof header && header[16] == 32 ? 1 : 0;
}

// Shared by both public loaders, with -1 meaning no colour key. It empties out without deleting a
// texture already named there, so free that one first.
static LauncherTexture *load(LauncherTexture *out, const char *path, int tolerance) {
    if (!out) return out;
    *out = {};
    LauncherImage img;
    if (!launcher_image_decode(path, tolerance, &img)) return out;
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this line
    // the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    *out = {id, img.width, img.height};
    // glTexImage2D has copied the pixels by now, so the decoded picture can go.
    launcher_image_free(&img);
    return out;
}

LauncherTexture *launcher_texture_load(LauncherTexture *out, const char *path) { return load(out, path, -1); }

LauncherTexture *launcher_texture_load_colorkey(LauncherTexture *out, const char *path, int tolerance) {
    // A negative tolerance would switch the key off in launcher_image_decode, so it is raised to 0
    // here.
    return load(out, path, tolerance < 0 ? 0 : tolerance);
}

void launcher_texture_free(LauncherTexture *t) {
    if (!t || !t->id) return;
    const GLuint id = t->id;
    glDeleteTextures(1, &id);
    // Clearing the id makes a repeated call do nothing; width and height keep their old values.
    t->id = 0;
}
