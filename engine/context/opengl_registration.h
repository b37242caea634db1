// The start-up and shut-down calls that put the OpenGL classes of every GPU family into their class slots and take
// them out again. Explicit calls, made once by the application (and by test fixtures), never static initialisers.
#pragma once

// Context platform class, extension registry and memory manager first (the others may ask the platform), then
// programs, buffers and textures. When one family fails to register, the ones already registered are taken out
// again and the error propagates.
void RegisterOpenGLContextClasses();
// In reverse order; the context family last, which frees the shared GL context the engine made.
void UnregisterOpenGLContextClasses();
