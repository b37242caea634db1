// The fixed message texts of the context classes, each written once. Texts that read alike stay separate: each
// names the class that raises it.
#pragma once

namespace context_messages {

// --- the error routes' log prefixes ---
inline constexpr const char* ContextRoutePrefix = "[Context Exception]: ";
// Route prefixes end with a colon and a space so that the message can follow directly; they hold
// no format specifiers.
inline constexpr const char* InitializationRoutePrefix = "[Initialization Exception]: ";
inline constexpr const char* ShaderCompileRoutePrefix = "[Shader Compile Exception]: ";

// --- creation ---
inline constexpr const char* ContextInvalid = "TQuillonContext.CreateFromTexture failed - invalid context";
// Same wording as ContextInvalid with the ES class name; neither text takes an argument.
inline constexpr const char* ContextOpenGLESInvalid =
    "TQuillonContextOpenGLES.CreateFromTexture failed - invalid context";
// One %s, filled with the cause as text.
inline constexpr const char* InitializeContextFailed = "Failed to initialize context: %s";    // the cause
inline constexpr const char* RenderBuffersFailed = "error: cannot create render buffers %s";  // class name
// The class name comes first as a C string and the error second as an int; swapping them would
// make printf read a number where it expects a char pointer.
inline constexpr const char* BeginSceneFailed = "cannot begin rendering scene for %s: %d";    // class, error
inline constexpr const char* EndSceneFailed = "cannot end rendering scene for %s: %d";        // class, error

// --- methods ---
inline constexpr const char* ContextMethodFailed = "Fehler im Kontext: Methode='%s'.";  // method
// The method name in quotes, then the int error code; ClearFailed below takes the code alone.
inline constexpr const char* ClearExFailed = "error in context method \"%s\" (error = %d)";
inline constexpr const char* ClearFailed = "DoClear (Error = %d)";

// --- shaders and programs (class name, then the listing where there is one) ---
inline constexpr const char* ShaderCreateFailed = "Schattierer für '%s' kann nicht erstellt werden.";
// The trailing %s follows the period with no separator, so the text that fills it must bring its
// own leading space or line break.
inline constexpr const char* VertexShaderCreateFailed = "Vertex-Schattierer für '%s' kann nicht erstellt werden.%s";
// Takes the same two arguments as the vertex text: the class name, then the appended text.
inline constexpr const char* PixelShaderCreateFailed = "Pixel-Schattierer für '%s' kann nicht erstellt werden.%s";
// One %s: the class name.
inline constexpr const char* ProgramActivateFailed = "Schattiererprogramm für '%s' kann nicht aktiviert werden.";
inline constexpr const char* ShaderVariableNotFound = "Schattierervariable \"%s\" nicht gefunden.";  // name

// --- records uploaded as shader variables ---
inline constexpr const char* StructTypeNotFound =
    "TQuillonContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!";
// Neither this text nor StructTypeNotFound has a placeholder.
inline constexpr const char* StructFieldsMissing =
    "TQuillonContext.DoSetShaderVariableArrayOfStruct - structure fields missing";
inline constexpr const char* StructFieldUnsupported =
    "structure field \"%s\" - type not supported in shader language!";  // field name

// --- draws ---
inline constexpr const char* InvalidVertexLayout = "invalid vertex layout: %d vertices of %d bytes";
// No arguments.
inline constexpr const char* DrawBufferEmpty = "failed to draw buffer - buffer object empty";

// --- registration slots left empty ---
inline constexpr const char* BufferClassNotRegistered = "%s: no API class registered";                      // family
inline constexpr const char* ProgramClassNotRegistered = "%s failed - no shader program class registered";  // operation
// Differs from BufferClassNotRegistered in "is" and in taking the operation rather than the
// family.
inline constexpr const char* TextureClassNotRegistered = "%s: no API class is registered";                  // operation
// The %s follows the class prefix, so GetPlatformTotalMemory yields
// "TQuillonMemoryManager.GetPlatformTotalMemory is not registered: ...".
inline constexpr const char* MemoryClassNotRegistered =
    "TQuillonMemoryManager.%s is not registered: no graphics API class provides memory accounting";  // operation
// No arguments.
inline constexpr const char* ExtensionsClassNotRegistered =
    "TExtensions is not registered: no graphics API class provides extensions";
inline constexpr const char* ExtensionsRegistryMissing = "%s created no registry";  // class name

// --- API errors: "<class> (Error = <code>)", the detail of several texts below ---
inline constexpr const char* ErrorDetail = "%s (Error = %d)";

// --- mesh buffers and their compressed streams ---
inline constexpr const char* CompressFailed = "failed to compress LZ4 data: %s";  // the codec's error name
// Takes no codec detail, unlike CompressFailed.
inline constexpr const char* DecompressFailed = "failed to decompress LZ4 data";
// %d: the component value as an int.
inline constexpr const char* InvalidBufferComponent = "TMeshBufferObject: invalid buffer component %d";
inline constexpr const char* PushIndexDataFailed = "failed to push index data to mesh buffer object";
// Vertices and indices each get separate bind and unbind texts, none with arguments.
inline constexpr const char* BindVerticesNoStatic = "failed to bind vertices - static buffer not assigned";
inline constexpr const char* UnbindVerticesNoStatic = "failed to unbind vertices - static buffer not assigned";
inline constexpr const char* BindIndicesNoStatic = "failed to bind indices - static buffer not assigned";
inline constexpr const char* UnbindIndicesNoStatic = "failed to unbind indices - static buffer not assigned";

// --- buffer objects ---
inline constexpr const char* BufferCreateNoContext = "failed to create buffer object - no OpenGL context current";
// Buffer-state texts without arguments, each naming the step that found the buffer in the wrong
// bound state.
inline constexpr const char* BufferAlreadyBound = "failed to bind - buffer object already bound";
inline constexpr const char* BufferUnbindNotBound = "failed to unbind - buffer object not bound";
inline constexpr const char* BufferPushNotBound = "failed to push - buffer object not bound";
inline constexpr const char* BufferMapNotBound = "failed to map - buffer object not bound";
inline constexpr const char* BufferUnmapNotBound = "failed to unmap - buffer object not bound";
// Two %s: the operation, then the detail text.
inline constexpr const char* BufferOperationFailed = "%s failed: %s";  // operation, detail
// The program as %d, the block index as %d, then the block name as %s.
inline constexpr const char* InvalidUniformBlockIndex =
    "TBufferObject.LinkWithShaderProgram failed: invalid uniform block index (program=%d, index=%d, name=%s)";

// --- frame buffer objects ---
inline constexpr const char* FrameBufferCreateNoContext =
    "failed to create framebuffer-object - no OpenGL context current";
// The error number and the framebuffer number as ints, then after CR LF a reason text.
inline constexpr const char* FrameBufferUnusable = "error #%d: failed to use framebuffer-object #%d\r\n%s";  // reason
inline constexpr const char* FrameBufferUnexpectedError = "unexpected error";
// Reason texts have no placeholders of their own, so they can fill a %s without further
// formatting.
inline constexpr const char* FrameBufferIncompleteAttachment =
    "Not all framebuffer attachment points are framebuffer attachment complete. This means that at least one "
    "attachment point with a renderbuffer or texture attached has its attached object no longer in existence or has "
    "an attached image with a width or height of zero, or the color attachment point has a non-color-renderable image "
    "attached, or the depth attachment point has a non-depth-renderable image attached, or the stencil attachment "
    "point has a non-stencil-renderable image attached.";
inline constexpr const char* FrameBufferMissingAttachment = "Not all attached images have the same width and height.";
inline constexpr const char* FrameBufferUnsupported =
    "The combination of internal formats of the attached images violates an implementation-dependent set of "
    "restrictions.";
inline constexpr const char* AttachmentsExhausted =
    "failed to attach texture to FBO - not enough attachments available";
inline constexpr const char* AttachUnsupportedTarget = "TFrameBufferObject.AttachTexture() - unsupported target";
inline constexpr const char* AttachTextureNotCreated = "TFrameBufferObject.AttachTexture() - texture not created";
// The framebuffer number, then width and height, all as ints.
inline constexpr const char* FrameBufferInvalidSize = "failed to size framebuffer-object #%d - invalid size %d x %d";
inline constexpr const char* FrameBufferStepFailed = "Error in context method \"%s\".";  // step

// --- shader programs and uniform blocks ---
inline constexpr const char* VertexStageCompileFailed = "Cannot create Vertex-Shader for '%s':\r\n%s";
// Each stage text takes the class name, then, after CR LF, the listing.
inline constexpr const char* GeometryStageCompileFailed = "Cannot create Geometry-Shader for '%s':\r\n%s";
inline constexpr const char* TessEvaluationStageCompileFailed =
    "Cannot create Tessellation-Evaluation-Shader for '%s':\r\n%s";
inline constexpr const char* TessControlStageCompileFailed =
    "Cannot create Tessellation-Control-Shader for '%s':\r\n%s";
inline constexpr const char* FragmentStageCompileFailed = "Cannot create Fragment-Shader for '%s':\r\n%s";
// No arguments.
inline constexpr const char* ShaderCodeTooLarge = "cannot compile shader: the code is too large";
// The class name, then the error as an int after '#'.
inline constexpr const char* DefaultProgramFailed =
    "failed to switch to default shader program (%s) - not activated (error #%d)";  // class, error
// Two %s: the subject before the colon, then the cause.
inline constexpr const char* ReleaseUniformBuffersFailed = "<ERROR> %s: releasing the uniform buffers failed: %s";
inline constexpr const char* ReleaseObjectsFailed =
    "<ERROR> giving back the shaders and programs of a freed GL context failed: %s";         // the cause
inline constexpr const char* ProgramCreateFailed = "cannot create shader program: %s - %s";  // class, reason
inline constexpr const char* ProgramLinkedAlready = "the program is linked already";
inline constexpr const char* ProgramStagesMissing = "a compiled vertex and pixel shader are required";
inline constexpr const char* ProgramNoContext = "no context available";
// %s: the variable name, shown in quotes.
inline constexpr const char* ProgramVariableTwice = "shader variable \"%s\" is declared twice";
inline constexpr const char* ProgramActivateAfterLinkFailed = "cannot activated created shader program";
inline constexpr const char* ProgramUseFailed = "cannot use shader program";
// %lld: the size, which must be passed as long long.
inline constexpr const char* UniformBufferInvalidSize = "failed to register uniform buffer - invalid size %lld";
inline constexpr const char* UniformBlockLimitsUnknown =
    "failed to register uniform buffer - uniform block limits could not be read from the platform";
// The uniform-buffer registration texts share one prefix and take no arguments, one text for each
// limit that can be exceeded.
inline constexpr const char* VertexUniformBlocksExceeded =
    "failed to register uniform buffer - maximum number of vertex uniform blocks exceeded";
inline constexpr const char* FragmentUniformBlocksExceeded =
    "failed to register uniform buffer - maximum number of fragment uniform blocks exceeded";
inline constexpr const char* UniformBlockSizeExceeded =
    "failed to register uniform buffer - maximum uniform block size exceeded";

// --- pixel formats and texture bitmaps ---
inline constexpr const char* NotAPixelFormat = "failed to convert to TPixelFormat: %s is only valid in TPixelFormatEx";
// Two %s, the given format's name and then the expected one, joined by '<>' after CR LF.
inline constexpr const char* CompatibleFormatIgnored =
    "TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n%s (given) <> %s (expected) (expected basis formats "
    "is different)";
inline constexpr const char* UnknownDataType = "failed to retrieve datatype size - unknown datatype";
inline constexpr const char* InvalidTextureFormat = "invalid texture format";
// %lld: the byte count as long long.
inline constexpr const char* TextureBufferTooLarge = "texture buffer of %lld bytes exceeds the limit";

// --- textures ---
inline constexpr const char* TextureCreateFailed = "Textur für '%s' kann nicht erstellt werden.";  // detail
inline constexpr const char* TextureUploadFailed =
    "Pixel-Daten können nicht für '%s' zu Textur hochgeladen werden.";  // detail
// The class name, the int error, then three format names as strings; OtherTextureDetail gives the
// two formats as raw ints instead.
inline constexpr const char* EngineTextureDetail = "%s (Error = %d) internal-format=%s, format=%s, type=%s";
inline constexpr const char* OtherTextureDetail = "%s (Error = %d) internal-format=%d, format=%d";
// The class name, then two long long byte counts: the buffer's size first, then the size needed.
inline constexpr const char* TextureBufferShortDetail = "%s (buffer of %lld bytes, %lld needed)";  // class, sizes
// An int after '@', then the int error.
inline constexpr const char* CubeMapStorageFailed = "failed to create texture storage for cubemap @%d (error = %d)";
inline constexpr const char* BitmapUploadFailed = "Cannot upload texture for %s";  // bitmap class
// Starts with ': ' so that it can follow BitmapUploadFailed's text; both counts are long long.
inline constexpr const char* BitmapUploadShort = ": %lld bytes given, %lld needed";
// The slice number and slice count as ints, then two long long byte counts.
inline constexpr const char* BitmapSliceUploadShort = ": slice %d of %d, %lld bytes given, %lld needed";
// No arguments.
inline constexpr const char* CubeFaceSizeInvalid =
    "Invalid cube map face texture size! Cubemap texture needs to be even and dimension must be a power of 2 (2^x).";
// The operation as %s, then the int error.
inline constexpr const char* PendingErrorDiscarded =
    "<WARNING> %s: discarded a pending GL error left by earlier calls (Error = %d)";  // operation, error
inline constexpr const char* TextureClearFailed = "failed to clear texture (Error = %d)";
// The clear and mipmap texts each take one int error code.
inline constexpr const char* MipMapsFailed = "failed to generate mipmaps (Error = %d)";
inline constexpr const char* UpdateBufferMipMapsFailed = "failed to generate mipmaps by UpdateBuffer (Error = %d)";
inline constexpr const char* Update3DSliceMipMapsFailed = "failed to generate mipmaps by Update3DSlice (Error = %d)";
inline constexpr const char* TextureDataUnsupportedKind = "failed to request texture data - unsupported texture kind";
// The code sits in square brackets, unlike the "(Error = %d)" form of its neighbours.
inline constexpr const char* TextureDataFailed = "failed to request texture data [error = %d]";

// --- the diagnostics report written when a texture cannot be made ---
inline constexpr const char* ContextReport =
    "Error: %s\r\nVendor-Name: %s\r\nRenderer-Name: %s\r\nVersion: %s\r\nExtensions: %s\r\nMaxTextureSize: "
    "%d\r\nMaxTexture3DSize: %d\r\nTextureUnitCount: %d\r\nMaxTextureImageUnits: %d\r\nMaxVertexShaderUniformBlocks: "
    "%d\r\nMaxFragmentShaderUniformBlocks: %d\r\nMaxUniformBlockSize: %d\r\nMaxDrawBuffers: %d\r\n";
// %s: the file name that could not be written; ContextReportFailed takes the cause instead.
inline constexpr const char* ContextReportNotWritten = "<WARNING> cannot write %s";  // file name
inline constexpr const char* ContextReportFailed = "<WARNING> cannot write the context report: %s";

// --- vertex data checked before a draw ---
inline constexpr const char* UnknownVertexElement = "unknown vertex element %d";
// The element, the offset and the vertex size, all as ints.
inline constexpr const char* VertexElementOutside = "vertex element %d at offset %d does not fit a vertex of %d bytes";
// %lld takes the index value as long long, followed by the int position and the int vertex count.
inline constexpr const char* IndexOutOfRange = "index %lld at position %d names no vertex (%d vertices)";
inline constexpr const char* IndicesWithoutData = "%d indices without index data";
inline constexpr const char* UnknownPrimitiveKind = "unknown primitive kind %d";
// %zu takes a size_t byte count, then two ints.
inline constexpr const char* CompressedPositionsShort = "compressed positions hold %zu bytes, %d vertices need %d";
// Like the text above, except that the needed size is a long long.
inline constexpr const char* CompressedVerticesShort = "compressed vertices hold %zu bytes, %d vertices need %lld";
inline constexpr const char* PositionBufferMissing = "uncompressed vertex position framebuffer not available";
inline constexpr const char* MeshBufferMissing = "cache used, but no meshbuffer object found ...";
// The two index-size texts differ only in the number in parentheses, so a log line shows which of
// the two was raised.
inline constexpr const char* InstancedIndexSizeInvalid = "DrawElements(1): invalid index size";
inline constexpr const char* IndexSizeInvalid = "DrawElements(2): invalid index size";
// One int error code.
inline constexpr const char* BatchErrorStep = "DoDrawPrimitivesBatch: Error = %d";
inline constexpr const char* BatchFailed = "Exception in TQuillonContextOpenGLES.DoDrawPrimitivesBatch(): %s";
// Seven %d arguments, the last the GL error; each must be an int.
inline constexpr const char* GlobalBlendingFailed =
    "(TQuillonContextOpenGLES.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %d)";

// --- shader variables, lights, scenes and read-back ---
inline constexpr const char* TextureVariableFailed = "Failed to initialize texture: %s";
// %d: the index.
inline constexpr const char* LightIndexOutOfRange = "light index %d out of range";
inline constexpr const char* RenderingBeginFailed = "Cannot begin with rendering scene: %s";  // class name
inline constexpr const char* RenderingEndFailed = "Failed to end rendering scene: %s";        // class name
// Two widths joined by '<>', then two heights joined the same way, all as ints.
inline constexpr const char* FrameBufferSizeMismatch =
    "context default framebuffer size is not equal to context size: width=%d<>%d, height=%d<>%d";
inline constexpr const char* DestinationSizeMismatch =
    "context default framebuffer size is not equal to destination render size: width=%d<>%d, height=%d<>%d";
// The row bytes, then the pixel count, both as ints.
inline constexpr const char* DestinationRowsShort = "destination rows of %d bytes cannot hold %d pixels";
inline constexpr const char* CopyToBitsFailed = "TQuillonContextOpenGLES.DoCopyToBits: %s";
// The pixel count, the bytes per pixel and the pitch, all as ints.
inline constexpr const char* PixelLayout = "%d pixels of %d bytes, pitch %d";

// --- registration of the Linux context class (class name) ---
inline constexpr const char* Registering = "Registering Quillon3D %s context [at runtime]...";
// The registration texts take only the class name; RegisteringFailed adds the cause as a second
// %s.
inline constexpr const char* Registered = "Quillon3D %s context registered [at runtime]";
inline constexpr const char* RegisteringFailed = "<ERROR> registering %s failed: %s";
inline constexpr const char* Unregistering = "Unregistering Quillon3D %s context...";
inline constexpr const char* Unregistered = "Quillon3D %s context unregistered";

}  // namespace context_messages
