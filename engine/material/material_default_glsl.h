// The GLSL half of the program generator: the GLSL builder base with its platform defines, the declaration and
// statement nodes of both programs, and the vertex and fragment builders with their fixed node trees.
//
// Every program is GLSL 4.30 text, each line ended by CR LF. Values passed from the vertex to the fragment stage are
// members of one structure variable called "vars"; the one uniform block "ShaderData" (std140, binding 0) is laid
// out as TQuillonShaderData (material_default.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context/context_texturing.h"
#include "engine/material/material_default_nodes.h"

enum class TQuillonGLSLLayoutKind : uint8_t { LayoutInput, LayoutOutput };
enum class TQuillonGLSLInOutMode : uint8_t { VaryingIn, VaryingOut };

// Keyword of a variable type; fails with "failed to serialize variable type - invalid variable type".
std::string QuillonGLSLTypeKeyword(TQuillonShaderNodeVariableType AType);
// A value as GLSL constant text; fails with "failed to serialize constant value: %s". A float that is not finite is
// refused rather than written as text the compiler would reject later.
std::string QuillonGLSLConstant(const TQuillonValue& AValue);
// The declaration of a variable node: [type ]name[[n]|{}][ = value]. The node's conditional value wins over the
// record's initial value.
void QuillonGLSLWriteDeclaration(std::string& AOut, const TQuillonVariableNode& ANode, bool AWithType, bool AWithValue);
// The composed text as the bytes handed to the driver: every character outside 7-bit ASCII becomes '?'.
std::string QuillonGLSLToASCII(std::string_view AText);

// ---------------------------------------------------------------------------------------------------------------
// Builders

class TQuillonGLSLNodeBuilder : public TQuillonNodeBuilder {
public:
    using TQuillonNodeBuilder::TQuillonNodeBuilder;

    const std::string& GetVendor() const { return FVendor; }
    const std::string& GetRenderer() const { return FRenderer; }
    const std::string& GetVersion() const { return FVersion; }
    const std::vector<std::string>& GetExtensions() const { return FExtensions; }

    // The platform marker every GLSL builder defines first.
    static constexpr const char* PlatformDefine = "LINUX";

protected:
    // The platform marker, then the upper-cased vendor, renderer, first word of the version and every extension
    // name, as the context reports them.
    void SetupDefines() override;

    std::string FVendor;
    std::string FRenderer;
    std::string FVersion;
    std::vector<std::string> FExtensions;
};

class TQuillonGLSLVertexShader : public TQuillonGLSLNodeBuilder {
public:
    explicit TQuillonGLSLVertexShader(TQuillonDefaultMaterial* AMaterial);

protected:
    void SetupDefines() override;
    void BuildNodes() override;
};

class TQuillonGLSLFragmentShader : public TQuillonGLSLNodeBuilder {
public:
    explicit TQuillonGLSLFragmentShader(TQuillonDefaultMaterial* AMaterial);

protected:
    void SetupDefines() override;
    void BuildNodes() override;
};

// ---------------------------------------------------------------------------------------------------------------
// Shared declaration nodes

class TQuillonGLSLPragma : public TQuillonNodeEntity {
public:
    using TQuillonNodeEntity::TQuillonNodeEntity;
    void DoToString(std::string& AOut) const override;
};

// A free-standing variable; writes its declaration with type and value ("int i = 0" inside a loop header).
class TQuillonGLSLVariable : public TQuillonVariableNode {
public:
    explicit TQuillonGLSLVariable(TQuillonNodeBuilder* ABuilder);
    static std::unique_ptr<TQuillonGLSLVariable> Build(TQuillonNodeBuilder* ABuilder, const std::string& AName,
                                                       TQuillonShaderNodeVariableType AType);
    void DoToString(std::string& AOut) const override;
};

class TQuillonGLSLConstantValue : public TQuillonConstantNode {
public:
    using TQuillonConstantNode::TQuillonConstantNode;
    static std::unique_ptr<TQuillonGLSLConstantValue> Build(TQuillonNodeBuilder* ABuilder, const std::string& AName,
                                                            const TQuillonValue& AValue);
    void DoToString(std::string& AOut) const override;
};

class TQuillonGLSLLayoutLocation : public TQuillonNodeEntity {
public:
    TQuillonGLSLLayoutLocation(TQuillonNodeBuilder* ABuilder,
                               TQuillonGLSLLayoutKind AKind = TQuillonGLSLLayoutKind::LayoutOutput, int AIndex = 0,
                               std::unique_ptr<TQuillonGLSLVariable> AVariable = nullptr);

