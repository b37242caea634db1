/*
 * Renders a list of objects into a single-channel half-float map of depths, as a pre-pass drawing
 * into its own frame buffer. The material picks a vertex and pixel program by depth method,
 * registers each one the first time it is needed, and sets the matrices on every draw. The
 * controller clears the map at each setup and builds the view and projection from the current
 * camera's angle. It keeps the product of the two in FTextureMatrix. A map size set explicitly
 * holds across viewport resizes, while an unset one follows the base controller's resize handling.
 */
#include "engine/rendering/controller_passes_customdepth.h"

#include <algorithm>
#include <cmath>

#include "engine/context/context.h"
#include "engine/context/context_glsl.h"
#include "engine/context/context_texturing.h"
#include "framework/context_shader.h"
#include "framework/control3d.h"
#include "framework/filer.h"
#include "framework/messages.h"

namespace {

// Names as strings made once: the variables are set on every draw.
const std::string ModelViewProjMatrixName = "ModelViewProjMatrix";
const std::string ModelMatrixName = "ModelMatrix";
const std::string ViewMatrixName = "ViewMatrix";

// The point as a homogeneous position with w = 1, shared by all three vertex programs.
constexpr std::string_view PositionLine = "  vec4 fvPosition = vec4(a_Position.x, a_Position.y, a_Position.z, 1.0);";

TContextShaderVariable MatrixVariable(const char* AName) {
    return TContextShaderVariable::Create(AName, TContextShaderVariableKind::Matrix, 0, 4);
}

// Keeps a map edge in 1..MaxMapSize, so 0 or a negative width becomes 1 and an oversized one
// becomes MaxMapSize.
int ClampMapEdge(int AValue) {
    return std::clamp(AValue, 1, TQuillonRenderPassCustomDepth::MaxMapSize);
}

}  // namespace

// --- material ----------------------------------------------------------------------------------------------------

TCustomDepthMaterial::TCustomDepthMaterial(TQuillonRenderPassMaterialSource* ASource)
    : TQuillonRenderPassMaterial(ASource) {
    // The identity goes into the names of this material's programs, so programs registered by two
    // materials get different names.
    FIdentity = NextIdentity();
}

std::string TCustomDepthMaterial::VertexProgram() {
    // Default method: only the clip position is produced, and the pixel program takes the depth
    // from the rasterizer.
    return GlslLines({"#version 430", "", "", "in vec3 a_Position;", "uniform mat4 _ModelViewProjMatrix;",
                      "void main(){", PositionLine, "  gl_Position = _ModelViewProjMatrix * fvPosition;", "}"});
}

// Passes the view-space position (view times model) on, so the pixel stage writes view-space z
// rather than window depth.
std::string TCustomDepthMaterial::VertexProgramMVZ() {
    return GlslLines({"#version 430", "", "", "in vec3 a_Position;", "uniform mat4 _ModelViewProjMatrix;",
                      "uniform mat4 _ModelMatrix;", "uniform mat4 _ViewMatrix;", "out vec4 v_Position;", "void main(){",
                      PositionLine, "  v_Position = (_ViewMatrix * _ModelMatrix) * fvPosition;",
                      "  gl_Position = _ModelViewProjMatrix * fvPosition;", "}"});
}

// Passes the clip-space position on, so the written z is taken before the perspective divide.
std::string TCustomDepthMaterial::VertexProgramMVPZ() {
    return GlslLines({"#version 430", "", "", "in vec3 a_Position;", "uniform mat4 _ModelViewProjMatrix;",
                      "out vec4 v_Position;", "void main(){", PositionLine,
                      "  v_Position = _ModelViewProjMatrix * fvPosition;", "  gl_Position = v_Position;", "}"});
}

// Writes the window-space depth of the fragment, in 0..1 under the usual depth range.
std::string TCustomDepthMaterial::PixelProgram() {
    return GlslLines({"#version 430", "", "", "layout (location = 0) out float o_FragColor;", "void main(){",
                      "  o_FragColor = gl_FragCoord.z;", "}"});
}

