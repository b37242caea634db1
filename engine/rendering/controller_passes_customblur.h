// Unit Quillon.Controller.Passes.CustomBlur: a post-processing pass that draws one screen-filling rectangle with a
// blur program — radial (one iteration), fast (19 taps) or Gaussian (35 taps), the two separable ones horizontally
// then vertically. Iterations alternate between the output and a second texture (the controller's PingPongTarget):
// the first reads the pass's input, each further one what the previous drew, and the last lands in the output.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "engine/rendering/controller.h"

enum class TPassBlurType { RadialBlur = 0, FastBlur = 1, GaussianBlur = 2 };
enum class TPassBlurMode { Horizontal = 0, Vertical = 1 };

class TBlurMaterial : public TQuillonRenderPassMaterial {
public:
    static constexpr float MaxBlurAmount = 15.0f;

    explicit TBlurMaterial(TQuillonRenderPassMaterialSource* ASource);

    TPassBlurType GetBlurType() const { return FBlurType; }
    virtual void SetBlurType(TPassBlurType AValue) { FBlurType = AValue; }
    TPassBlurMode GetBlurMode() const { return FBlurMode; }
    void SetBlurMode(TPassBlurMode AValue) { FBlurMode = AValue; }
    float GetBlurAmount() const { return FBlurAmount; }
    // Clamped to 0..15; NaN gives 0.
    virtual void SetBlurAmount(float AValue);
    // What the first iteration reads; null: the input pass's output, else the picture rendered before the pass.
    TTexture* GetInputTexture() const { return FInputTexture; }
    void SetInputTexture(TTexture* AValue);
    float GetExposure() const { return FExposure; }
    // Negative values give 0; a value that is not finite is ignored.
    void SetExposure(float AValue) {
        if (std::isfinite(AValue)) FExposure = std::max(AValue, 0.0f);
    }
    // What a later iteration reads instead of the input (the texture the previous iteration drew); null for the
    // first.
    TTexture* GetIterationInput() const { return FIterationInput; }
    void SetIterationInput(TTexture* AValue) { FIterationInput = AValue; }

    // The texture the next draw reads.
    virtual TTexture* ResolveInputTexture(TContext3D& AContext);

    static std::string VertexProgram();
    static std::string RadialProgram();
    static std::string FastProgram(TPassBlurMode AMode);
    static std::string GaussProgram(TPassBlurMode AMode);

protected:
    void DoApply(TContext3D& AContext) override;
    void RegisterShaders();

    TPassBlurType FBlurType = TPassBlurType::RadialBlur;
    TPassBlurMode FBlurMode = TPassBlurMode::Horizontal;
    TContextShader* FFastBlurH = nullptr;
    TContextShader* FFastBlurV = nullptr;
    TContextShader* FGaussBlurH = nullptr;
    TContextShader* FGaussBlurV = nullptr;
    float FBlurAmount = 3.0f;
    TTexture* FInputTexture = nullptr;
    float FExposure = 1.0f;
    TTexture* FIterationInput = nullptr;
};

class TBlurMaterialSource : public TQuillonRenderPassMaterialSource {
public:
    explicit TBlurMaterialSource(TQuillonRenderPassController* AOwnerPass);
    ~TBlurMaterialSource() override;

    TPassBlurType GetBlurType() const;
    void SetBlurType(TPassBlurType AValue);
    float GetExposure() const;
    void SetExposure(float AValue);
    int GetIteration() const { return FIteration; }
    void SetIteration(int AValue) { FIteration = AValue; }
    TBlurMaterial* BlurMaterial() { return static_cast<TBlurMaterial*>(ValidMaterial()); }

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    void UpdateInput() override;
    // The input pass's output goes with it: the material lets go of it.
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    int FContextResetOvrId = 0;
    int FIteration = 0;
};

class TQuillonRenderPassBlur : public TQuillonRenderPassController {
public:
    TQuillonRenderPassBlur(TComponent* AOwner, const std::string& AId);
    ~TQuillonRenderPassBlur() override;

    const char* ClassName() const override { return "TQuillonRenderPassBlur"; }

    TPassBlurType GetBlurType() const;
    // The separable blurs take two iterations (horizontal, then vertical), the radial one one.
    void SetBlurType(TPassBlurType AValue);
    TPassBlurMode GetBlurMode() const;
    void SetBlurMode(TPassBlurMode AValue);
    float GetBlurAmount() const;
    void SetBlurAmount(float AValue);
    float GetExposure() const;
    void SetExposure(float AValue);
    bool GetPingPongMode() const { return FPingPongMode; }
    void SetPingPongMode(bool AValue) { FPingPongMode = AValue; }
    // The radial blur runs once whatever is asked.
    void SetIterations(int AValue) override;
    // The texture the last iteration drew: the output.
    TTexture* GetFinalOutputTexture() const;
    TBlurMaterial* Material() const;

    void DefineProperties(TFiler& AFiler) override;

protected:
    void SetDefaults() override;
    void CreatePassRenderer() override;
    std::unique_ptr<TQuillonRenderPassMaterialSource> CreateShader() override;
    void BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) override;
    void EndSetup(TContext3D* AContext, int ACount, TRenderPass* APass) override;
    // Runs at the start of every iteration before the input is chosen (the GI blur re-reads its pass there).
    virtual void BeforeIteration(int /*ACount*/) {}

    bool FPingPongMode = true;
};
