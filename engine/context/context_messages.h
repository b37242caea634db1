// The fixed message texts of the context classes, each written once. Texts that read alike stay separate: each
// names the class that raises it.
#pragma once

namespace context_messages {

// --- the error routes' log prefixes ---
inline constexpr const char* ContextRoutePrefix = "[Context Exception]: ";
inline constexpr const char* InitializationRoutePrefix = "[Initialization Exception]: ";
inline constexpr const char* ShaderCompileRoutePrefix = "[Shader Compile Exception]: ";

// --- creation ---
inline constexpr const char* ContextInvalid = "TQuillonContext.CreateFromTexture failed - invalid context";
inline constexpr const char* ContextOpenGLESInvalid =
    "TQuillonContextOpenGLES.CreateFromTexture failed - invalid context";
inline constexpr const char* InitializeContextFailed = "Failed to initialize context: %s";    // the cause
inline constexpr const char* RenderBuffersFailed = "error: cannot create render buffers %s";  // class name
inline constexpr const char* BeginSceneFailed = "cannot begin rendering scene for %s: %d";    // class, error
inline constexpr const char* EndSceneFailed = "cannot end rendering scene for %s: %d";        // class, error

// --- methods ---
inline constexpr const char* ContextMethodFailed = "Fehler im Kontext: Methode='%s'.";  // method
inline constexpr const char* ClearExFailed = "error in context method \"%s\" (error = %d)";
inline constexpr const char* ClearFailed = "DoClear (Error = %d)";

// --- shaders and programs (class name, then the listing where there is one) ---
inline constexpr const char* ShaderCreateFailed = "Schattierer für '%s' kann nicht erstellt werden.";
inline constexpr const char* VertexShaderCreateFailed = "Vertex-Schattierer für '%s' kann nicht erstellt werden.%s";
inline constexpr const char* PixelShaderCreateFailed = "Pixel-Schattierer für '%s' kann nicht erstellt werden.%s";
inline constexpr const char* ProgramActivateFailed = "Schattiererprogramm für '%s' kann nicht aktiviert werden.";
inline constexpr const char* ShaderVariableNotFound = "Schattierervariable \"%s\" nicht gefunden.";  // name

// --- records uploaded as shader variables ---
inline constexpr const char* StructTypeNotFound =
    "TQuillonContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!";
inline constexpr const char* StructFieldsMissing =
    "TQuillonContext.DoSetShaderVariableArrayOfStruct - structure fields missing";
inline constexpr const char* StructFieldUnsupported =
    "structure field \"%s\" - type not supported in shader language!";  // field name

// --- draws ---
inline constexpr const char* InvalidVertexLayout = "invalid vertex layout: %d vertices of %d bytes";
inline constexpr const char* DrawBufferEmpty = "failed to draw buffer - buffer object empty";

}  // namespace context_messages