// Writes the z of whatever position the vertex stage passed on; the two non-default methods use
// it.
std::string TCustomDepthMaterial::PixelProgramZ() {
    return GlslLines({"#version 430", "", "", "layout (location = 0) out float o_FragColor;", "in vec4 v_Position;",
                      "void main(){", "  o_FragColor = v_Position.z;", "}"});
}

// Repeating the current method does nothing and does not call Changed.
void TCustomDepthMaterial::SetDepthMethod(TDepthMethod AValue) {
    if (AValue == FDepthMethod) return;
    FDepthMethod = AValue;
    Changed();
}

// Each stage is registered only when its cached pointer is still null, so each program is built
// once per material. A method switch just picks another cached pair.
void TCustomDepthMaterial::DoApply(TContext3D& AContext) {
    TContextShader* vertex = nullptr;
    TContextShader* pixel = nullptr;
    switch (FDepthMethod) {
        case TDepthMethod::dmMVPPosZ:
            if (FVertexShaderMVPZ == nullptr)
                FVertexShaderMVPZ =
                    RegisterShader(FormatMessage("CustomDepthMVPZ-%d.fvs", FIdentity), TContextShaderKind::VertexShader,
                                   VertexProgramMVPZ(), {MatrixVariable("ModelViewProjMatrix")});
            vertex = FVertexShaderMVPZ;
            break;
        case TDepthMethod::dmModelViewPosZ:
            if (FVertexShaderMVZ == nullptr)
                FVertexShaderMVZ = RegisterShader(FormatMessage("CustomDepthMVZ-%d.fvs", FIdentity),
                                                  TContextShaderKind::VertexShader, VertexProgramMVZ(),
                                                  {MatrixVariable("ModelViewProjMatrix"), MatrixVariable("ModelMatrix"),
                                                   MatrixVariable("ViewMatrix")});
            vertex = FVertexShaderMVZ;
            break;
        // Covers dmDefault and any other value, the only branch that also sets the pixel program.
        default:
            if (FVertexShader == nullptr)
                FVertexShader =
                    RegisterShader(FormatMessage("CustomDepth-%d.fvs", FIdentity), TContextShaderKind::VertexShader,
                                   VertexProgram(), {MatrixVariable("ModelViewProjMatrix")});
            if (FPixelShader == nullptr)
                FPixelShader = RegisterShader(FormatMessage("CustomDepth-%d.fps", FIdentity),
                                              TContextShaderKind::PixelShader, PixelProgram(), {});
            vertex = FVertexShader;
            pixel = FPixelShader;
            break;
    }
    // Only the MVPZ and model-view methods reach this, and they share one pixel program.
    if (pixel == nullptr) {
        if (FPixelShaderZ == nullptr)
            FPixelShaderZ =
                RegisterShader(SharedPixelShaderZName, TContextShaderKind::PixelShader, PixelProgramZ(), {});
        pixel = FPixelShaderZ;
    }

    // On a context that is not the engine's, only the programs are set: no states and no matrix
    // variables.
    auto* engine = dynamic_cast<TQuillonContext*>(&AContext);
    if (engine == nullptr) {
        AContext.SetShaders(vertex, pixel);
        return;
    }
    // The engine's own call compiles stages that have no handle yet.
    engine->SetShaders(vertex, nullptr, nullptr, nullptr, pixel);
    engine->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    TQuillonRenderPassController* pass = FSource->GetOwnerPass();
    // The owner pass supplies the matrix, so the map is drawn with the pass's view and projection
    // rather than the scene camera's.
    engine->SetShaderVariable(ModelViewProjMatrixName, pass->GetCurrentModelViewProjectionMatrix(), true);
    // Only the model-view method needs the model and view matrices apart, to form the view-space
    // position.
    if (FDepthMethod == TDepthMethod::dmModelViewPosZ) {
        engine->SetShaderVariable(ModelMatrixName, engine->GetCurrentMatrix(), true);
        engine->SetShaderVariable(ViewMatrixName, engine->GetCurrentCameraMatrix(), true);
    }
}

// --- material source -----------------------------------------------------------------------------------------------