    TQuillonGLSLLayoutKind FKind;
    bool FIsLayout = true;
    int FIndex;
    std::unique_ptr<TQuillonGLSLVariable> FVariable;

    void DoToString(std::string& AOut) const override;
};

// "struct Id{ members };" with the members whose conditions hold.
class TQuillonGLSLStructType : public TQuillonStructTypeNode {
public:
    TQuillonGLSLStructType(TQuillonNodeBuilder* ABuilder, const std::string& AId = std::string());
    void DoToString(std::string& AOut) const override;

protected:
    void WriteMembers(std::string& AOut, bool AWithValue) const;
};

class TQuillonGLSLLightType : public TQuillonGLSLStructType {
public:
    explicit TQuillonGLSLLightType(TQuillonNodeBuilder* ABuilder);
};

class TQuillonGLSLTextureType : public TQuillonGLSLStructType {
public:
    explicit TQuillonGLSLTextureType(TQuillonNodeBuilder* ABuilder);
};

class TQuillonGLSLMaterialType : public TQuillonGLSLStructType {
public:
    explicit TQuillonGLSLMaterialType(TQuillonNodeBuilder* ABuilder);
};

class TQuillonGLSLPassDataType : public TQuillonGLSLStructType {
public:
    explicit TQuillonGLSLPassDataType(TQuillonNodeBuilder* ABuilder);
};

class TQuillonGLSLLocalsStructNode : public TQuillonGLSLStructType {
public:
    explicit TQuillonGLSLLocalsStructNode(TQuillonNodeBuilder* ABuilder);
};

class TQuillonGLSLVertexShaderLocalsStructNode : public TQuillonGLSLLocalsStructNode {
public:
    explicit TQuillonGLSLVertexShaderLocalsStructNode(TQuillonNodeBuilder* ABuilder);
};

class TQuillonGLSLFragmentShaderLocalsStructNode : public TQuillonGLSLLocalsStructNode {
public:
    explicit TQuillonGLSLFragmentShaderLocalsStructNode(TQuillonNodeBuilder* ABuilder);
};

// A std140 uniform block; its binding is the builder's next block number.
class TQuillonGLSLUBO : public TQuillonDeclarationNode {
public:
    explicit TQuillonGLSLUBO(TQuillonNodeBuilder* ABuilder);
    TQuillonGLSLUBO(TQuillonNodeBuilder* ABuilder, uintptr_t AReferenceID);

    int GetBinding() const { return FBinding; }
    void DoToString(std::string& AOut) const override;

protected:
    int FBinding;
};

class TQuillonGLSLUBOShaderData : public TQuillonGLSLUBO {
public:
    explicit TQuillonGLSLUBOShaderData(TQuillonNodeBuilder* ABuilder);
};

// Initialises the members of FStruct that carry a value; without a structure it declares its own members.
class TQuillonGLSLLocalsNode : public TQuillonDeclarationNode {
public:
    TQuillonGLSLLocalsNode(TQuillonNodeBuilder* ABuilder, TQuillonGLSLLocalsStructNode* AStruct = nullptr);

    TQuillonGLSLLocalsStructNode* FStruct;  // not owned

    void DoToString(std::string& AOut) const override;
};

class TQuillonGLSLVertexShaderLocalsNode : public TQuillonGLSLLocalsNode {
public:
    using TQuillonGLSLLocalsNode::TQuillonGLSLLocalsNode;
};

class TQuillonGLSLLightingLocalsNode : public TQuillonGLSLLocalsNode {
public:
    using TQuillonGLSLLocalsNode::TQuillonGLSLLocalsNode;
};

class TQuillonGLSLAttributesNode : public TQuillonDeclarationNode {
public:
    explicit TQuillonGLSLAttributesNode(TQuillonNodeBuilder* ABuilder);
    void DoToString(std::string& AOut) const override;
};

// The varyings, as members of "TVaryingStruct vars".
class TQuillonGLSLInOutNode : public TQuillonGLSLStructType {
public:
    TQuillonGLSLInOutNode(TQuillonNodeBuilder* ABuilder, TQuillonGLSLInOutMode AMode);

    TQuillonGLSLInOutMode FMode;

    void DoToString(std::string& AOut) const override;
};

