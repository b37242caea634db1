// The start-up and shut-down calls that put the OpenGL classes of every GPU family into their class slots and take
// them out again. Explicit calls, made once by the application (and by test fixtures), never static initialisers.
#pragma once

// Context platform class, extension registry and memory manager first (the others may ask the platform), then
// programs, buffers and textures. When one family fails to register, the ones already registered are taken out
// again and the error propagates.
void RegisterAllOpenGLClasses();
// Releases every registered shader and cached program first (they belong to the GL context that goes), then the
// families in reverse order; the context family last, which frees the shared GL context the engine made.
void UnregisterAllOpenGLClasses();
// Makes the platform's OpenGL context class the framework's default context class, logging before and after; a
// failure is logged and not raised. For code above the context library that must not know the platform's class.
void RegisterDefaultOpenGLContextClass();