void TCustomDepthMaterialSource::SetDepthMethod(TDepthMethod AValue) {
    // Kept in the source even while no material exists, so CreateMaterial can hand it to the next
    // material.
    FDepthMethod = AValue;
    if (auto* material = dynamic_cast<TCustomDepthMaterial*>(GetMaterial())) material->SetDepthMethod(AValue);
}

std::unique_ptr<TMaterial> TCustomDepthMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    auto material = std::make_unique<TCustomDepthMaterial>(this);
    material->SetDepthMethod(FDepthMethod);
    return material;
}

// --- controller ----------------------------------------------------------------------------------------------------

TQuillonRenderPassCustomDepth::TQuillonRenderPassCustomDepth(TComponent* AOwner, const std::string& AId)
    : TQuillonRenderPassController(AOwner, AId) {}

TQuillonRenderPassCustomDepth::~TQuillonRenderPassCustomDepth() {
    // The material goes before the renderer whose context compiled its programs.
    FShader.reset();
}

void TQuillonRenderPassCustomDepth::SetDefaults() {
    TQuillonRenderPassController::SetDefaults();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    // Renders a list into a frame buffer object before the main pass.
    FRenderProc = TRenderPassRenderingProc::ListRendering;
    // No G-buffer and no internal passes: the pass renderer draws straight into the depth map.
    FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                      TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    InvalidateMatrices();
    FDefaultColor = 0xFF000000;
    // Clearing to 1 puts every pixel the list does not cover at the far plane.
    FDefaultDepth = 1.0f;
}

std::unique_ptr<TQuillonRenderPassMaterialSource> TQuillonRenderPassCustomDepth::CreateShader() {
    return std::make_unique<TCustomDepthMaterialSource>(this);
}

TCustomDepthMaterialSource* TQuillonRenderPassCustomDepth::DepthSource() const {
    return dynamic_cast<TCustomDepthMaterialSource*>(FShader.get());
}

TDepthMethod TQuillonRenderPassCustomDepth::GetDepthMethod() const {
    TCustomDepthMaterialSource* source = DepthSource();
    // Without a depth source the default method is reported and setting one is ignored.
    return source != nullptr ? source->GetDepthMethod() : TDepthMethod::dmDefault;
}

void TQuillonRenderPassCustomDepth::SetDepthMethod(TDepthMethod AValue) {
    if (TCustomDepthMaterialSource* source = DepthSource()) source->SetDepthMethod(AValue);
}

// NaN leaves the depth unchanged, and others are clamped, so 1.5 becomes 1 and -0.2 becomes 0.
void TQuillonRenderPassCustomDepth::SetDefaultDepth(float AValue) {
    if (std::isnan(AValue)) return;
    FDefaultDepth = std::clamp(AValue, 0.0f, 1.0f);
}

void TQuillonRenderPassCustomDepth::CreatePassRenderer() {
    TQuillonRenderPassController::CreatePassRenderer();
    // The depth values are written to the first colour attachment, the only target this renderer
    // draws.
    if (FRenderer != nullptr) FRenderer->SetRenderTargets({TRenderTarget::Color_0});
}

// One 16-bit float channel per pixel, filtered linearly, scaled by AScale after setup.
void TQuillonRenderPassCustomDepth::DoCreateCompositeTexture(TObject*, TSize ASize, float AScale,
                                                             std::unique_ptr<TQuillonTextureBitmap>& ATexture) {
    std::unique_ptr<TQuillonTextureBitmap> bitmap = TQuillonTextureBitmap::Create(ASize.Width, ASize.Height);
    bitmap->BeginSetup();
    bitmap->SetStyle({TTextureStyle::RenderTarget});
    bitmap->SetDataType(TQuillonTextureDataType::dtHalfFloat);
    bitmap->SetComponents(TPixelFormatEx::R16F);
    bitmap->SetFormat(TPixelFormatEx::R);
    bitmap->SetMinFilter(TTextureFilter::Linear);
    bitmap->SetMagFilter(TTextureFilter::Linear);
    // Samples outside the map read the far plane.
    bitmap->SetWrapS(TQuillonTextureWrap::ClampToBorder);
    bitmap->SetWrapT(TQuillonTextureWrap::ClampToBorder);
    bitmap->SetBorderColor(TAlphaColorF{1, 1, 1, 1});
    bitmap->EndSetup();
    bitmap->SetBitmapScale(AScale);
    ATexture = std::move(bitmap);
}