// One sampler uniform, declared as "_" + id.
class TQuillonGLSLTextureUniformNode : public TQuillonNodeEntity {
public:
    TQuillonGLSLTextureUniformNode(TQuillonNodeBuilder* ABuilder, const std::string& AId = "Texture0",
                                   TQuillonTextureKind AKind = TQuillonTextureKind::Texture2D);

    TQuillonTextureKind FTextureKind;
    bool FIsUnsigned = false;

    void DoToString(std::string& AOut) const override;
};

class TQuillonGLSLMainNode : public TQuillonEntryPointNode {
public:
    using TQuillonEntryPointNode::TQuillonEntryPointNode;
    void DoToString(std::string& AOut) const override;
};

// Function blocks shared by both programs.
class TQuillonGLSLTransformFuncsNode : public TQuillonDeclarationNode {
public:
    using TQuillonDeclarationNode::TQuillonDeclarationNode;
    void DoToString(std::string& AOut) const override;
};

class TQuillonGLSLGetTextureFuncsNode : public TQuillonDeclarationNode {
public:
    using TQuillonDeclarationNode::TQuillonDeclarationNode;
    void DoToString(std::string& AOut) const override;
};

// ---------------------------------------------------------------------------------------------------------------
// Vertex statement nodes

#define QUILLON_GLSL_TEXT_NODE(AClass, ABase)              \
    class AClass : public ABase {                          \
    public:                                                \
        using ABase::ABase;                                \
        void DoToString(std::string& AOut) const override; \
    }

QUILLON_GLSL_TEXT_NODE(TQuillonGLSLMatricesOutNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetVertexPositionNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLDisplacementMappingGetNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLDisplacementMappingApplyNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLClippingPlaneGetNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLVertexShaderOutputNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLVertexPositionOutputNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLAdjustPointSizeNode, TQuillonDeclarationNode);

// ---------------------------------------------------------------------------------------------------------------
// Fragment nodes

// "for(init; condition; step){ body }" with the body children whose conditions hold.
class TQuillonGLSLForLoopNode : public TQuillonForLoopNode {
public:
    using TQuillonForLoopNode::TQuillonForLoopNode;
    void DoToString(std::string& AOut) const override;
};

// The loop over the scene lights: for(int i = 0; i < _LightsCount; i++). The uniform block must already be in the
// builder's globals, otherwise the reference to _LightsCount cannot be made.
class TQuillonGLSLLightsLoopNode : public TQuillonGLSLForLoopNode {
public:
    explicit TQuillonGLSLLightsLoopNode(TQuillonNodeBuilder* ABuilder);
    void DoToString(std::string& AOut) const override;
};

// Function blocks of the fragment program.
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLPackingFuncsNode, TQuillonDeclarationNode);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetDirLightDirectionFuncNode, TQuillonDeclarationNode);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetPointLightDirectionFuncNode, TQuillonDeclarationNode);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetSpotLightDirectionFuncNode, TQuillonDeclarationNode);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetLightDirectionFuncNode, TQuillonDeclarationNode);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetSpotFalloffFuncNode, TQuillonDeclarationNode);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetLightAttenuationFuncNode, TQuillonDeclarationNode);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetShadingFuncsNode, TQuillonDeclarationNode);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetTextureAtlasFuncNode, TQuillonDeclarationNode);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLBasicShadowFuncsNode, TQuillonDeclarationNode);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLBumpFuncsNode, TQuillonDeclarationNode);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLPOMFuncsNode, TQuillonDeclarationNode);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLPBRFuncsNode, TQuillonDeclarationNode);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLToneMappingFuncsNode, TQuillonDeclarationNode);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLFogFuncNode, TQuillonDeclarationNode);

// Statement blocks of the fragment main.
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLClippingPlaneNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLSpecularColorNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLEmissiveColorNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetTransfVertPosNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetNormalNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetFragViewDirNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLTextureCoordsNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLPOMApplyNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetBumpNormalNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLPBRPrepareNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetLightShadingNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLLightingSumNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLAddShadowNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLGetBaseColorNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLAlphaCutoffNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLSpecularMapNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLAddEnvironmentNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLAddReflectionNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLAddRefractionNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLMergedColorOutputNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLTonemappingNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLBrightnessColorNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLFragColorOutputNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLColorClipNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLFogApplyNode, TQuillonNodeEntity);
QUILLON_GLSL_TEXT_NODE(TQuillonGLSLWeightedBlendedOITNode, TQuillonNodeEntity);

#undef QUILLON_GLSL_TEXT_NODE

// The tone-mapping defines in the order they are tested; the first one defined wins.
extern const char* const QuillonToneMappingDefines[10];
