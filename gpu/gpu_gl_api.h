// The OpenGL entry points of the OpenGL backend. OpenGL 1.1 comes from the
// system's libGL (linked); everything newer is looked up through
// SDL_GL_GetProcAddress once a context is current and kept in a module pointer
// named after the function (p_glCreateShader and so on).
//
// Emulation thread for the look-up; the pointers are then read by the
// emulation thread and the frame interpolation thread alike (they do not
// change while a context exists).
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

// The 44 functions the pipeline needs, then the timer queries (looked up, not
// required).
#define TOLVANE_GL_REQUIRED(X)                                         \
    X(PFNGLCREATESHADERPROC, glCreateShader)                           \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                           \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                         \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                             \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                   \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                           \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                         \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                           \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                             \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                           \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                 \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                               \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)               \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                 \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                 \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                                 \
    X(PFNGLUNIFORM4IPROC, glUniform4i)                                 \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                                 \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed) \
    X(PFNGLBLENDCOLORPROC, glBlendColor)                               \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                 \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)         \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                     \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                     \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                               \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                               \
    X(PFNGLBUFFERDATAPROC, glBufferData)                               \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)             \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)     \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                         \
    X(PFNGLFENCESYNCPROC, glFenceSync)                                 \
    X(PFNGLWAITSYNCPROC, glWaitSync)                                   \
    X(PFNGLDELETESYNCPROC, glDeleteSync)                               \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                     \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                     \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)               \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)           \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)       \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                     \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                   \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)             \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                   \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)             \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)

#define TOLVANE_GL_OPTIONAL(X)                             \
    X(PFNGLGENQUERIESPROC, glGenQueries)                   \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)             \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                   \
    X(PFNGLENDQUERYPROC, glEndQuery)                       \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v) \
    X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)       \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)

#define TOLVANE_GL_DECLARE(type, name) extern type p_##name;
TOLVANE_GL_REQUIRED(TOLVANE_GL_DECLARE)
TOLVANE_GL_OPTIONAL(TOLVANE_GL_DECLARE)
#undef TOLVANE_GL_DECLARE

// Looks every entry point up (a context must be current). Returns the number
// of required ones that are missing; *first_missing names the first of them
// (null when none).
int gl_api_load(const char **first_missing);
// Clears every pointer.
void gl_api_clear();
// Number of required entry points.
int gl_api_required_count();

// Tests: the look-up answers null for the named function from now on (null or
// "" ends that).
void gl_api_hide_for_tests(const char *name);