// Marks the size as given, so later resizes keep it; {0, 5000} becomes {1, min(5000, MaxMapSize)}.
void TQuillonRenderPassCustomDepth::SetMapSize(TSize AValue) {
    FMapSizeGiven = true;
    TQuillonRenderPassController::SetViewportSize({ClampMapEdge(AValue.Width), ClampMapEdge(AValue.Height)});
}

void TQuillonRenderPassCustomDepth::SetViewportWidth(int AValue) {
    FMapSizeGiven = true;
    TQuillonRenderPassController::SetViewportWidth(ClampMapEdge(AValue));
}

void TQuillonRenderPassCustomDepth::SetViewportHeight(int AValue) {
    FMapSizeGiven = true;
    TQuillonRenderPassController::SetViewportHeight(ClampMapEdge(AValue));
}

// An unset size falls back to the base resize. A given size only refreshes matrices, scale and
// renderer.
void TQuillonRenderPassCustomDepth::UpdateOnResize() {
    if (!FMapSizeGiven) {
        TQuillonRenderPassController::UpdateOnResize();
        return;
    }
    // The map keeps its size (and with it its projection); only a new scale reaches the renderer.
    InvalidateMatrices();
    // Without a viewport only the matrices are invalidated.
    if (FViewport == nullptr) return;
    FViewportScale = FViewport->GetViewportScale();
    ResetPassRenderer();
}

// The base setup runs first so that RendererContext and the bound buffer are those of this pass.
void TQuillonRenderPassCustomDepth::BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    TQuillonRenderPassController::BeginSetup(AContext, ACount, APass);
    TQuillonContext* context = RendererContext();
    if (context == nullptr) return;
    context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    // Colour and depth are both cleared, then only the colour target is prepared for drawing. With
    // no buffer bound, clearing is skipped but the matrices are still set up.
    if (TFrameBufferObject* buffer = context->GetCurrentlyBoundBuffer()) {
        buffer->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth}, TAlphaColorF::Create(FDefaultColor),
                      FDefaultDepth, 0, true);
        buffer->Prepare(TRenderTargets{TRenderTarget::Color_0});
    }
    SetupMatrices(AContext);
}

// The camera's angle is taken first, then the context's current one when there is no viewport or
// camera.
void TQuillonRenderPassCustomDepth::SetupMatrices(TContext3D* AContext) {
    TQuillonContext* context = RendererContext();
    if (context == nullptr) return;
    TCamera* camera = FViewport != nullptr ? FViewport->GetCurrentCamera() : nullptr;
    const float angle = camera != nullptr ? camera->GetAngleOfView() : context->GetCurrentAngleOfView();
    // The projection is made with the camera's angle: set it first, and make it again when the angle changed.
    context->SetCameraAngleOfView(angle);
    // An exact comparison: any change of angle, however small, forces the projection to be
    // rebuilt.
    if (angle != FProjectionAngle) {
        FProjectionAngle = angle;
        FRecalcProjMatrix = true;
    }
    const TMatrix3D view = GetViewMatrix(AContext);
    const TMatrix3D projection = GetProjectionMatrix(AContext);
    // The view and projection used for this map, multiplied in that order.
    FTextureMatrix = view * projection;
    context->SetCameraMatrix(view);
}

void TQuillonRenderPassCustomDepth::DefineProperties(TFiler& AFiler) {
    TQuillonRenderPassController::DefineProperties(AFiler);
    // The method is stored as an integer with dmDefault as its default. A read value outside
    // 0..dmModelViewPosZ, such as 7 or -1, is ignored.
    AFiler.DefineInteger(
        "DepthMethod", int32_t(GetDepthMethod()),
        [this](int32_t AValue) {
            if (AValue >= 0 && AValue <= int32_t(TDepthMethod::dmModelViewPosZ)) SetDepthMethod(TDepthMethod(AValue));
        },
        int32_t(TDepthMethod::dmDefault));
}
