// The OpenGL entry points newer than the ones libGL exports directly,
// loaded through SDL at start. Each GL name used in render/gl/ resolves to
// its loaded pointer, so the code reads as plain GL.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

// Required: a start fails when any of these is missing.
#define GL_RENDER_REQUIRED_PROCS(X)                                                                                    \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                                           \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                                           \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                                         \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                                             \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                                                   \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                                                           \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                                         \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                                           \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                                             \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                                           \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                                                 \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                                               \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                                               \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                                                                 \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                                                                 \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                                                                                 \
    X(PFNGLUNIFORM4IPROC, glUniform4i)                                                                                 \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                                                                 \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                                                                                 \
    X(PFNGLBLENDCOLORPROC, glBlendColor)                                                                               \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                                                 \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                                                         \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                                     \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                                     \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                                         \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                                               \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                                               \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                                                               \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                                             \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                                     \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)                                             \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                                     \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                                     \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                                               \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                                           \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                                                       \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                                                     \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                                                   \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                                             \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                                                   \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                                             \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)

// Loaded when present; nothing uses them (no GPU frame timing is gathered).
#define GL_RENDER_OPTIONAL_PROCS(X)                                                                                    \
    X(PFNGLGENQUERIESPROC, glGenQueries)                                                                               \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                                                                         \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                                                                               \
    X(PFNGLENDQUERYPROC, glEndQuery)                                                                                   \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                                                             \
    X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)                                                                   \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)

// Turns one list entry into an extern declaration of a function pointer with the entry's PFN type
// and a gl_proc_ prefix on the GL name. For example, X(PFNGLCREATESHADERPROC, glCreateShader)
// becomes extern PFNGLCREATESHADERPROC gl_proc_glCreateShader;. Because the name is pasted with
// ##, it is not macro-expanded first, so the aliases defined further down cannot turn it into
// gl_proc_gl_proc_glCreateShader. These are declarations only, so the program must define each
// pointer exactly once for any use of it to link.
#define GL_RENDER_DECLARE_PROC(type, name) extern type gl_proc_##name;
// Both lists are declared here, but the #define aliases below cover only the required list. Code
// therefore reaches an optional entry point such as glGenQueries only by its gl_proc_ name, and a
// bare glGenQueries still means whatever the GL headers declare. The aliases come after both GL
// header includes, so the headers' own prototypes and PFN typedefs keep their spelling. Only code
// that sees this header afterwards is redirected to the pointers. A new required entry point needs
// both a line in the required list and a matching alias.
GL_RENDER_REQUIRED_PROCS(GL_RENDER_DECLARE_PROC)
GL_RENDER_OPTIONAL_PROCS(GL_RENDER_DECLARE_PROC)
#undef GL_RENDER_DECLARE_PROC

#define glCreateShader gl_proc_glCreateShader
#define glShaderSource gl_proc_glShaderSource
#define glCompileShader gl_proc_glCompileShader
#define glGetShaderiv gl_proc_glGetShaderiv
#define glGetShaderInfoLog gl_proc_glGetShaderInfoLog
#define glDeleteShader gl_proc_glDeleteShader
#define glCreateProgram gl_proc_glCreateProgram
#define glAttachShader gl_proc_glAttachShader
#define glLinkProgram gl_proc_glLinkProgram
#define glGetProgramiv gl_proc_glGetProgramiv
#define glGetProgramInfoLog gl_proc_glGetProgramInfoLog
#define glUseProgram gl_proc_glUseProgram
#define glGetUniformLocation gl_proc_glGetUniformLocation
#define glUniform1i gl_proc_glUniform1i
#define glUniform1f gl_proc_glUniform1f
#define glUniform2i gl_proc_glUniform2i
#define glUniform4i gl_proc_glUniform4i
#define glUniform2f gl_proc_glUniform2f
#define glUniform4f gl_proc_glUniform4f
#define glBlendColor gl_proc_glBlendColor
#define glBlendFuncSeparate gl_proc_glBlendFuncSeparate
#define glBlendEquationSeparate gl_proc_glBlendEquationSeparate
#define glGenVertexArrays gl_proc_glGenVertexArrays
#define glBindVertexArray gl_proc_glBindVertexArray
#define glActiveTexture gl_proc_glActiveTexture
#define glGenBuffers gl_proc_glGenBuffers
#define glBindBuffer gl_proc_glBindBuffer
#define glBufferData gl_proc_glBufferData
#define glVertexAttribPointer gl_proc_glVertexAttribPointer
#define glEnableVertexAttribArray gl_proc_glEnableVertexAttribArray
#define glBindFragDataLocationIndexed gl_proc_glBindFragDataLocationIndexed
#define glGenFramebuffers gl_proc_glGenFramebuffers
#define glBindFramebuffer gl_proc_glBindFramebuffer
#define glDeleteFramebuffers gl_proc_glDeleteFramebuffers
#define glFramebufferTexture2D gl_proc_glFramebufferTexture2D
#define glCheckFramebufferStatus gl_proc_glCheckFramebufferStatus
#define glBlitFramebuffer gl_proc_glBlitFramebuffer
#define glGenRenderbuffers gl_proc_glGenRenderbuffers
#define glDeleteRenderbuffers gl_proc_glDeleteRenderbuffers
#define glBindRenderbuffer gl_proc_glBindRenderbuffer
#define glRenderbufferStorage gl_proc_glRenderbufferStorage
#define glFramebufferRenderbuffer gl_proc_glFramebufferRenderbuffer
