// The GLSL generator's texts and node classes. Sections, in file order (each opens with its title as a comment):
//   (no title)                    text helpers, constants and type keywords
//   Builders                      the vertex and fragment builders: defines, globals, the program skeleton
//   Shared declaration nodes      pragmas, defines, structures (std140 host records), uniforms, in/out variables
//   Vertex statement nodes        the vertex program's main: transforms, displacement, clipping
//   Fragment: loops               the lights loop
//   Fragment: function blocks     light direction, lighting, bump and parallax, fog and tone-mapping functions
//   Fragment: statements of main  base and specular colour, parallax, fog, the colour outputs and their blending
#include "engine/material/material_default_glsl.h"

#include "engine/context/context_glsl.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "engine/context/context.h"
#include "engine/context/context_glsl.h"
#include "engine/material/material_default_fog.h"

using ST = TQuillonShaderNodeVariableType;

// TQuillonGLSLToneMappingFuncsNode writes the curve of the first name in this list that the
// builder defines, and AnyToneMapping scans the same list before any toneMap call is emitted. As a
// result, toneMap is called only in programs where the function was written.
const char* const QuillonToneMappingDefines[10] = {"TONEMAP_EXPOSURE",
                                                   "TONEMAP_ACES_NARKOWICZ",
                                                   "TONEMAP_ACES_HILL",
                                                   "TONEMAP_ACES_HILL_EXPOSURE_BOOST",
                                                   "TONEMAP_REINHARD",
                                                   "TONEMAP_LUMABASED_REINHARD",
                                                   "TONEMAP_WP_LUMABASED_REINHARD",
                                                   "TONEMAP_ROMBINDAHOUSE",
                                                   "TONEMAP_FILMIC",
                                                   "TONEMAP_UNCHARTED2"};

namespace {

// Appends each line followed by CR LF.
void Lines(std::string& AOut, std::initializer_list<std::string_view> ALines) {
    for (std::string_view LLine : ALines) {
        AOut += LLine;
        AOut += "\r\n";
    }
}

// The builder is asked, not the node, so a define takes effect according to the builder's set at
// the moment the text is generated; most DoToString methods below branch on it.
bool Def(const TQuillonNodeEntity& ANode, std::string_view AName) {
    return ANode.GetBuilder()->Defined(AName);
}

// True when at least one of the ten tone-mapping names is defined. Both the PBR colour merge and
// the non-PBR tone-mapping statement use it to decide whether to call toneMap.
bool AnyToneMapping(const TQuillonNodeEntity& ANode) {
    for (const char* LName : QuillonToneMappingDefines)
        if (Def(ANode, LName)) return true;
    return false;
}

// %n: fixed point with two decimals.
void WriteFixed(std::string& AOut, double AValue) {
    // Non-finite values throw because GLSL has no literal for nan or inf. Finite values keep two
    // decimals, so 0.333 is written 0.33 and 2 is written 2.00.
    if (!std::isfinite(AValue))
        throw Exception(std::string("float constant is not finite (") + (std::isnan(AValue) ? "nan" : "inf") + ")");
    char LBuffer[64];
    std::snprintf(LBuffer, sizeof LBuffer, "%.2f", AValue);
    AOut += LBuffer;
}

// The prefix carries its own opening parenthesis: prefix vec2( with 1 and 2.5 gives vec2(1.00,
// 2.50).
void WriteFixedList(std::string& AOut, const char* APrefix, const float* AValues, int ACount) {
    AOut += APrefix;
    for (int I = 0; I < ACount; ++I) {
        if (I > 0) AOut += ", ";
        WriteFixed(AOut, AValues[I]);
    }
    AOut += ')';
}

// Shortest round-trip form; ".0" is added where the text has no decimal point, before any exponent.
void WriteFloat(std::string& AOut, double AValue) {
    if (!std::isfinite(AValue))
        throw Exception(std::string("float constant is not finite (") + (std::isnan(AValue) ? "nan" : "inf") + ")");
    char LBuffer[64];
    // Shortest round-trip text keeps full precision for scalar Float constants. Examples: 0.5
    // stays 0.5; 2.0 comes out of to_chars as 2 and becomes 2.0; 1e20 comes out as 1e+20 and
    // becomes 1.0e+20. In each case the literal reads as a float, not an int.
    auto [LEnd, LError] = std::to_chars(LBuffer, LBuffer + sizeof LBuffer, AValue);
    std::string_view LText(LBuffer, LEnd - LBuffer);
    if (LText.find('.') != std::string_view::npos) {
        AOut += LText;
        return;
    }
    const size_t LExponent = LText.find('e');
    AOut += LText.substr(0, LExponent);
    AOut += ".0";
    if (LExponent != std::string_view::npos) AOut += LText.substr(LExponent);
}

// Scalars are written straight from the variant alternative that matches their kind, records as
// GLSL constructor calls chosen by record type. Record components go through WriteFixed with two
// decimals, while scalar floats use WriteFloat. Any Exception raised inside, from a non-finite
// number or an unsupported kind, is rethrown with the prefix failed to serialize constant value.
void WriteConstant(std::string& AOut, const TQuillonValue& AValue) {
    try {
        const auto& D = AValue.GetData();
        switch (AValue.GetKind()) {
            case TQuillonValueKind::Integer:
                AOut += std::to_string(std::get<int32_t>(D));
                return;
            case TQuillonValueKind::Int64:
                AOut += std::to_string(std::get<int64_t>(D));
                return;
            case TQuillonValueKind::Boolean:
                AOut += std::get<bool>(D) ? "true" : "false";
                return;
            case TQuillonValueKind::Float:
                WriteFloat(AOut, std::get<double>(D));
                return;
            case TQuillonValueKind::Record:
                break;
            default:
                throw Exception("invalid constant value type \"Empty\" [0]");
        }
        switch (AValue.GetRecordType()) {
            case TQuillonRecordType::Point: {
                // Point holds integers, so it becomes an ivec2 written with std::to_string and no
                // decimals.
                const TPoint& P = std::get<TPoint>(D);
                AOut += "ivec2(" + std::to_string(P.X) + ", " + std::to_string(P.Y) + ")";
                return;
            }
            case TQuillonRecordType::PointF: {
                const TPointF& P = std::get<TPointF>(D);
                const float V[2] = {P.X, P.Y};
                WriteFixedList(AOut, "vec2(", V, 2);
                return;
            }
            case TQuillonRecordType::Point3D: {
                const TPoint3D& P = std::get<TPoint3D>(D);
                const float V[3] = {P.X, P.Y, P.Z};
                WriteFixedList(AOut, "vec3(", V, 3);
                return;
            }
            case TQuillonRecordType::Vector3D: {
                const TVector3D& P = std::get<TVector3D>(D);
                const float V[4] = {P.X, P.Y, P.Z, P.W};
                WriteFixedList(AOut, "vec4(", V, 4);
                return;
            }
            case TQuillonRecordType::AlphaColorF: {
                const TAlphaColorF& P = std::get<TAlphaColorF>(D);
                const float V[4] = {P.R, P.G, P.B, P.A};
                WriteFixedList(AOut, "vec4(", V, 4);
                return;
            }
            case TQuillonRecordType::Matrix: {
                const TMatrix& M = std::get<TMatrix>(D);
                // GLSL's mat3 constructor fills column by column from scalars, so m11, m12 and m13
                // become the first column.
                const float V[9] = {M.m11, M.m12, M.m13, M.m21, M.m22, M.m23, M.m31, M.m32, M.m33};
                WriteFixedList(AOut, "mat3(", V, 9);
                return;
            }
            case TQuillonRecordType::Matrix3D:
                // The 16 stored floats go out in array order and fill the mat4 column by column.
                WriteFixedList(AOut, "mat4(", std::get<TMatrix3D>(D).V, 16);
                return;
            default:
                throw Exception("invalid constant value type");
        }
    } catch (const Exception& E) {
        throw Exception("failed to serialize constant value: " + E.Message());
    }
}

}  // namespace

// stCustom has no keyword and reaches the throw, so callers write the custom type name themselves,
// as QuillonGLSLWriteDeclaration does before calling here.
std::string QuillonGLSLTypeKeyword(TQuillonShaderNodeVariableType AType) {
    switch (AType) {
        case ST::stInt:
            return "int";
        case ST::stFloat:
            return "float";
        case ST::stBool:
            return "bool";
        case ST::stBVec2:
            return "bvec2";
        case ST::stBVec3:
            return "bvec3";
        case ST::stBVec4:
            return "bvec4";
        case ST::stIVec2:
            return "ivec2";
        case ST::stIVec3:
            return "ivec3";
        case ST::stIVec4:
            return "ivec4";
        case ST::stUVec2:
            return "uvec2";
        case ST::stUVec3:
            return "uvec3";
        case ST::stUVec4:
            return "uvec4";
        case ST::stVec2:
            return "vec2";
        case ST::stVec3:
            return "vec3";
        case ST::stVec4:
            return "vec4";
        case ST::stMat33:
            return "mat3";
        case ST::stMat44:
            return "mat4";
        case ST::stSampler2D:
            return "sampler2D";
        case ST::stSamplerCube:
            return "samplerCube";
        case ST::stSampler3D:
            return "sampler3D";
        case ST::stStruct:
            return "struct";
        default:
            throw Exception("failed to serialize variable type - invalid variable type");
    }
}

// Same text and exceptions as WriteConstant, returned as a string.
std::string QuillonGLSLConstant(const TQuillonValue& AValue) {
    std::string LText;
    WriteConstant(LText, AValue);
    return LText;
}

// Writes the type, name, array suffix and initialiser in that order. For example, the Material
// structure's _Texture member (stCustom, type name Texture, array of 16) comes out as Texture
// _Texture[16]. A struct-typed declaration that is not an array gets {} after its name. With
// AWithValue, a non-empty conditional value takes precedence over the definition's own value; with
// neither, nothing follows the name.
void QuillonGLSLWriteDeclaration(std::string& AOut, const TQuillonVariableNode& ANode, bool AWithType,
                                 bool AWithValue) {
    const TQuillonShaderNodeVariable& D = ANode.GetDefinition();
    if (AWithType) {
        AOut += D._Type == ST::stCustom ? D.TypeName : QuillonGLSLTypeKeyword(D._Type);
        AOut += ' ';
    }
    AOut += D.Name;
    if (D.IsArray) {
        AOut += '[';
        AOut += std::to_string(D.ArrayCount);
        AOut += ']';
    } else if (D._Type == ST::stStruct) {
        AOut += "{}";
    }
    if (!AWithValue) return;
    const TQuillonValue LConditional = ANode.GetConditionalValue();
    if (!LConditional.IsEmpty()) {
        AOut += " = ";
        WriteConstant(AOut, LConditional);
    } else if (!D.Value.IsEmpty()) {
        AOut += " = ";
        WriteConstant(AOut, D.Value);
    }
}

std::string QuillonGLSLToASCII(std::string_view AText) {
    std::string LBytes(AText);
    for (char& C : LBytes)
        if (static_cast<unsigned char>(C) > 127) C = '?';
    return LBytes;
}

// ---------------------------------------------------------------------------------------------------------------
// Builders

namespace {

std::string UpperCase(std::string_view AText) {
    std::string LText(AText);
    for (char& C : LText) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return LText;
}

}  // namespace

// Adds the platform define, then one upper-cased define for the vendor, the renderer, the first
// word of the version and each reported extension. Calling it again reloads the extension list
// from scratch.
void TQuillonGLSLNodeBuilder::SetupDefines() {
    AddDefine(PlatformDefine);
    FVendor = TQuillonContext::GetVendorName();
    FRenderer = TQuillonContext::GetRendererName();
    FVersion = TQuillonContext::GetVersion();
    FExtensions.clear();
    const std::string LExtensions = TQuillonContext::GetExtensionString();
    // Splits on single spaces and drops empty pieces, so GL_a, two spaces, GL_b and a trailing
    // space yield GL_a and GL_b. The loop also runs once with LStart at the end of the text: find
    // fails, LEnd equals the size, nothing is pushed and LStart moves past the end.
    for (size_t LStart = 0; LStart <= LExtensions.size();) {
        size_t LEnd = LExtensions.find(' ', LStart);
        if (LEnd == std::string::npos) LEnd = LExtensions.size();
        if (LEnd > LStart) FExtensions.push_back(LExtensions.substr(LStart, LEnd - LStart));
        LStart = LEnd + 1;
    }
    // An empty report gives no define rather than the empty name.
    if (!FVendor.empty()) AddDefine(UpperCase(FVendor));
    if (!FRenderer.empty()) AddDefine(UpperCase(FRenderer));
    // The version text up to its first space; without a space find returns npos and substr keeps
    // the whole text, so 4.6.0 followed by a space and more words gives the define 4.6.0.
    const std::string LVersionWord = FVersion.substr(0, FVersion.find(' '));
    if (!LVersionWord.empty()) AddDefine(UpperCase(LVersionWord));
    for (const std::string& LExtension : FExtensions) AddDefine(UpperCase(LExtension));
}

TQuillonGLSLVertexShader::TQuillonGLSLVertexShader(TQuillonDefaultMaterial* AMaterial)
    : TQuillonGLSLNodeBuilder(AMaterial) {
    // Initialize is called from the derived constructor, where virtual calls resolve to the vertex
    // builder's overrides; from the base constructor they would reach the base versions.
    Initialize();
}

void TQuillonGLSLVertexShader::SetupDefines() {
    TQuillonGLSLNodeBuilder::SetupDefines();
    // INOUTVARS makes attributes and varyings use in and out instead of attribute and varying.
    // VARYING_STRUCTS makes TQuillonGLSLInOutNode wrap the varyings into the struct instance vars,
    // which the statements address as vars.v_ members.
    AddDefine("VERTEXSHADER");
    AddDefine("VARYING_STRUCTS");
    AddDefine("INOUTVARS");
}

void TQuillonGLSLVertexShader::BuildNodes() {
    FSourceCode->AddNew<TQuillonGLSLPragma>();
    FGlobals = FSourceCode->AddNew<TQuillonGlobalsNode>();
    TQuillonCompositeNode* LTypes = FGlobals->GetTypes();
    LTypes->AddNew<TQuillonGLSLLightType>();
    LTypes->AddNew<TQuillonGLSLTextureType>();
    LTypes->AddNew<TQuillonGLSLMaterialType>();
    LTypes->AddNew<TQuillonGLSLPassDataType>();
    auto* LLocals = LTypes->AddNew<TQuillonGLSLVertexShaderLocalsStructNode>();
    FGlobals->GetUniforms()->AddNew<TQuillonGLSLUBOShaderData>();
    FGlobals->GetAttributes()->AddNew<TQuillonGLSLAttributesNode>();
    FGlobals->GetVarying()->AddNew<TQuillonGLSLInOutNode>(TQuillonGLSLInOutMode::VaryingOut);
    TQuillonCompositeNode* LFunctions = FGlobals->GetFunctions();
    LFunctions->AddNew<TQuillonGLSLTransformFuncsNode>();
    LFunctions->AddNew<TQuillonGLSLGetTextureFuncsNode>();
    LFunctions->AddNew<TQuillonVertexShaderFuncNode>();

    FEntryPoint = FSourceCode->AddNew<TQuillonGLSLMainNode>();
    // The locals node receives the TLocals struct so that it can write assignments for the members
    // that carry an initial value.
    FEntryPoint->AddNew<TQuillonGLSLVertexShaderLocalsNode>(LLocals);
    FEntryPoint->AddNew<TQuillonGLSLMatricesOutNode>();
    // Order inside main carries data: the displacement is read and added to LOCALS.Position before
    // TQuillonGLSLVertexShaderOutputNode derives the world and clip positions from it.
    FEntryPoint->AddNew<TQuillonGLSLGetVertexPositionNode>();
    FEntryPoint->AddNew<TQuillonGLSLDisplacementMappingGetNode>();
    FEntryPoint->AddNew<TQuillonGLSLDisplacementMappingApplyNode>();
    FEntryPoint->AddNew<TQuillonGLSLClippingPlaneGetNode>();
    FEntryPoint->AddNew<TQuillonGLSLVertexShaderOutputNode>();
    FEntryPoint->AddNew<TQuillonGLSLAdjustPointSizeNode>();
    // The surface-shader node holds the closing statements. TQuillonGLSLVertexPositionOutputNode
    // there copies the locals into vars and sets gl_Position.
    FSurfaceShader = FEntryPoint->AddNew<TQuillonSurfaceShaderNode>();
    FSurfaceShader->AddNew<TQuillonGLSLVertexShaderExec>();
    FSurfaceShader->AddNew<TQuillonGLSLVertexPositionOutputNode>();
}

TQuillonGLSLFragmentShader::TQuillonGLSLFragmentShader(TQuillonDefaultMaterial* AMaterial)
    : TQuillonGLSLNodeBuilder(AMaterial) {
    Initialize();
}

void TQuillonGLSLFragmentShader::SetupDefines() {
    TQuillonGLSLNodeBuilder::SetupDefines();
    AddDefine("FRAGMENTSHADER");
    AddDefine("VARYING_STRUCTS");
    AddDefine("INOUTVARS");
    // USE_EMISSIVE is added here unconditionally, so in these programs
    // TQuillonGLSLEmissiveColorNode writes the material's emissive colour rather than zero.
    AddDefine("USE_EMISSIVE");
}

void TQuillonGLSLFragmentShader::BuildNodes() {
    FSourceCode->AddNew<TQuillonGLSLPragma>();
    FGlobals = FSourceCode->AddNew<TQuillonGlobalsNode>();

    // The outputs follow the seven standard sub-nodes, so they are written after all functions.
    struct TOutput {
        const char* Name;
        ST Type;
        bool Deferred;
    };
    static const TOutput kOutputs[] = {{"o_Albedo", ST::stVec4, false},   {"o_Alpha", ST::stFloat, false},
                                       {"o_Position", ST::stVec4, false}, {"o_Normals", ST::stVec3, false},
                                       {"o_Emissive", ST::stVec3, false}, {"o_Components", ST::stVec4, true},
                                       {"o_Ambient", ST::stVec3, true},   {"o_Specular", ST::stVec3, true}};
    for (int I = 0; I < 8; ++I) {
        auto* LOutput = FGlobals->AddNew<TQuillonGLSLLayoutLocation>(
            TQuillonGLSLLayoutKind::LayoutOutput, I,
            TQuillonGLSLVariable::Build(this, kOutputs[I].Name, kOutputs[I].Type));
        if (kOutputs[I].Deferred) LOutput->AddDefine("DEFERRED");
        LOutput->AddNotDefine("DEPRECATED");
    }

    TQuillonCompositeNode* LTypes = FGlobals->GetTypes();
    LTypes->AddNew<TQuillonGLSLLightType>();
    LTypes->AddNew<TQuillonGLSLTextureType>();
    LTypes->AddNew<TQuillonGLSLMaterialType>();
    LTypes->AddNew<TQuillonGLSLPassDataType>();
    auto* LLocals = LTypes->AddNew<TQuillonGLSLFragmentShaderLocalsStructNode>();
    FGlobals->GetUniforms()->AddNew<TQuillonGLSLUBOShaderData>();
    FGlobals->GetVarying()->AddNew<TQuillonGLSLInOutNode>(TQuillonGLSLInOutMode::VaryingIn);

    // GLSL needs a function declared before it is called, so this order matters. GetLightDir calls
    // the three direction functions above it, Texture_GetNormal calls Common_UnpackNormal from the
    // packing functions, and the atlas, shadow, bump and POM functions call tex2D from the texture
    // functions. The tone-mapping curves use linearTosRGB and INV_GAMMA from the texture functions
    // too.
    TQuillonCompositeNode* LFunctions = FGlobals->GetFunctions();
    LFunctions->AddNew<TQuillonGLSLPackingFuncsNode>();
    LFunctions->AddNew<TQuillonGLSLGetDirLightDirectionFuncNode>();
    LFunctions->AddNew<TQuillonGLSLGetPointLightDirectionFuncNode>();
    LFunctions->AddNew<TQuillonGLSLGetSpotLightDirectionFuncNode>();
    LFunctions->AddNew<TQuillonGLSLGetLightDirectionFuncNode>();
    LFunctions->AddNew<TQuillonGLSLGetSpotFalloffFuncNode>();
    LFunctions->AddNew<TQuillonGLSLGetLightAttenuationFuncNode>();
    LFunctions->AddNew<TQuillonGLSLGetShadingFuncsNode>();
    LFunctions->AddNew<TQuillonGLSLGetTextureFuncsNode>();
    LFunctions->AddNew<TQuillonGLSLGetTextureAtlasFuncNode>();
    LFunctions->AddNew<TQuillonGLSLBasicShadowFuncsNode>();
    LFunctions->AddNew<TQuillonGLSLBumpFuncsNode>();
    LFunctions->AddNew<TQuillonGLSLPOMFuncsNode>();
    LFunctions->AddNew<TQuillonGLSLPBRFuncsNode>();
    LFunctions->AddNew<TQuillonGLSLToneMappingFuncsNode>();
    LFunctions->AddNew<TQuillonGLSLFogFuncNode>();
    LFunctions->AddNew<TQuillonSurfaceShaderFuncNode>();

    // Order inside main carries data. The tiled coordinates are set before POM shifts them and
    // before the bump normal samples at them, and the world position is set before POM reads it.
    // TQuillonGLSLPBRPrepareNode declares N, V, F0, l_CDiff, l_AO, l_Roughness and other locals,
    // which the lights loop, the environment statement and the colour merge use afterwards.
    FEntryPoint = FSourceCode->AddNew<TQuillonGLSLMainNode>();
    FEntryPoint->AddNew<TQuillonGLSLClippingPlaneNode>();
    FEntryPoint->AddNew<TQuillonGLSLMatricesOutNode>();
    FEntryPoint->AddNew<TQuillonGLSLLightingLocalsNode>(LLocals);
    FEntryPoint->AddNew<TQuillonGLSLSpecularColorNode>();
    FEntryPoint->AddNew<TQuillonGLSLEmissiveColorNode>();
    FEntryPoint->AddNew<TQuillonGLSLGetTransfVertPosNode>();
    FEntryPoint->AddNew<TQuillonGLSLGetNormalNode>();
    FEntryPoint->AddNew<TQuillonGLSLGetFragViewDirNode>();
    FEntryPoint->AddNew<TQuillonGLSLTextureCoordsNode>();
    FEntryPoint->AddNew<TQuillonGLSLPOMApplyNode>();
    FEntryPoint->AddNew<TQuillonGLSLGetBumpNormalNode>();
    FEntryPoint->AddNew<TQuillonGLSLPBRPrepareNode>();
    // The shading, sum and shadow statements are children of the loop. They therefore run once per
    // light with i as the index, and appear only when the loop itself is written.
    auto* LLoop = FEntryPoint->AddNew<TQuillonGLSLLightsLoopNode>();
    LLoop->AddNew<TQuillonGLSLGetLightShadingNode>();
    LLoop->AddNew<TQuillonGLSLLightingSumNode>();
    LLoop->AddNew<TQuillonGLSLAddShadowNode>();

    // The surface part follows lighting: base colour and its modifiers, the colour merge, tone
    // mapping and brightness, then the output write. Colour clipping, fog and the translucency
    // outputs come after TQuillonGLSLFragColorOutputNode because they read or rewrite the value it
    // stored.
    FSurfaceShader = FEntryPoint->AddNew<TQuillonSurfaceShaderNode>();
    FSurfaceShader->AddNew<TQuillonGLSLGetBaseColorNode>();
    FSurfaceShader->AddNew<TQuillonGLSLAlphaCutoffNode>();
    FSurfaceShader->AddNew<TQuillonGLSLSpecularMapNode>();
    FSurfaceShader->AddNew<TQuillonGLSLAddEnvironmentNode>();
    FSurfaceShader->AddNew<TQuillonGLSLAddReflectionNode>();
    FSurfaceShader->AddNew<TQuillonGLSLAddRefractionNode>();
    FSurfaceShader->AddNew<TQuillonGLSLSurfaceShaderExec>();
    FSurfaceShader->AddNew<TQuillonGLSLMergedColorOutputNode>();
    FSurfaceShader->AddNew<TQuillonGLSLTonemappingNode>();
    FSurfaceShader->AddNew<TQuillonGLSLBrightnessColorNode>();
    FSurfaceShader->AddNew<TQuillonGLSLFragColorOutputNode>();
    FSurfaceShader->AddNew<TQuillonGLSLColorClipNode>();
    FSurfaceShader->AddNew<TQuillonGLSLFogApplyNode>();
    FSurfaceShader->AddNew<TQuillonGLSLWeightedBlendedOITNode>();
}

// ---------------------------------------------------------------------------------------------------------------
// Shared declaration nodes

void TQuillonGLSLPragma::DoToString(std::string& AOut) const {
    // Version 430 covers the layout(binding=...) qualifier on the uniform blocks, which needs GLSL
    // 4.20 or later.
    AOut += "#version 430\r\n\r\n\r\n";
}

TQuillonGLSLVariable::TQuillonGLSLVariable(TQuillonNodeBuilder* ABuilder) : TQuillonVariableNode(ABuilder) {
    // A bare variable is an int until Build sets its type.
    FDefinition._Type = ST::stInt;
}

std::unique_ptr<TQuillonGLSLVariable> TQuillonGLSLVariable::Build(TQuillonNodeBuilder* ABuilder,
                                                                  const std::string& AName,
                                                                  TQuillonShaderNodeVariableType AType) {
    auto LNode = std::make_unique<TQuillonGLSLVariable>(ABuilder);
    // Id and GLSL name both come from AName, so a lookup by id finds the node whose declaration
    // carries that name.
    LNode->SetId(AName);
    LNode->FDefinition.Name = AName;
    LNode->FDefinition._Type = AType;
    return LNode;
}

void TQuillonGLSLVariable::DoToString(std::string& AOut) const {
    QuillonGLSLWriteDeclaration(AOut, *this, true, true);
}

std::unique_ptr<TQuillonGLSLConstantValue> TQuillonGLSLConstantValue::Build(TQuillonNodeBuilder* ABuilder,
                                                                            const std::string& AName,
                                                                            const TQuillonValue& AValue) {
    auto LNode = std::make_unique<TQuillonGLSLConstantValue>(ABuilder);
    LNode->SetId(AName);
    LNode->SetValue(AValue);
    return LNode;
}

void TQuillonGLSLConstantValue::DoToString(std::string& AOut) const {
    // Writes only the literal, without type or name, for use as an operand such as the 0 that
    // starts the lights loop.
    WriteConstant(AOut, FValue);
}

TQuillonGLSLLayoutLocation::TQuillonGLSLLayoutLocation(TQuillonNodeBuilder* ABuilder, TQuillonGLSLLayoutKind AKind,
                                                       int AIndex, std::unique_ptr<TQuillonGLSLVariable> AVariable)
    : TQuillonNodeEntity(ABuilder), FKind(AKind), FIndex(AIndex), FVariable(std::move(AVariable)) {}

void TQuillonGLSLLayoutLocation::DoToString(std::string& AOut) const {
    // Writes, for example, layout (location = 0) out vec4 o_Albedo; The layout prefix appears only
    // while FIsLayout is set. The value is never written, since GLSL in and out variables cannot
    // have initialisers.
    if (!FVariable) throw Exception("layout location, missing variable declaration");
    if (FKind != TQuillonGLSLLayoutKind::LayoutOutput && FKind != TQuillonGLSLLayoutKind::LayoutInput)
        throw Exception("invalid kind of layout location");
    if (FIsLayout) {
        AOut += "layout (location = ";
        AOut += std::to_string(FIndex);
        AOut += ") ";
    }
    AOut += FKind == TQuillonGLSLLayoutKind::LayoutOutput ? "out " : "in ";
    QuillonGLSLWriteDeclaration(AOut, *FVariable, true, false);
    AOut += ";\r\n\r\n";
}

TQuillonGLSLStructType::TQuillonGLSLStructType(TQuillonNodeBuilder* ABuilder, const std::string& AId)
    : TQuillonStructTypeNode(ABuilder) {
    FId = AId;
}

void TQuillonGLSLStructType::WriteMembers(std::string& AOut, bool AWithValue) const {
    // Writes one indented declaration per variable child for which both Defined() and NotDefined()
    // hold; other children are skipped. The struct declaration below and TQuillonGLSLInOutNode's
    // vars struct both use it.
    for (const auto& LNode : FNodes) {
        auto* LMember = dynamic_cast<const TQuillonVariableNode*>(LNode.get());
        if (!LMember || !LMember->Defined() || !LMember->NotDefined()) continue;
        AOut += "  ";
        QuillonGLSLWriteDeclaration(AOut, *LMember, true, AWithValue);
        AOut += ";\r\n";
    }
}

void TQuillonGLSLStructType::DoToString(std::string& AOut) const {
    // Members are written without values because GLSL struct members cannot have initialisers;
    // TLocals values are written as assignments by TQuillonGLSLLocalsNode instead.
    AOut += "struct ";
    AOut += FId;
    AOut += "{\r\n";
    WriteMembers(AOut, false);
    AOut += "};\r\n\r\n";
}

// The four fixed structures; their std140 layout is the host records' byte layout, so order and types are binding.
TQuillonGLSLLightType::TQuillonGLSLLightType(TQuillonNodeBuilder* ABuilder)
    : TQuillonGLSLStructType(ABuilder, "Light") {
    // std140 layout: the int _LightType sits at offset 0, and the vec4 _Position starts at 16
    // after 12 bytes of padding. The six vec4 members end at 112, the seven floats at 140, and
    // _Enabled at 144, which is also the stride of _Lights[32]. ApplyFogSky reads Enabled,
    // LightType and Direction from the matching host records.
    AddDeclaration("_LightType", ST::stInt);
    for (const char* LName : {"_Position", "_Direction", "_Ambient", "_Diffuse", "_Specular", "_Scattering"})
        AddDeclaration(LName, ST::stVec4);
    for (const char* LName : {"_SpotCutOff", "_SpotCosCutoff", "_SpotExponent", "_ConstantAttenuation",
                              "_LinearAttenuation", "_QuadraticAttenuation", "_Intensity"})
        AddDeclaration(LName, ST::stFloat);
    AddDeclaration("_Enabled", ST::stInt);
}

TQuillonGLSLTextureType::TQuillonGLSLTextureType(TQuillonNodeBuilder* ABuilder)
    : TQuillonGLSLStructType(ABuilder, "Texture") {
    // 24 bytes (vec4, then vec2 at 16), rounded up to a 32-byte stride in the _Texture[16] array.
    AddDeclaration("_Feature", ST::stVec4);
    AddDeclaration("_Tiling", ST::stVec2);
}

TQuillonGLSLMaterialType::TQuillonGLSLMaterialType(TQuillonNodeBuilder* ABuilder)
    : TQuillonGLSLStructType(ABuilder, "Material") {
    // std140 places _AlphaCutoff at 80 and _ToneMapExp at 88, then _Displacement at 96 after four
    // bytes of padding. _Features fills 112 to 128, and _Shininess through _PoolTextures fill 128
    // to 144. The 16 Texture entries of 32 bytes start there.
    for (const char* LName : {"_Emissive", "_Ambient", "_Diffuse", "_Specular", "_Clipping"})
        AddDeclaration(LName, ST::stVec4);
    AddDeclaration("_AlphaCutoff", ST::stVec2);
    AddDeclaration("_ToneMapExp", ST::stFloat);
    AddDeclaration("_Displacement", ST::stVec4);
    AddDeclaration("_Features", ST::stVec4);
    AddDeclaration("_Shininess", ST::stFloat);
    AddDeclaration("_Textures", ST::stInt);
    AddDeclaration("_PoolTexturesOffset", ST::stInt);
    AddDeclaration("_PoolTextures", ST::stInt);
    AddDeclaration("_Texture", ST::stCustom, "Texture", true, 16, {});
}

TQuillonGLSLPassDataType::TQuillonGLSLPassDataType(TQuillonNodeBuilder* ABuilder)
    : TQuillonGLSLStructType(ABuilder, "PassData") {
    // _ShadowMapMatrix[8] takes bytes 0 to 512, the reflect and refract matrices start at 512 and
    // 576, and the floats and _ParallaxLevels fill 640 to 672. TQuillonGLSLAddShadowNode reads
    // only entry 0.
    AddDeclaration("_ShadowMapMatrix", ST::stMat44, "", true, 8, {});
    AddDeclaration("_ReflectTextureMatrix", ST::stMat44);
    AddDeclaration("_RefractTextureMatrix", ST::stMat44);
    AddDeclaration("_ReflectionPower", ST::stFloat);
    AddDeclaration("_RefractionPower", ST::stFloat);
    AddDeclaration("_TranslucentDistance", ST::stFloat);
    AddDeclaration("_NormalIntensity", ST::stFloat);
    AddDeclaration("_ParallaxLevels", ST::stInt);
    AddDeclaration("_PBRMetallic", ST::stFloat);
    AddDeclaration("_PBRRoughness", ST::stFloat);
    AddDeclaration("_PBRAO", ST::stFloat);
}

TQuillonGLSLLocalsStructNode::TQuillonGLSLLocalsStructNode(TQuillonNodeBuilder* ABuilder)
    : TQuillonGLSLStructType(ABuilder, "TLocals") {}

TQuillonGLSLVertexShaderLocalsStructNode::TQuillonGLSLVertexShaderLocalsStructNode(TQuillonNodeBuilder* ABuilder)
    : TQuillonGLSLLocalsStructNode(ABuilder) {
    struct TMember {
        const char* Name;
        ST Type;
        const char* Define;
    };
    static const TMember kMembers[] = {{"Position", ST::stVec4, nullptr},
                                       {"TransfVertexPos", ST::stVec4, nullptr},
                                       {"WorldViewProjVertPos", ST::stVec4, nullptr},
                                       {"TexCoord0", ST::stVec2, nullptr},
                                       {"TexCoord1", ST::stVec2, "USE_TEXCOORD1"},
                                       {"TexCoord2", ST::stVec2, "USE_TEXCOORD2"},
                                       {"TexCoord3", ST::stVec2, "USE_TEXCOORD3"},
                                       {"Color0", ST::stVec4, nullptr},
                                       {"Normal", ST::stVec3, nullptr},
                                       {"Tangent", ST::stVec3, nullptr},
                                       {"Binormal", ST::stVec3, nullptr},
                                       {"Displace", ST::stVec4, "DISPLACEMENT"},
                                       {"ClippingPlane", ST::stVec4, "CLIPPINGPLANE"}};
    // Each member is tagged VERTEXSHADER, and the optional ones reuse the defines of the
    // statements that assign them. TexCoord1 and its copy from a_TexCoord1 both need
    // USE_TEXCOORD1, Displace and the displacement statements need DISPLACEMENT, and ClippingPlane
    // and its getter need CLIPPINGPLANE.
    for (const TMember& M : kMembers) {
        TQuillonVariableNode* LMember = AddDeclaration(M.Name, M.Type);
        LMember->AddDefine("VERTEXSHADER");
        if (M.Define) LMember->AddDefine(M.Define);
    }
}

TQuillonGLSLFragmentShaderLocalsStructNode::TQuillonGLSLFragmentShaderLocalsStructNode(TQuillonNodeBuilder* ABuilder)
    : TQuillonGLSLLocalsStructNode(ABuilder) {
    const TQuillonValue LNone;
    const TQuillonValue LZero3(TPoint3D{0, 0, 0});
    const TQuillonValue LOne3(TPoint3D{1, 1, 1});
    struct TMember {
        const char* Name;
        ST Type;
        std::initializer_list<const char*> Defines;
        TQuillonValue Value;
        bool DeferredOne;  // takes vec3(1) while DEFERRED is defined
    };
    // Values become assignments at the start of main; LNone members get none. A Point3D zero is
    // written by WriteFixedList as vec3(0.00, 0.00, 0.00), while under DEFERRED, Ambient, Diffuse
    // and Specular start at vec3(1.00, 1.00, 1.00). BaseColor starts white and opaque, and
    // ShadowSum needs both LIGHTING and SHADOW, like the shadow statements that add to it.
    const TMember kMembers[] = {{"LightDir", ST::stVec4, {"LIGHTING"}, LNone, false},
                                {"LightVec", ST::stVec3, {"LIGHTING"}, LNone, false},
                                {"LightType", ST::stInt, {"LIGHTING"}, LNone, false},
                                {"LightDist", ST::stFloat, {"LIGHTING"}, LNone, false},
                                {"Attenuation", ST::stFloat, {"LIGHTING"}, TQuillonValue(1.0), false},
                                {"SceneAttenuation", ST::stFloat, {"LIGHTING"}, TQuillonValue(0.0), false},
                                {"Ambient", ST::stVec3, {"LIGHTING"}, LZero3, true},
                                {"Diffuse", ST::stVec3, {"LIGHTING"}, LZero3, true},
                                {"Specular", ST::stVec3, {"LIGHTING"}, LZero3, true},
                                {"Emissive", ST::stVec3, {}, LZero3, false},
                                {"TexCoord0", ST::stVec2, {"USE_TEXTURE"}, LNone, false},
                                {"TexCoord1", ST::stVec2, {"USE_TEXTURE", "USE_TEXCOORD1"}, LNone, false},
                                {"TexCoord2", ST::stVec2, {"USE_TEXTURE", "USE_TEXCOORD2"}, LNone, false},
                                {"TexCoord3", ST::stVec2, {"USE_TEXTURE", "USE_TEXCOORD3"}, LNone, false},
                                {"TransfVertPos", ST::stVec3, {}, LNone, false},
                                {"FragDepth", ST::stFloat, {}, LNone, false},
                                {"Normal", ST::stVec3, {}, LNone, false},
                                {"FragViewDir", ST::stVec3, {}, LNone, false},
                                {"SpecularColor", ST::stVec3, {"LIGHTING"}, LZero3, false},
                                {"BaseColor", ST::stVec4, {}, TQuillonValue(TVector3D{1, 1, 1, 1}), false},
                                {"SumColor", ST::stVec3, {}, LOne3, false},
                                {"Alpha", ST::stFloat, {}, TQuillonValue(1.0), false},
                                {"Shading", ST::stVec2, {"LIGHTING"}, LNone, false},
                                {"ShadowSum", ST::stFloat, {"LIGHTING", "SHADOW"}, TQuillonValue(0.0), false},
                                {"BumpSum", ST::stVec2, {}, TQuillonValue(TPointF{1, 1}), false}};
    for (const TMember& M : kMembers) {
        TQuillonVariableNode* LMember = AddDeclaration(M.Name, M.Type, "", false, 0, M.Value);
        for (const char* LDefine : M.Defines) LMember->AddDefine(LDefine);
        if (M.DeferredOne) LMember->SetConditionalValue("DEFERRED", LOne3);
    }
}

TQuillonGLSLUBO::TQuillonGLSLUBO(TQuillonNodeBuilder* ABuilder)
    : TQuillonDeclarationNode(ABuilder), FBinding(ABuilder->IncNumberOfUBOs()) {}

TQuillonGLSLUBO::TQuillonGLSLUBO(TQuillonNodeBuilder* ABuilder, uintptr_t AReferenceID)
    : TQuillonDeclarationNode(ABuilder) {
    FReferenceID = AReferenceID;
    FBinding = ABuilder->IncNumberOfUBOs();
}

// Writes layout (binding=N, std140) uniform Id{ ... }; with members filtered like struct members
// but written with their values. N is fixed when the node is constructed, from the builder's
// IncNumberOfUBOs.
void TQuillonGLSLUBO::DoToString(std::string& AOut) const {
    AOut += "layout (binding=";
    AOut += std::to_string(FBinding);
    AOut += ", std140) uniform ";
    AOut += FId;
    AOut += "{\r\n";
    for (const auto& LNode : FNodes) {
        auto* LMember = dynamic_cast<const TQuillonVariableNode*>(LNode.get());
        if (!LMember || !LMember->Defined() || !LMember->NotDefined()) continue;
        AOut += "  ";
        QuillonGLSLWriteDeclaration(AOut, *LMember, true, true);
        AOut += ";\r\n";
    }
    AOut += "};\r\n\r\n";
}

TQuillonGLSLUBOShaderData::TQuillonGLSLUBOShaderData(TQuillonNodeBuilder* ABuilder) : TQuillonGLSLUBO(ABuilder) {
    // Member order defines the std140 layout that the host buffer must match. _Material, _Lights
    // and _PassData are arrays of the structures declared earlier, which GLSL requires to be
    // declared before this block. _LightsCount bounds the lights loop, and the _Fog members feed
    // computeFog, apart from the FogData block.
    FId = "ShaderData";
    AddDeclaration("_ModelViewProjectionMatrix", ST::stMat44);
    AddDeclaration("_ViewMatrix", ST::stMat44);
    AddDeclaration("_ProjectionMatrix", ST::stMat44);
    AddDeclaration("_TimeInfo", ST::stVec4);
    AddDeclaration("_EyePos", ST::stVec4);
    AddDeclaration("_ViewDir", ST::stVec3);
    AddDeclaration("_ShadingModel", ST::stInt);
    AddDeclaration("_Material", ST::stCustom, "Material", true, 1, {});
    AddDeclaration("_Lights", ST::stCustom, "Light", true, 32, {});
    AddDeclaration("_LightsCount", ST::stInt);
    AddDeclaration("_Options", ST::stInt);
    AddDeclaration("_ShadingIntensity", ST::stFloat);
    AddDeclaration("_Brightness", ST::stFloat);
    AddDeclaration("_FogMode", ST::stInt);
    AddDeclaration("_FogDensity", ST::stFloat);
    AddDeclaration("_FogStart", ST::stFloat);
    AddDeclaration("_FogEnd", ST::stFloat);
    for (const char* LName : {"_FogColor", "_FrustumMin", "_FrustumMax", "_SceneMin", "_SceneMax", "_BoundaryMin",
                              "_BoundaryMax", "_ViewSize", "_ClippingPlane"})
        AddDeclaration(LName, ST::stVec4);
    AddDeclaration("_PassData", ST::stCustom, "PassData", true, 1, {});
}

TQuillonGLSLLocalsNode::TQuillonGLSLLocalsNode(TQuillonNodeBuilder* ABuilder, TQuillonGLSLLocalsStructNode* AStruct)
    : TQuillonDeclarationNode(ABuilder), FStruct(AStruct) {}

// Works in two modes. Without a struct, the children are written as local declarations with
// initialisers. With TLocals, each member that has a value is assigned in main, e.g.
// LOCALS.BumpSum = vec2(1.00, 1.00); the conditional value is tried before the definition's own
// value. Members with neither value, or whose conditions fail, produce nothing.
void TQuillonGLSLLocalsNode::DoToString(std::string& AOut) const {
    if (!FStruct) {
        for (const auto& LNode : FNodes) {
            auto* LMember = dynamic_cast<const TQuillonVariableNode*>(LNode.get());
            if (!LMember || !LMember->Defined() || !LMember->NotDefined()) continue;
            AOut += "  ";
            QuillonGLSLWriteDeclaration(AOut, *LMember, true, true);
            AOut += ";\r\n";
        }
        return;
    }
    for (int I = 0; I < FStruct->Count(); ++I) {
        const TQuillonVariableNode* LMember = FStruct->GetDeclaration(I);
        if (!LMember || !LMember->Defined() || !LMember->NotDefined()) continue;
        TQuillonValue LValue = LMember->GetConditionalValue();
        if (LValue.IsEmpty()) LValue = LMember->GetDefinition().Value;
        if (LValue.IsEmpty()) continue;
        AOut += "  LOCALS.";
        AOut += LMember->GetDefinition().Name;
        AOut += " = ";
        WriteConstant(AOut, LValue);
        AOut += ";\r\n";
    }
}

TQuillonGLSLAttributesNode::TQuillonGLSLAttributesNode(TQuillonNodeBuilder* ABuilder)
    : TQuillonDeclarationNode(ABuilder) {
    AddDeclaration("a_Position", ST::stVec3);
    AddDeclaration("a_Normal", ST::stVec3);
    for (const char* LName : {"a_Color", "a_Color1", "a_Color2", "a_Color3"}) AddDeclaration(LName, ST::stVec4);
    for (const char* LName : {"a_TexCoord0", "a_TexCoord1", "a_TexCoord2", "a_TexCoord3"})
        AddDeclaration(LName, ST::stVec2);
    AddDeclaration("a_Binormal", ST::stVec3);
    AddDeclaration("a_Tangent", ST::stVec3);
    AddDeclaration("a_ModelMatrix", ST::stMat44);
}

void TQuillonGLSLAttributesNode::DoToString(std::string& AOut) const {
    // INOUTVARS chooses in over the older attribute qualifier. Members are filtered like struct
    // members and followed by one blank line.
    const char* LQualifier = Def(*this, "INOUTVARS") ? "in " : "attribute ";
    for (const auto& LNode : FNodes) {
        auto* LMember = dynamic_cast<const TQuillonVariableNode*>(LNode.get());
        if (!LMember || !LMember->Defined() || !LMember->NotDefined()) continue;
        AOut += LQualifier;
        QuillonGLSLWriteDeclaration(AOut, *LMember, true, true);
        AOut += ";\r\n";
    }
    AOut += "\r\n";
}

TQuillonGLSLInOutNode::TQuillonGLSLInOutNode(TQuillonNodeBuilder* ABuilder, TQuillonGLSLInOutMode AMode)
    : TQuillonGLSLStructType(ABuilder, "TVaryingStruct"), FMode(AMode) {
    struct TMember {
        const char* Name;
        ST Type;
        std::initializer_list<const char*> Defines;
        const char* NotDefine;
    };
    // v_TexCoord1 to v_TexCoord3 follow USE_TEXCOORDn like the vertex copies. v_Displace needs
    // DISPLACEMENT, DISPLACE_VAR and VARYING_STRUCTS, covering the pair that
    // TQuillonGLSLVertexPositionOutputNode checks before writing it. v_ViewDir is left out
    // whenever VARYING_STRUCTS is defined, which both builders' SetupDefines add.
    const TMember kMembers[] = {
        {"v_VertPos", ST::stVec4, {}, nullptr},
        {"v_TransfVertPos", ST::stVec3, {}, nullptr},
        {"v_WorldViewProjVertPos", ST::stVec4, {}, nullptr},
        {"v_TexCoord0", ST::stVec2, {}, nullptr},
        {"v_TexCoord1", ST::stVec2, {"USE_TEXCOORD1"}, nullptr},
        {"v_TexCoord2", ST::stVec2, {"USE_TEXCOORD2"}, nullptr},
        {"v_TexCoord3", ST::stVec2, {"USE_TEXCOORD3"}, nullptr},
        {"v_Color0", ST::stVec4, {}, nullptr},
        {"v_TBN", ST::stMat33, {}, nullptr},
        {"v_TBN_UT", ST::stMat33, {}, nullptr},
        {"v_ModelMatrix", ST::stMat44, {"VARYING_STRUCTS"}, nullptr},
        {"v_ReflProjTextureCoords", ST::stVec4, {"REFLECTION"}, nullptr},
        {"v_ClipDistance", ST::stFloat, {"CLIPPINGPLANE"}, nullptr},
        {"v_Displace", ST::stVec4, {"DISPLACEMENT", "DISPLACE_VAR", "VARYING_STRUCTS"}, nullptr},
        {"v_ViewDir", ST::stVec3, {}, "VARYING_STRUCTS"},
        {"v_ParticleSettings", ST::stVec4, {"USE_POINTSPRITE", "VARYING_STRUCTS"}, nullptr},
        {"v_ParticleTimeInfo", ST::stVec4, {"USE_POINTSPRITE", "VARYING_STRUCTS"}, nullptr}};
    for (const TMember& M : kMembers) {
        TQuillonVariableNode* LMember = AddDeclaration(M.Name, M.Type);
        for (const char* LDefine : M.Defines) LMember->AddDefine(LDefine);
        if (M.NotDefine) LMember->AddNotDefine(M.NotDefine);
    }
}

void TQuillonGLSLInOutNode::DoToString(std::string& AOut) const {
    // The qualifier follows the direction: out or in under INOUTVARS, else varying; any other mode
    // throws. With VARYING_STRUCTS the members become one struct instance named vars, the target
    // of the statements' vars.v_ references. The vertex out and fragment in declarations then
    // match as long as both builders hold the same member defines.
    const bool LInOut = Def(*this, "INOUTVARS");
    const char* LQualifier;
    switch (FMode) {
        case TQuillonGLSLInOutMode::VaryingOut:
            LQualifier = LInOut ? "out " : "varying ";
            break;
        case TQuillonGLSLInOutMode::VaryingIn:
            LQualifier = LInOut ? "in " : "varying ";
            break;
        default:
            throw Exception("invalid output/input indicator");
    }
    if (Def(*this, "VARYING_STRUCTS")) {
        AOut += "struct TVaryingStruct{\r\n";
        WriteMembers(AOut, true);
        AOut += "};\r\n";
        AOut += LQualifier;
        AOut += "TVaryingStruct vars;\r\n";
        return;
    }
    for (const auto& LNode : FNodes) {
        auto* LMember = dynamic_cast<const TQuillonVariableNode*>(LNode.get());
        if (!LMember || !LMember->Defined() || !LMember->NotDefined()) continue;
        AOut += LQualifier;
        QuillonGLSLWriteDeclaration(AOut, *LMember, true, true);
        AOut += ";\r\n";
    }
}

TQuillonGLSLTextureUniformNode::TQuillonGLSLTextureUniformNode(TQuillonNodeBuilder* ABuilder, const std::string& AId,
                                                               TQuillonTextureKind AKind)
    : TQuillonNodeEntity(ABuilder), FTextureKind(AKind) {
    FId = AId;
}

void TQuillonGLSLTextureUniformNode::DoToString(std::string& AOut) const {
    // The declared name is the id with an underscore in front, so id Texture0 gives uniform
    // sampler2D _Texture0; as used by the base-colour statements. FIsUnsigned selects the unsigned
    // 3D sampler or image type, and kinds not listed fall back to sampler2D.
    switch (FTextureKind) {
        case TQuillonTextureKind::Texture3D:
            AOut += FIsUnsigned ? "uniform usampler3D _" : "uniform sampler3D _";
            break;
        case TQuillonTextureKind::CubeMap:
            AOut += "uniform samplerCube _";
            break;
        case TQuillonTextureKind::ImageTexture3D:
            // No line end: the next declaration continues on this line.
            AOut += FIsUnsigned ? "layout(rgba8) uniform uimage3D _" : "layout(rgba8) uniform image3D _";
            AOut += FId;
            AOut += ';';
            return;
        case TQuillonTextureKind::Array2D:
            AOut += "uniform sampler2DArray _";
            break;
        default:
            AOut += "uniform sampler2D _";
            break;
    }
    AOut += FId;
    AOut += ";\r\n";
}

void TQuillonGLSLMainNode::DoToString(std::string& AOut) const {
    // LOCALS is declared before any child statement, so all of them can assign its members.
    AOut += "void main(){\r\n  TLocals LOCALS;\r\n";
    WriteChildren(AOut);
    AOut += "}\r\n";
}

void TQuillonGLSLTransformFuncsNode::DoToString(std::string& AOut) const {
    Lines(AOut,
          {"vec4 TransformModel(in mat4 p_ModelMatrix, vec4 position){", "  return p_ModelMatrix * position;", "}", "",
           "vec4 TransformModelViewProjection(in mat4 p_ProjMatrix, in mat4 p_ViewMatrix, in mat4 "
           "p_ModelMatrix, vec4 position){",
           "  return p_ProjMatrix * p_ViewMatrix * p_ModelMatrix * position;", "}", "",
           "vec3 TransformModelNormal(in mat3 p_NormalMatrix, vec3 normal){",
           "  return normalize(p_NormalMatrix * normal);", "}", ""});
}

void TQuillonGLSLGetTextureFuncsNode::DoToString(std::string& AOut) const {
    // The gamma helpers are written unconditionally because the tone-mapping and PBR code calls
    // linearTosRGB and sRGBToLinear and uses INV_GAMMA. For example, linearTosRGB(0.5) is 0.5 to
    // the power 1/2.2, about 0.73.
    Lines(AOut, {"const float GAMMA = 2.2;", "const float INV_GAMMA = 1.0 / GAMMA;", "",
                 "vec3 linearTosRGB(vec3 color){", "  return pow(color, vec3(INV_GAMMA));", "}", "",
                 "vec3 sRGBToLinear(vec3 srgbIn){", "  return vec3(pow(srgbIn.xyz, vec3(GAMMA)));", "}", "",
                 "vec4 sRGBToLinear(vec4 srgbIn){", "  return vec4(sRGBToLinear(srgbIn.xyz), srgbIn.w);", "}", "",
                 "float sFloatToLinear(float srgbIn){", "  return pow(srgbIn, GAMMA);", "}", ""});
    // The sampling wrappers follow only when a texture, an environment map or displacement is in
    // use. The vertex builder also adds this node, so DISPLACEMENT brings tex2D into the vertex
    // program. Under DEPRECATED, tex2D, tex2DProj and texCube wrap the legacy calls; otherwise the
    // text of GlslTextureFunctions is used.
    if (!Def(*this, "USE_TEXTURE") && !Def(*this, "ENVIRONMENT") && !Def(*this, "DISPLACEMENT")) return;
    if (Def(*this, "DEPRECATED")) {
        Lines(AOut,
              {"vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){", "  return texture2D(p_Texture, p_TexCoord);",
               "}", "", "vec4 tex2DProj(in sampler2D p_Texture, in vec4 p_TexCoord){",
               "  return texture2DProj(p_Texture, p_TexCoord);", "}", "",
               "vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord){",
               "  return textureCube(p_Texture, p_TexCoord);", "}", ""});
    } else {
        AOut += GlslTextureFunctions();
    }
    if (Def(*this, "PACKED_NORMAL")) {
        Lines(AOut, {"vec3 Texture_GetNormal(in sampler2D normalMap, in vec2 texCoord){",
                     "  return Common_UnpackNormal( tex2D(normalMap, texCoord).rgb );", "}", "",
                     "vec4 Texture_GetColor(in sampler2D colorMap, in vec2 texCoord){",
                     "  return tex2D(colorMap, texCoord);", "}", ""});
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Vertex statement nodes

void TQuillonGLSLMatricesOutNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "VERTEXSHADER")) return;
    AOut += "\r\n";
    if (Def(*this, "SHADOW")) AOut += "\r\n";
}

void TQuillonGLSLGetVertexPositionNode::DoToString(std::string& AOut) const {
    // w is 1 so that the model matrix's translation applies to the position.
    AOut += "  LOCALS.Position = vec4(a_Position, 1.0);\r\n";
}

void TQuillonGLSLDisplacementMappingGetNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "DISPLACEMENT")) return;
    // The map's rgb is scaled component-wise by the object normal and by _Displacement.xyz, then
    // by _Displacement.w. Example: normal (0, 1, 0), map (0.5, 0.5, 0.5) and _Displacement (1, 2,
    // 1, 0.1) give (0, 0.1, 0, 0); the zero w leaves LOCALS.Position.w at 1.
    Lines(AOut, {"  LOCALS.Displace = vec4(tex2D(_DisplacementMapTexture, a_TexCoord0.xy).rgb, 0.0);",
                 "  LOCALS.Displace = _Material[0]._Displacement.w * (vec4(a_Normal, 0.0) * LOCALS.Displace * "
                 "vec4(_Material[0]._Displacement.xyz, 0.0));"});
}

void TQuillonGLSLDisplacementMappingApplyNode::DoToString(std::string& AOut) const {
    // Must follow the displacement getter and precede TQuillonGLSLVertexShaderOutputNode, which
    // transforms LOCALS.Position.
    if (Def(*this, "DISPLACEMENT")) AOut += "  LOCALS.Position += LOCALS.Displace;\r\n\r\n";
}

void TQuillonGLSLClippingPlaneGetNode::DoToString(std::string& AOut) const {
    if (Def(*this, "CLIPPINGPLANE")) AOut += "  LOCALS.ClippingPlane = _ClippingPlane;\r\n";
}

void TQuillonGLSLVertexShaderOutputNode::DoToString(std::string& AOut) const {
    static const char* const kTexCoordCopies[3] = {
        "  LOCALS.TexCoord1 = a_TexCoord1;", "  LOCALS.TexCoord2 = a_TexCoord2;", "  LOCALS.TexCoord3 = a_TexCoord3;"};
    static const char* const kTexCoordDefines[3] = {"USE_TEXCOORD1", "USE_TEXCOORD2", "USE_TEXCOORD3"};
    // The world position is divided by its w after the model transform. The clip-space position
    // applies projection, view and model matrices to LOCALS.Position directly rather than to the
    // divided world position.
    Lines(AOut, {"  LOCALS.TransfVertexPos = (a_ModelMatrix * LOCALS.Position);",
                 "  LOCALS.TransfVertexPos.xyz = (LOCALS.TransfVertexPos.xyz / LOCALS.TransfVertexPos.w);",
                 "  LOCALS.WorldViewProjVertPos = (_ProjectionMatrix * _ViewMatrix * a_ModelMatrix * "
                 "LOCALS.Position);",
                 "  LOCALS.TexCoord0 = a_TexCoord0;", "  LOCALS.Color0 = a_Color;"});
    for (int I = 0; I < 3; ++I)
        if (Def(*this, kTexCoordDefines[I])) Lines(AOut, {kTexCoordCopies[I]});
    // With POM or NORMALMAP, the normal and tangent are turned by the model matrix itself, where w
    // = 0 drops the translation. Otherwise they use the inverse transpose, which keeps normals
    // perpendicular to surfaces under non-uniform scale.
    if (Def(*this, "POM") || Def(*this, "NORMALMAP")) {
        Lines(AOut, {"  LOCALS.Normal = normalize(a_ModelMatrix * vec4(a_Normal, 0.0)).xyz;",
                     "  LOCALS.Tangent = normalize(a_ModelMatrix * vec4(a_Tangent, 0.0)).xyz;"});
    } else {
        Lines(AOut, {"  mat4 l_TIMMat = transpose(inverse(a_ModelMatrix));", "  mat3 l_NormalMatrix = mat3(l_TIMMat);",
                     "  LOCALS.Normal = normalize(l_NormalMatrix * a_Normal);",
                     "  LOCALS.Tangent = normalize(l_NormalMatrix * a_Tangent);"});
    }
    // The binormal is the cross product of the object-space normal and tangent, moved into world
    // space afterwards.
    Lines(AOut, {"  LOCALS.Binormal = cross(a_Normal, a_Tangent).xyz;",
                 "  LOCALS.Binormal = normalize(a_ModelMatrix * vec4(LOCALS.Binormal, 0.0)).xyz;", ""});
    if (Def(*this, "REFLECTION"))
        Lines(AOut, {"  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * a_ModelMatrix) * "
                     "LOCALS.Position;"});
}

void TQuillonGLSLAdjustPointSizeNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "USE_POINTSPRITE")) return;
    // The sprite size comes from a_Color2.x, or 1 when a_Color2 is near zero, and the distance is
    // clamped to [0.00001, 1000]. Example: size 1, view 800 by 600 (ratio 1.333) and distance 10
    // give (1 * 2 * 1.333 / 10) * 1.333, about 0.356.
    Lines(AOut, {"  const float SIZE_MULTIPLIER = 2.0;", "  float l_SpriteDist = LOCALS.WorldViewProjVertPos.w;",
                 "  l_SpriteDist = clamp(l_SpriteDist, 0.00001, 1000.0);", "  float l_SpriteSize = a_Color2.x;",
                 "  if(length(a_Color2) < 0.00001) l_SpriteSize = 1.0;",
                 "  gl_PointSize = (((l_SpriteSize * SIZE_MULTIPLIER * (_ViewSize.x / _ViewSize.y)) / l_SpriteDist) "
                 "* (_ViewSize.x / _ViewSize.y));",
                 "  vars.v_ParticleSettings = a_Color2;", "  vars.v_ParticleTimeInfo = a_Color3;", ""});
}

void TQuillonGLSLVertexPositionOutputNode::DoToString(std::string& AOut) const {
    // The clip distance is the plane equation evaluated at the world position with w = 1. A
    // negative value lets TQuillonGLSLClippingPlaneNode discard the fragment when the clip option
    // bit is set.
    if (Def(*this, "CLIPPINGPLANE"))
        Lines(AOut, {"  vars.v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);"});
    // v_TBN holds the world tangent, binormal and normal as columns, so v_TBN[2] is the normal the
    // fragment program reads; v_TBN_UT is the same basis in object space.
    Lines(AOut, {"  vars.v_TBN = mat3(LOCALS.Tangent, LOCALS.Binormal, LOCALS.Normal);",
                 "  vars.v_TBN_UT = mat3(a_Tangent, cross(a_Normal, a_Tangent), a_Normal);", "",
                 "  vars.v_TexCoord0 = LOCALS.TexCoord0;"});
    if (Def(*this, "USE_TEXCOORD1")) Lines(AOut, {"  vars.v_TexCoord1 = LOCALS.TexCoord1;"});
    if (Def(*this, "USE_TEXCOORD2")) Lines(AOut, {"  vars.v_TexCoord2 = LOCALS.TexCoord2;"});
    if (Def(*this, "USE_TEXCOORD3")) Lines(AOut, {"  vars.v_TexCoord3 = LOCALS.TexCoord3;"});
    Lines(AOut, {"  vars.v_Color0 = LOCALS.Color0;", "  vars.v_VertPos = LOCALS.Position;",
                 "  vars.v_TransfVertPos = LOCALS.TransfVertexPos.xyz;",
                 "  vars.v_WorldViewProjVertPos = LOCALS.WorldViewProjVertPos;",
                 "  gl_Position = LOCALS.WorldViewProjVertPos;", "  vars.v_ModelMatrix = a_ModelMatrix;"});
    // Written only under both defines, which are part of the conditions of the v_Displace member
    // this line assigns.
    if (Def(*this, "DISPLACEMENT") && Def(*this, "DISPLACE_VAR")) Lines(AOut, {"  vars.v_Displace = LOCALS.Displace;"});
}

// ---------------------------------------------------------------------------------------------------------------
// Fragment: loops

void TQuillonGLSLForLoopNode::DoToString(std::string& AOut) const {
    // Each of the three header parts is optional; a missing one leaves its slot empty, as in for(;
    // ; ). The children form the body.
    AOut += "  for(";
    if (FLoopVariable) FLoopVariable->DoToString(AOut);
    AOut += "; ";
    if (FCondition) FCondition->DoToString(AOut);
    AOut += "; ";
    if (FLoopOp) FLoopOp->DoToString(AOut);
    AOut += "){\r\n";
    WriteChildren(AOut);
    AOut += "  }\r\n";
}

TQuillonGLSLLightsLoopNode::TQuillonGLSLLightsLoopNode(TQuillonNodeBuilder* ABuilder)
    : TQuillonGLSLForLoopNode(ABuilder) {
    TQuillonGlobalsNode* LGlobals = ABuilder->GetGlobals();
    // The count refers to the _LightsCount member of ShaderData, found through the builder's
    // globals. ShaderData must therefore be added to the globals before the loop is constructed,
    // as TQuillonGLSLFragmentShader::BuildNodes does.
    TQuillonNodeEntity* LCount = LGlobals ? LGlobals->FindNode<TQuillonVariableNode>("_LightsCount", true) : nullptr;
    auto LReference = TQuillonReferenceNode::Build(ABuilder, LCount);

    auto LVariable = TQuillonGLSLVariable::Build(ABuilder, "i", ST::stInt);
    // The raw pointer is taken before the variable moves into the assignment, so the condition and
    // the increment refer to the same node the assignment owns.
    TQuillonGLSLVariable* LI = LVariable.get();
    FLoopVariable = TQuillonOperationNode::Build(ABuilder, TQuillonShaderNodeOperator::snopAssign, std::move(LVariable),
                                                 TQuillonGLSLConstantValue::Build(ABuilder, "", TQuillonValue(0)));
    FCondition = TQuillonOperationNode::Build(ABuilder, TQuillonShaderNodeOperator::snopLT,
                                              TQuillonReferenceNode::Build(ABuilder, LI), std::move(LReference));
    FLoopOp = TQuillonOperationNode::Build(ABuilder, TQuillonShaderNodeOperator::snopPostInc,
                                           TQuillonReferenceNode::Build(ABuilder, LI), nullptr);
}

void TQuillonGLSLLightsLoopNode::DoToString(std::string& AOut) const {
    // Under DEFERRED, or without LIGHTING, neither the loop nor any of its children is written.
    if (Def(*this, "LIGHTING") && !Def(*this, "DEFERRED")) TQuillonGLSLForLoopNode::DoToString(AOut);
}

// ---------------------------------------------------------------------------------------------------------------
// Fragment: function blocks

void TQuillonGLSLPackingFuncsNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "LIGHTING") || !Def(*this, "PACKED_NORMAL")) return;
    // Common_UnpackNormal maps [0, 1] to [-1, 1], so 0.5 becomes 0 and 1 stays 1.
    // Common_UnpackNormalLA takes x from alpha and y from green and rebuilds z from unit length:
    // alpha 0.8 and green 0.5 give x 0.6, y 0 and z 0.8.
    Lines(AOut, {"vec3 Common_UnpackNormal(in vec3 p_Normal){", "  return p_Normal * 2.0 - 1.0;", "}", "",
                 "vec3 Common_UnpackNormalLA(in vec4 p_Normal){", "  vec3 l_Normal;",
                 "  l_Normal.xy = p_Normal.ag * 2.0 - 1.0;",
                 "  l_Normal.z = sqrt(max(0.0, 1.0 - l_Normal.x * l_Normal.x - l_Normal.y * l_Normal.y));",
                 "  return l_Normal;", "}", "", "vec3 Common_PackNormal(in vec3 p_Normal){",
                 "  return p_Normal * 0.5 + 0.5;", "}", ""});
}

void TQuillonGLSLGetDirLightDirectionFuncNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "LIGHTING")) return;
    // A directional light shines along _Direction, so the direction towards it is the negation.
    // TQuillonGLSLGetLightShadingNode sets attenuation 1 for type 0 without using the distance
    // returned here.
    Lines(AOut,
          {"float GetDirLightDir(in Light p_Light, in vec3 p_TransVertPos, inout vec4 p_LightDir){",
           "  p_LightDir = -p_Light._Direction;", "  return length(p_Light._Position.xyz - p_TransVertPos);", "}", ""});
}

void TQuillonGLSLGetPointLightDirectionFuncNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "LIGHTING")) return;
    // The direction towards a point light is normalized VP with w = 0, and the returned distance
    // is the length of VP.
    Lines(AOut, {"float GetPointLightDir(in Light p_Light, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 "
                 "p_HalfVector){",
                 "  vec3 VP = p_Light._Position.xyz - p_TransVertPos;", "  p_LightDir = vec4(normalize(VP), 0.0);",
                 "  p_HalfVector = normalize(VP + (-p_TransVertPos));", "  return length(VP);", "}", ""});
}

void TQuillonGLSLGetSpotLightDirectionFuncNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "LIGHTING")) return;
    // p_LightDir keeps the negated spot axis together with its w, which computeSpotFalloff reads
    // as packed cosines. p_HalfVector carries the normalized direction from fragment to light.
    Lines(AOut, {"float GetSpotLightDir(in Light p_Light, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 "
                 "p_HalfVector){",
                 "  vec3 VP = p_Light._Position.xyz - p_TransVertPos;", "  p_LightDir = -p_Light._Direction;",
                 "  p_HalfVector = normalize(VP);", "  return length(VP);", "}", ""});
}

void TQuillonGLSLGetLightDirectionFuncNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "LIGHTING")) return;
    // Dispatches on _LightType: 0 directional, 1 point, any other value spot. Both outputs are
    // zeroed first, so they are defined on every path, and the directional path leaves
    // p_HalfVector at zero.
    Lines(AOut,
          {"float GetLightDir(in Light p_Light, in vec3 p_TransVertPos, out vec4 p_LightDir, out vec3 "
           "p_HalfVector){",
           "  p_LightDir = vec4(0.0);", "  if(p_Light._LightType == 0){", "    p_HalfVector = vec3(0.0);",
           "    return GetDirLightDir(p_Light, p_TransVertPos, p_LightDir);", "  }", "  p_HalfVector = vec3(0.0);",
           "  if(p_Light._LightType == 1) return GetPointLightDir(p_Light, p_TransVertPos, p_LightDir, "
           "p_HalfVector);",
           "  return GetSpotLightDir(p_Light, p_TransVertPos, p_LightDir, p_HalfVector);", "}", ""});
}

void TQuillonGLSLGetSpotFalloffFuncNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "LIGHTING")) return;
    // The w of the direction is read as two packed cosines: the integer part divided by 1000 as
    // the inner one and the fraction as the outer one. Example: w 966.7071 gives inner 0.966 and
    // outer 0.7071, and a current cosine of 0.85 gives (0.85 - 0.7071) / 0.2589, about 0.55. When
    // w is at most 0.001, step raises the clamp's lower bound to 1.
    Lines(AOut,
          {"float computeSpotFalloff(in vec4 p_LightDirection, in vec3 p_HalfVector){",
           "  vec3 L = normalize(p_HalfVector);", "  vec3 l_SpotDir = normalize(p_LightDirection.xyz);",
           "  float curAngleCos = dot(-L, l_SpotDir);", "  float innerAngleCos = floor(p_LightDirection.w) * 0.001;",
           "  float outerAngleCos = fract(p_LightDirection.w);",
           "  float innerMinusOuter = innerAngleCos - outerAngleCos;",
           "  return clamp((curAngleCos - outerAngleCos) / innerMinusOuter, step(p_LightDirection.w, 0.001), "
           "1.0);",
           "}", ""});
}

void TQuillonGLSLGetLightAttenuationFuncNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "LIGHTING")) return;
    // Example: constant 1, linear 0.1, quadratic 0.01 at distance 10 gives 1 / (1 + 1 + 1), about
    // 0.333. For spot lights (type 2) the result is zeroed outside the cutoff cosine and otherwise
    // multiplied by the cosine to the power _SpotExponent.
    Lines(AOut, {"float getAttenuation(in Light p_Light, in float p_Distance, in vec3 p_HalfVector){",
                 "  float l_Attenuation = 1.0 / (p_Light._ConstantAttenuation + p_Light._LinearAttenuation * "
                 "p_Distance + p_Light._QuadraticAttenuation * p_Distance * p_Distance);",
                 "  if(p_Light._LightType == 2){",
                 "    float l_SpotDot = dot(-p_HalfVector, normalize(p_Light._Direction.xyz));",
                 "    if(l_SpotDot < p_Light._SpotCosCutoff) l_Attenuation *= 0.0;",
                 "    else l_Attenuation *= pow(l_SpotDot, p_Light._SpotExponent);", "  }", "  return l_Attenuation;",
                 "}", ""});
}

void TQuillonGLSLGetShadingFuncsNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "LIGHTING")) return;
    Lines(AOut, {"float lightComputeDiffuse(in vec3 p_Normal, in vec3 p_LightDir){",
                 "  return max(0.0, dot(p_Normal, p_LightDir));", "}", ""});
    // The specular function is written for PHONG, else for BLINNPHONG, and with neither there is
    // none. TQuillonGLSLGetLightShadingNode tests the same defines in the same order, so it only
    // calls the function written here.
    if (Def(*this, "PHONG")) {
        Lines(AOut, {"float lightComputeSpecularPhong(in vec3 p_Normal, in vec3 p_ViewDir, in vec3 p_LightDir, in "
                     "float p_Shiny){",
                     "  vec3 R = -reflect(p_LightDir, p_Normal);",
                     "  return pow(max(dot(R, p_ViewDir), 0.0), p_Shiny);", "}", ""});
    } else if (Def(*this, "BLINNPHONG")) {
        Lines(AOut, {"float lightComputeSpecular(in vec3 p_Normal, in vec3 p_ViewDir, in vec3 p_LightDir, in float "
                     "p_Shiny){",
                     "  vec3 H = normalize(p_ViewDir + p_LightDir);", "  float HdotN = max(0.0, dot(H, p_Normal));",
                     "  return pow(HdotN, p_Shiny);", "}", ""});
    }
}

void TQuillonGLSLGetTextureAtlasFuncNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "USE_TEXTURE_ATLAS")) return;
    // The point coordinate is turned about the sprite's centre by Settings.y degrees and sampled
    // at TexCoord0 plus the coordinate times the cell size. Alpha becomes log(1 + a) times
    // Settings.z (a = 1 gives 0.693), faded towards the edge with exponent Settings.w. A result of
    // 0.04 or less returns false, and the caller discards.
    Lines(AOut, {"bool GetTextureAtlasColor(in sampler2D p_Texture, in vec2 p_TexCoord0, in vec4 p_Settings, in vec2 "
                 "p_PointCoord, in vec2 p_TexSize, out vec4 p_Color){",
                 "  vec2 l_Coord = p_PointCoord;", "  if(p_Settings.y > 0.0001){",
                 "    float l_Angle = radians(p_Settings.y);", "    float l_Cos = cos(l_Angle);",
                 "    float l_Sin = sin(l_Angle);",
                 "    l_Coord = mat2(l_Cos, l_Sin, -l_Sin, l_Cos) * (l_Coord - vec2(0.5)) + vec2(0.5);", "  }",
                 "  p_Color = tex2D(p_Texture, p_TexCoord0 + l_Coord * p_TexSize);",
                 "  p_Color.a = clamp(log(1.0 + p_Color.a), 0.0, 1.0) * p_Settings.z;", "  if(p_Settings.w > 0.1){",
                 "    float l_Dist = length(p_PointCoord - vec2(0.5)) * 2.0;",
                 "    p_Color.a *= pow(clamp(1.0 - l_Dist, 0.0, 1.0), p_Settings.w);", "  }",
                 "  return p_Color.a > 0.04;", "}", ""});
}

void TQuillonGLSLBasicShadowFuncsNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "SHADOW")) return;
    // Projects the fragment into light space and compares its depth, minus a slope bias, with the
    // stored depth; shadowed fragments and those beyond the far plane give 0.5, lit ones 1.0. The
    // bias is max(0.05 * (1 - N·L), 0.005): 0.005 facing the light, 0.05 at a right angle.
    if (Def(*this, "SHADOWMAPPING")) {
        Lines(AOut, {"float ShadowCalculation(in sampler2D p_ShadowMap, in mat4 p_ShadowMapMatrix, in mat4 "
                     "p_ModelMatrix, in vec4 p_LightDir){",
                     "  const float c_MinVal = 0.5;",
                     "  vec4 l_LightSpacePos = p_ShadowMapMatrix * (p_ModelMatrix * vars.v_VertPos);",
                     "  vec3 l_ProjCoords = (l_LightSpacePos.xyz / l_LightSpacePos.w) * 0.5 + 0.5;",
                     "  if(l_ProjCoords.z > 1.0) return c_MinVal;",
                     "  float l_ClosestDepth = tex2D(p_ShadowMap, l_ProjCoords.xy).r;",
                     "  float l_Bias = max(0.05 * (1.0 - dot(vars.v_TBN[2], p_LightDir.xyz)), 0.005);",
                     "  if((l_ProjCoords.z - l_Bias) > l_ClosestDepth) return c_MinVal;", "  return 1.0;", "}", ""});
    } else if (Def(*this, "VARIANCESHADOWMAPPING")) {
        // Variance shadow test: moments (0.5, 0.26) give variance 0.01, and a fragment depth of
        // 0.6 lies 0.1 behind, so the result is 0.01 / (0.01 + 0.01) = 0.5. This signature takes
        // no light direction, and TQuillonGLSLAddShadowNode calls it with three arguments to
        // match.
        Lines(AOut, {"float ShadowCalculation(in sampler2D p_ShadowMap, in mat4 p_ShadowMapMatrix, in mat4 "
                     "p_ModelMatrix){",
                     "  vec4 l_LightSpacePos = p_ShadowMapMatrix * vec4(vars.v_TransfVertPos.xyz, 1.0);",
                     "  vec3 l_ProjCoords = (l_LightSpacePos.xyz / l_LightSpacePos.w) * 0.5 + 0.5;",
                     "  vec2 l_Moments = tex2D(p_ShadowMap, l_ProjCoords.xy).rg;",
                     "  if(l_ProjCoords.z <= l_Moments.x) return 1.0;",
                     "  float l_Variance = max(l_Moments.y - l_Moments.x * l_Moments.x, 0.00002);",
                     "  float l_D = l_ProjCoords.z - l_Moments.x;", "  return l_Variance / (l_Variance + l_D * l_D);",
                     "}", ""});
    }
}

void TQuillonGLSLBumpFuncsNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "BUMP")) return;
    const bool LPOM = Def(*this, "POM");
    // A near-zero map sample falls back to the geometric normal taken from p_TBN[2]. Under POM the
    // intensity scaling of the map normal is left out; there _NormalIntensity scales the parallax
    // offset in ParallaxOcclusionMapping instead.
    Lines(AOut, {"vec3 CalcBumpedNormal(in mat3 p_TBN, in float p_NormalIntensity, sampler2D p_NormalMap, vec2 "
                 "p_TexCoord){",
                 "  vec3 l_MapNormal = tex2D(p_NormalMap, p_TexCoord).xyz;", "  vec3 l_Normal;",
                 "  if(length(l_MapNormal) < 0.001){", "    l_Normal = p_TBN[2] * 2.0 - 1.0;",
                 "    l_Normal.z *= p_NormalIntensity;", "    l_Normal = normalize(l_Normal);", "  }", "  else{",
                 "    l_Normal = normalize(l_MapNormal * 2.0 - 1.0);"});
    if (!LPOM) Lines(AOut, {"    l_Normal.z *= p_NormalIntensity;", "    l_Normal = normalize(l_Normal);"});
    Lines(AOut, {"    l_Normal = normalize(mat3(p_TBN[2], p_TBN[1], p_TBN[0]) * l_Normal);", "  }",
                 "  return l_Normal;", "}", ""});
    if (!LPOM)
        Lines(AOut, {"vec3 ConvertDirectXNormalToOpenGL(vec3 p_Normal){", "  vec3 l_Normal = p_Normal;",
                     "  l_Normal.z = sqrt(max(0.0, 1.0 - l_Normal.x * l_Normal.x - l_Normal.y * l_Normal.y));",
                     "  return l_Normal;", "}", ""});
    // BumpSum only samples the base texture; its normal parameter does not enter the result.
    Lines(AOut, {"vec4 BumpSum(sampler2D p_BaseTex, vec2 p_TexCoord, vec3 p_Normal){",
                 "  return tex2D(p_BaseTex, p_TexCoord);", "}", ""});
}

void TQuillonGLSLPOMFuncsNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "POM")) return;
    // The layer count runs from p_ParallaxLevels at grazing views to 4 head-on: 32 levels and a
    // view z of 0.5 give 18 layers of depth 1/18. The march steps against the view until the layer
    // depth reaches the sampled depth, stopping after at most 256 steps. It then interpolates
    // between the last two samples by their depth differences.
    Lines(AOut, {"vec2 ParallaxOcclusionMapping(in float p_NormalIntensity, in int p_ParallaxLevels, sampler2D "
                 "p_DepthMap, vec2 p_Uv, vec3 p_FragViewDir, float p_Pivot){",
                 "  float l_NumLayers = mix(float(p_ParallaxLevels), 4.0, max(dot(vec3(0.0, 0.0, 1.0), "
                 "p_FragViewDir), 0.0));",
                 "  float l_LayerDepth = 1.0 / l_NumLayers;",
                 "  float l_CurLayerDepth = 0.0;",
                 "  vec2 l_DeltaUv = p_FragViewDir.xy / p_FragViewDir.z / l_NumLayers * p_NormalIntensity;",
                 "  vec2 l_CurUv = p_Uv;",
                 "  float l_DepthFromMap = tex2D(p_DepthMap, l_CurUv).r;",
                 "  for(int l_Layer = 0; l_Layer < 256; l_Layer++){",
                 "    if(l_CurLayerDepth >= l_DepthFromMap) break;",
                 "    l_CurUv -= l_DeltaUv;",
                 "    l_DepthFromMap = tex2D(p_DepthMap, l_CurUv).r;",
                 "    l_CurLayerDepth += l_LayerDepth;",
                 "  }",
                 "  vec2 l_PrevUv = l_CurUv + l_DeltaUv;",
                 "  float l_After = l_DepthFromMap - l_CurLayerDepth;",
                 "  float l_Before = tex2D(p_DepthMap, l_PrevUv).r - l_CurLayerDepth + l_LayerDepth;",
                 "  float l_Weight = l_After / (l_After - l_Before);",
                 "  return l_PrevUv * l_Weight + l_CurUv * (1.0 - l_Weight);",
                 "}",
                 ""});
}

void TQuillonGLSLPBRFuncsNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "PBR")) return;
    // Holds the microfacet helpers of the PBR statements: BRDF_lambertian and BRDF_specularGGX per
    // light, getIBLRadianceGGX for environment and ambient specular, and applyIorToRoughness
    // during preparation. For the last, ior 1.5 gives clamp(1.0, 0, 1) = 1 and leaves roughness
    // unchanged, while ior 1.25 halves it. Schlick_to_F0 clamps x5 to 0.9999, so its divisor stays
    // at least 0.0001.
    Lines(AOut, {"const float PBR_PI = 3.141592653589793;",
                 "const float PBR_Epsilon = 0.002;",
                 "const float PBR_EmissiveFac = 0.3;",
                 "const vec3 Fdielectric = vec3(0.04);",
                 "",
                 "vec2 getIBLSamplePointGGXLUT(float NdotV, float roughness){",
                 "  return clamp(vec2(NdotV, roughness), vec2(0.0, 0.0), vec2(1.0, 1.0));",
                 "}",
                 "",
                 "vec3 getIBLRadianceGGX(vec3 specularLight, float NdotV, float roughness, vec3 F0, float "
                 "specularWeight){",
                 "  vec3 Fr = max(vec3(1.0 - roughness), F0) - F0;",
                 "  vec3 k_S = F0 + Fr * pow(clamp(1.0 - NdotV, 0.0, 1.0), 5.0);",
                 "  return specularWeight * specularLight * k_S;",
                 "}",
                 "",
                 "vec3 getIBLRadianceLambertian(vec3 irradiance, float NdotV, float roughness, vec3 diffuseColor, "
                 "vec3 F0, float specularWeight){",
                 "  vec3 Fr = max(vec3(1.0 - roughness), F0) - F0;",
                 "  vec3 k_S = F0 + Fr * pow(clamp(1.0 - NdotV, 0.0, 1.0), 5.0);",
                 "  vec3 FssEss = specularWeight * k_S;",
                 "  float Ems = 1.0;",
                 "  vec3 F_avg = specularWeight * (F0 + (1.0 - F0) / 21.0);",
                 "  vec3 FmsEms = Ems * FssEss * F_avg / (1.0 - F_avg * Ems);",
                 "  vec3 k_D = diffuseColor * (1.0 - FssEss + FmsEms);",
                 "  return (FmsEms + k_D) * irradiance;",
                 "}",
                 "",
                 "float applyIorToRoughness(float roughness, float ior){",
                 "  return roughness * clamp(ior * 2.0 - 2.0, 0.0, 1.0);",
                 "}",
                 "",
                 "vec3 F_Schlick(vec3 f0, vec3 f90, float VdotH){",
                 "  return f0 + (f90 - f0) * pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0);",
                 "}",
                 "",
                 "float F_Schlick(float f0, float f90, float VdotH){",
                 "  float x = clamp(1.0 - VdotH, 0.0, 1.0);",
                 "  float x2 = x * x;",
                 "  float x5 = x * x2 * x2;",
                 "  return f0 + (f90 - f0) * x5;",
                 "}",
                 "",
                 "float F_Schlick(float f0, float VdotH){",
                 "  return F_Schlick(f0, 1.0, VdotH);",
                 "}",
                 "",
                 "vec3 F_Schlick(vec3 f0, float VdotH){",
                 "  return F_Schlick(f0, vec3(1.0), VdotH);",
                 "}",
                 "",
                 "vec3 Schlick_to_F0(vec3 f, vec3 f90, float VdotH){",
                 "  float x = clamp(1.0 - VdotH, 0.0, 1.0);",
                 "  float x2 = x * x;",
                 "  float x5 = clamp(x * x2 * x2, 0.0, 0.9999);",
                 "  return (f - f90 * x5) / (1.0 - x5);",
                 "}",
                 "",
                 "float Schlick_to_F0(float f, float f90, float VdotH){",
                 "  float x = clamp(1.0 - VdotH, 0.0, 1.0);",
                 "  float x2 = x * x;",
                 "  float x5 = clamp(x * x2 * x2, 0.0, 0.9999);",
                 "  return (f - f90 * x5) / (1.0 - x5);",
                 "}",
                 "",
                 "vec3 Schlick_to_F0(vec3 f, float VdotH){",
                 "  return Schlick_to_F0(f, vec3(1.0), VdotH);",
                 "}",
                 "",
                 "float Schlick_to_F0(float f, float VdotH){",
                 "  return Schlick_to_F0(f, 1.0, VdotH);",
                 "}",
                 "",
                 "float V_GGX(float NdotL, float NdotV, float alphaRoughness){",
                 "  float alphaRoughnessSq = alphaRoughness * alphaRoughness;",
                 "  float GGXV = NdotL * sqrt(NdotV * NdotV * (1.0 - alphaRoughnessSq) + alphaRoughnessSq);",
                 "  float GGXL = NdotV * sqrt(NdotL * NdotL * (1.0 - alphaRoughnessSq) + alphaRoughnessSq);",
                 "  float GGX = GGXV + GGXL;",
                 "  if(GGX > 0.0) return 0.5 / GGX;",
                 "  return 0.0;",
                 "}",
                 "",
                 "float D_GGX(float NdotH, float alphaRoughness){",
                 "  float alphaRoughnessSq = alphaRoughness * alphaRoughness;",
                 "  float f = (NdotH * NdotH) * (alphaRoughnessSq - 1.0) + 1.0;",
                 "  return alphaRoughnessSq / (PBR_PI * f * f);",
                 "}",
                 "",
                 "float lambdaSheenNumericHelper(float x, float alphaG){",
                 "  float oneMinusAlphaSq = (1.0 - alphaG) * (1.0 - alphaG);",
                 "  float a = mix(21.5473, 25.3245, oneMinusAlphaSq);",
                 "  float b = mix(3.82987, 3.32435, oneMinusAlphaSq);",
                 "  float c = mix(0.19823, 0.16801, oneMinusAlphaSq);",
                 "  float d = mix(-1.97760, -1.27393, oneMinusAlphaSq);",
                 "  float e = mix(-4.32054, -4.85967, oneMinusAlphaSq);",
                 "  return a / (1.0 + b * pow(x, c)) + d * x + e;",
                 "}",
                 "",
                 "float lambdaSheen(float cosTheta, float alphaG){",
                 "  if(abs(cosTheta) < 0.5) return exp(lambdaSheenNumericHelper(cosTheta, alphaG));",
                 "  return exp(2.0 * lambdaSheenNumericHelper(0.5, alphaG) - lambdaSheenNumericHelper(1.0 - "
                 "cosTheta, alphaG));",
                 "}",
                 "",
                 "float V_Sheen(float NdotL, float NdotV, float sheenRoughness){",
                 "  sheenRoughness = max(sheenRoughness, 0.000001);",
                 "  float alphaG = sheenRoughness * sheenRoughness;",
                 "  return clamp(1.0 / ((1.0 + lambdaSheen(NdotV, alphaG) + lambdaSheen(NdotL, alphaG)) * (4.0 * "
                 "NdotV * NdotL)), 0.0, 1.0);",
                 "}",
                 "",
                 "float D_Charlie(float sheenRoughness, float NdotH){",
                 "  sheenRoughness = max(sheenRoughness, 0.000001);",
                 "  float alphaG = sheenRoughness * sheenRoughness;",
                 "  float invR = 1.0 / alphaG;",
                 "  float cos2h = NdotH * NdotH;",
                 "  float sin2h = 1.0 - cos2h;",
                 "  return (2.0 + invR) * pow(sin2h, invR * 0.5) / (2.0 * PBR_PI);",
                 "}",
                 "",
                 "vec3 BRDF_lambertian(vec3 f0, vec3 f90, vec3 diffuseColor, float specularWeight, float VdotH){",
                 "  return (1.0 - specularWeight * F_Schlick(f0, f90, VdotH)) * (diffuseColor / PBR_PI);",
                 "}",
                 "",
                 "vec3 BRDF_specularGGX(vec3 f0, vec3 f90, float alphaRoughness, float specularWeight, float VdotH, "
                 "float NdotL, float NdotV, float NdotH){",
                 "  vec3 F = F_Schlick(f0, f90, VdotH);",
                 "  float Vis = V_GGX(NdotL, NdotV, alphaRoughness);",
                 "  float D = D_GGX(NdotH, alphaRoughness);",
                 "  return specularWeight * F * Vis * D;",
                 "}",
                 "",
                 "vec3 BRDF_specularSheen(vec3 sheenColor, float sheenRoughness, float NdotL, float NdotV, float "
                 "NdotH){",
                 "  float sheenDistribution = D_Charlie(sheenRoughness, NdotH);",
                 "  float sheenVisibility = V_Sheen(NdotL, NdotV, sheenRoughness);",
                 "  return sheenColor * sheenDistribution * sheenVisibility;",
                 "}",
                 ""});
}

void TQuillonGLSLToneMappingFuncsNode::DoToString(std::string& AOut) const {
    // Writes one toneMap(color, exposure) for the first defined name, so callers need not know
    // which curve was chosen. Under PBR, the exposure and ACES curves end with linearTosRGB. The
    // Reinhard, luma-based, RomBinDaHouse and Uncharted curves apply the INV_GAMMA power
    // regardless of PBR, and the filmic curve applies neither.
    const bool LPBR = Def(*this, "PBR");
    const char* LSelected = nullptr;
    for (const char* LName : QuillonToneMappingDefines)
        if (Def(*this, LName)) {
            LSelected = LName;
            break;
        }
    if (!LSelected) return;
    const std::string_view LDefine(LSelected);
    const char* const LGamma = "  color = pow(color, vec3(INV_GAMMA));";

    if (LDefine == "TONEMAP_EXPOSURE") {
        Lines(AOut, {"vec3 toneMap(vec3 color, in float exposure){",
                     LPBR ? "  return linearTosRGB(color * exposure);" : "  return color * exposure;", "}", ""});
        return;
    }
    if (LDefine == "TONEMAP_ACES_NARKOWICZ") {
        Lines(AOut, {"vec3 toneMapACES_Narkowicz(vec3 color){", "  const float A = 2.51;", "  const float B = 0.03;",
                     "  const float C = 2.43;", "  const float D = 0.59;", "  const float E = 0.14;",
                     "  return clamp((color * (A * color + B)) / (color * (C * color + D) + E), 0.0, 1.0);", "}", "",
                     "vec3 toneMap(vec3 color, in float exposure){", "  color *= exposure;",
                     "  color = toneMapACES_Narkowicz(color);"});
        if (LPBR) Lines(AOut, {"  color = linearTosRGB(color);"});
        Lines(AOut, {"  return color;", "}", ""});
        return;
    }
    if (LDefine == "TONEMAP_ACES_HILL" || LDefine == "TONEMAP_ACES_HILL_EXPOSURE_BOOST") {
        Lines(AOut, {"const mat3 ACESInputMat = mat3(",
                     "  0.59719, 0.07600, 0.02840,",
                     "  0.35458, 0.90834, 0.13383,",
                     "  0.04823, 0.01566, 0.83777);",
                     "",
                     "const mat3 ACESOutputMat = mat3(",
                     "  1.60475, -0.10208, -0.00327,",
                     "  -0.53108, 1.10813, -0.07276,",
                     "  -0.07367, -0.00605, 1.07602);",
                     "",
                     "vec3 RRTAndODTFit(vec3 color){",
                     "  vec3 a = color * (color + 0.0245786) - 0.000090537;",
                     "  vec3 b = color * (0.983729 * color + 0.4329510) + 0.238081;",
                     "  return a / b;",
                     "}",
                     "",
                     "vec3 toneMapACES_Hill(vec3 color){",
                     "  color = ACESInputMat * color;",
                     "  color = RRTAndODTFit(color);",
                     "  color = ACESOutputMat * color;",
                     "  color = clamp(color, 0.0, 1.0);",
                     "  return color;",
                     "}",
                     "",
                     "vec3 toneMap(vec3 color, in float exposure){",
                     "  color *= exposure;"});
        // Dividing by 0.6 multiplies the input by about 1.67 before the fitted curve.
        if (LDefine == "TONEMAP_ACES_HILL_EXPOSURE_BOOST") Lines(AOut, {"  color /= 0.6;"});
        Lines(AOut, {"  color = toneMapACES_Hill(color);"});
        if (LPBR) Lines(AOut, {"  color = linearTosRGB(color);"});
        Lines(AOut, {"  return color;", "}", ""});
        return;
    }
    Lines(AOut, {"vec3 toneMap(vec3 color, in float exposure){"});
    if (LDefine == "TONEMAP_REINHARD") {
        // Example: colour 1 and exposure 1 give l_Exposure 1.5 and 1.5 / (1 + 1 / 1.5) = 0.9; the
        // gamma step then raises it to about 0.953.
        Lines(AOut, {"  float l_Exposure = 1.5 * exposure;",
                     "  color = color * l_Exposure / (1.0 + color / l_Exposure);", LGamma});
    } else if (LDefine == "TONEMAP_LUMABASED_REINHARD") {
        // The colour is scaled by the ratio of mapped to unmapped luma, which keeps the hue: luma
        // 1 maps to 0.5, so the colour is halved.
        Lines(AOut, {"  color *= exposure;", "  float luma = dot(color, vec3(0.2126, 0.7152, 0.0722));",
                     "  float toneMappedLuma = luma / (1.0 + luma);", "  color *= toneMappedLuma / luma;", LGamma});
    } else if (LDefine == "TONEMAP_WP_LUMABASED_REINHARD") {
        Lines(AOut, {"  color *= exposure;", "  float white = 2.0;",
                     "  float luma = dot(color, vec3(0.2126, 0.7152, 0.0722));",
                     "  float toneMappedLuma = luma * (1.0 + luma / (white * white)) / (1.0 + luma);",
                     "  color *= toneMappedLuma / luma;", LGamma});
    } else if (LDefine == "TONEMAP_ROMBINDAHOUSE") {
        Lines(AOut, {"  color *= exposure;", "  color = exp(-1.0 / (2.72 * color + 0.15));", LGamma});
    } else if (LDefine == "TONEMAP_FILMIC") {
        Lines(AOut, {"  color *= exposure;", "  color = max(vec3(0.0), color - 0.004);",
                     "  color = (color * (6.2 * color + 0.5)) / (color * (6.2 * color + 1.7) + 0.06);"});
    } else {  // TONEMAP_UNCHARTED2
        // Reached only for TONEMAP_UNCHARTED2, since the nine other names are matched above and
        // LSelected comes from the ten-name list. Dividing by the curve's value at W maps an input
        // of W to 1.
        Lines(AOut, {"  const float A = 0.15;", "  const float B = 0.50;", "  const float C = 0.10;",
                     "  const float D = 0.20;", "  const float E = 0.02;", "  const float F = 0.30;",
                     "  const float W = 11.2;", "  color *= 2.0 * exposure;",
                     "  color = ((color * (A * color + C * B) + D * E) / (color * (A * color + B) + D * F)) - E / F;",
                     "  float white = ((W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * F)) - E / F;",
                     "  color /= white;", LGamma});
    }
    Lines(AOut, {"  return color;", "}", ""});
}

namespace {

// The fog define bits the node's builder holds.
uint8_t FogDefines(const TQuillonNodeEntity& ANode) {
    // Example: FOG_SKY and FOG_HEIGHT give 1 | 4 = 5. Both fog nodes take the bits from the same
    // builder, so the declarations and the statement agree.
    uint8_t bits = 0;
    if (Def(ANode, QuillonFogSkyDefine)) bits |= QuillonFogSkyBit;
    if (Def(ANode, QuillonFogSunDefine)) bits |= QuillonFogSunBit;
    if (Def(ANode, QuillonFogHeightDefine)) bits |= QuillonFogHeightBit;
    if (Def(ANode, QuillonFogMaxOpacityDefine)) bits |= QuillonFogMaxOpacityBit;
    return bits;
}

}  // namespace

void TQuillonGLSLFogFuncNode::DoToString(std::string& AOut) const {
    // computeFog is written unconditionally because both the plain fog statement and
    // QuillonFogSkyStatement call it; the FogData block and helpers follow only for non-zero bits.
    AOut += GlslFogFunction();
    QuillonFogSkyDeclarations(AOut, FogDefines(*this));
}

// ---------------------------------------------------------------------------------------------------------------
// Fragment: statements of main

void TQuillonGLSLClippingPlaneNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "FRAGMENTSHADER") || !Def(*this, "CLIPPINGPLANE")) return;
    // Fragments are discarded when option bit 0x01 is set and the interpolated plane distance is
    // negative.
    Lines(AOut, {"  const int c_ClipPlaneFlag = 0x01;",
                 "  if(((_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag) && (vars.v_ClipDistance < 0.0)){ discard; }"});
}

void TQuillonGLSLSpecularColorNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "LIGHTING")) return;
    // Without USE_SPECULAR the specular colour starts at zero; TQuillonGLSLSpecularMapNode may
    // still add a map sample later.
    AOut += Def(*this, "USE_SPECULAR") ? "  LOCALS.SpecularColor = _Material[0]._Specular.rgb;\r\n"
                                       : "  LOCALS.SpecularColor = vec3(0.0);\r\n";
}

void TQuillonGLSLEmissiveColorNode::DoToString(std::string& AOut) const {
    // The emissive colour is weighted by its own alpha: (1, 0.5, 0, 0.5) gives (0.5, 0.25, 0).
    AOut += Def(*this, "USE_EMISSIVE")
                ? "  LOCALS.Emissive = (_Material[0]._Emissive.rgb * _Material[0]._Emissive.a);\r\n"
                : "  LOCALS.Emissive = vec3(0.0);\r\n";
}

void TQuillonGLSLGetTransfVertPosNode::DoToString(std::string& AOut) const {
    // FragDepth keeps window-space depth, which the translucency statement writes to o_Position.w
    // outside DEFERRED.
    Lines(AOut, {"  LOCALS.TransfVertPos = vars.v_TransfVertPos.xyz;", "  LOCALS.FragDepth = gl_FragCoord.z;"});
}

void TQuillonGLSLGetNormalNode::DoToString(std::string& AOut) const {
    // With BUMP nothing is written here, and LOCALS.Normal is assigned by the POM and bump-normal
    // statements under their own defines.
    if (!Def(*this, "BUMP")) AOut += "  LOCALS.Normal = vars.v_TBN[2];\r\n";
}

void TQuillonGLSLGetFragViewDirNode::DoToString(std::string& AOut) const {
    AOut += "  LOCALS.FragViewDir = normalize(_EyePos.xyz - LOCALS.TransfVertPos.xyz);\r\n";
}

void TQuillonGLSLTextureCoordsNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "USE_TEXTURE")) return;
    // TexCoord0 is always handled, 1 to 3 only with their USE_TEXCOORDn. Each is scaled by the
    // first texture slot's tiling and wrapped with mod: 1.3 with tiling 2 gives mod(2.6, 1) = 0.6.
    // The numbered l_Tiling names keep the four declarations from clashing in main's scope.
    for (int N = 0; N < 4; ++N) {
        if (N > 0 && !Def(*this, "USE_TEXCOORD" + std::to_string(N))) continue;
        const std::string C = "LOCALS.TexCoord" + std::to_string(N);
        const std::string T = "l_Tiling" + std::to_string(N);
        AOut += "  " + C + " = vars.v_TexCoord" + std::to_string(N) + ";\r\n";
        AOut += "  vec2 " + T + " = _Material[0]._Texture[0]._Tiling;\r\n";
        AOut += "  " + C + " = vec2(mod(" + C + ".x * " + T + ".x, 1.0), mod(" + C + ".y * " + T + ".y, 1.0));\r\n";
    }
}

void TQuillonGLSLPOMApplyNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "POM")) return;
    // Multiplying a vector by the TBN matrix from the left (v * M) applies its transpose, which
    // moves eye and fragment into tangent space. Without USE_TEXTURE only this setup is written
    // and the coordinates stay as they are.
    Lines(AOut,
          {"  LOCALS.Normal = vars.v_TBN[2];", "  mat3 l_TBN2 = vars.v_TBN;",
           "  vec3 l_TanViewPos = _EyePos.xyz * l_TBN2;", "  vec3 l_TanFragPos = LOCALS.TransfVertPos.xyz * l_TBN2;",
           "  vec3 l_POMViewDir = normalize(l_TanViewPos - l_TanFragPos);"});
    if (!Def(*this, "USE_TEXTURE")) return;
    // The v coordinate is flipped before the march. With POM_DISCARD, shifted coordinates outside
    // [0, 1] discard the fragment.
    Lines(AOut, {"  vec2 l_POM_UV = LOCALS.TexCoord0.xy;", "  l_POM_UV.y = 1.0 - l_POM_UV.y;",
                 "  LOCALS.TexCoord0 = ParallaxOcclusionMapping(_PassData[0]._NormalIntensity, "
                 "_PassData[0]._ParallaxLevels, _POMTexture, l_POM_UV, l_POMViewDir.xyz, 0.0);"});
    if (Def(*this, "POM_DISCARD"))
        Lines(AOut, {"  if(LOCALS.TexCoord0.x > 1.0 || LOCALS.TexCoord0.y > 1.0 || LOCALS.TexCoord0.x < 0.0 || "
                     "LOCALS.TexCoord0.y < 0.0)",
                     "    discard;"});
}

void TQuillonGLSLGetBumpNormalNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "LIGHTING") || !Def(*this, "NORMALMAP") || !Def(*this, "BUMP")) return;
    // LOCALS.TexCoord0 is assigned only under USE_TEXTURE, by the tiling and POM statements, so
    // without it the raw varying is sampled instead.
    AOut += Def(*this, "USE_TEXTURE") ? "  LOCALS.Normal = CalcBumpedNormal(vars.v_TBN, _PassData[0]._NormalIntensity, "
                                        "_NormalMapTexture, LOCALS.TexCoord0);\r\n"
                                      : "  LOCALS.Normal = CalcBumpedNormal(vars.v_TBN, _PassData[0]._NormalIntensity, "
                                        "_NormalMapTexture, vars.v_TexCoord0);\r\n";
}

void TQuillonGLSLPBRPrepareNode::DoToString(std::string& AOut) const {
    // Without PBR_TEX, LOCALS.BaseColor keeps its initial value here. Metallic, roughness and AO
    // come from the b, g and r channels of their textures when those defines are set; otherwise
    // metallic and roughness come from the albedo's weighted gray times 2.25 and the pass factor.
    // Example: gray 0.5 gives 1.125, and _PBRMetallic 0.4 gives 0.45. Each is then raised to at
    // least PBR_Epsilon.
    if (!Def(*this, "LIGHTING") || !Def(*this, "PBR")) return;
    const bool LTex = Def(*this, "PBR_TEX");
    const bool LMetallicTex = LTex && Def(*this, "PBR_TEX_METALLIC");
    const bool LRoughnessTex = LTex && Def(*this, "PBR_TEX_ROUGHNESS");
    const bool LAOTex = LTex && Def(*this, "PBR_TEX_AO");
    if (LTex) {
        if (Def(*this, "PBR_TEX_ALBEDO") && Def(*this, "USE_TEXTURE0"))
            Lines(AOut,
                  {"  vec4 l_AlbedoTexColor = tex2D(_Texture0, LOCALS.TexCoord0).rgba;",
                   "  LOCALS.BaseColor = sRGBToLinear(l_AlbedoTexColor);", "  LOCALS.Alpha = l_AlbedoTexColor.a;"});
        else
            Lines(AOut, {"  LOCALS.BaseColor = _Material[0]._Diffuse.rgba;", "  LOCALS.Alpha = LOCALS.BaseColor.a;"});
    }
    Lines(AOut, {"  vec3 l_Albedo = LOCALS.BaseColor.rgb;"});
    // The gray value is declared only when at least one of the three maps is missing, because only
    // the fallbacks read it.
    if (!(LMetallicTex && LRoughnessTex && LAOTex))
        Lines(AOut,
              {"  float l_GrayScaleFlt = (0.299 * l_Albedo.r + 0.587 * l_Albedo.g + 0.114 * l_Albedo.b) * 2.25;"});
    if (LMetallicTex)
        Lines(AOut, {"  float l_Metallic = tex2D(_MetalnessTexture, LOCALS.TexCoord0).b;",
                     "  if(l_Metallic > PBR_Epsilon) l_Metallic *= _PassData[0]._PBRMetallic;"});
    else
        Lines(AOut, {"  float l_Metallic = l_GrayScaleFlt * _PassData[0]._PBRMetallic;"});
    Lines(AOut, {"  if(l_Metallic < PBR_Epsilon) l_Metallic = PBR_Epsilon;"});
    if (LRoughnessTex)
        Lines(AOut, {"  float l_Roughness = tex2D(_RoughnessTexture, LOCALS.TexCoord0).g;",
                     "  if(l_Roughness > PBR_Epsilon) l_Roughness *= _PassData[0]._PBRRoughness;"});
    else
        Lines(AOut, {"  float l_Roughness = l_GrayScaleFlt * _PassData[0]._PBRRoughness;"});
    Lines(AOut, {"  if(l_Roughness < PBR_Epsilon) l_Roughness = PBR_Epsilon;"});
    if (LAOTex)
        Lines(AOut, {"  float l_AO = tex2D(_AmbientOcclusionTexture, LOCALS.TexCoord0).r;",
                     "  if(l_AO > PBR_Epsilon) l_AO *= _PassData[0]._PBRAO;"});
    else
        Lines(AOut, {"  float l_AO = _PassData[0]._PBRAO;"});
    Lines(AOut, {"  if(l_AO < PBR_Epsilon) l_AO = PBR_Epsilon;"});
    // Emissive is scaled by PBR_EmissiveFac, and by the emissive texture's colour when
    // PBR_TEX_EMISSIVE is set.
    if (LTex && Def(*this, "PBR_TEX_EMISSIVE"))
        Lines(AOut, {"  LOCALS.Emissive = LOCALS.Emissive * tex2D(_EmissiveTexture, LOCALS.TexCoord0).rgb * "
                     "PBR_EmissiveFac;"});
    else
        Lines(AOut, {"  LOCALS.Emissive *= PBR_EmissiveFac;"});
    // Shininess above 1 is read as a percentage, so 50 becomes 0.5. LOCALS.Shading starts at (1,
    // 1) so that the lights loop can multiply into it.
    Lines(AOut, {"  vec3 N = normalize(LOCALS.Normal);", "  vec3 V = normalize(LOCALS.FragViewDir);",
                 "  float l_NdotV = max(0.0, dot(N, V));", "  float l_Shininess = _Material[0]._Shininess;",
                 "  if(l_Shininess > 1.0) l_Shininess = l_Shininess / 100.0;", "  float l_SpecularWeight = 1.0;",
                 "  vec3 F90 = vec3(1.0);", "  float ior = 1.5f;", "  LOCALS.Shading = vec2(1.0, 1.0);",
                 "  float l_LightIntensity = 0.0;"});
    // The SpecularMapTexture path reads F0 from the material's specular colour times the map, sets
    // roughness to 1 minus shininess times the map's alpha, and dims the diffuse by the largest F0
    // channel. Otherwise F0 mixes 0.04 towards the albedo by metallic: albedo 0.5 and metallic
    // 0.45 give 0.04 + 0.46 * 0.45, about 0.247.
    if (Def(*this, "SpecularMapTexture"))
        Lines(AOut, {"  vec3 F0 = _Material[0]._Specular.rgb;", "  l_Roughness = l_Shininess;",
                     "  vec4 l_SGSample = tex2D(_SpecularMapTexture, LOCALS.TexCoord0);",
                     "  l_SGSample = sRGBToLinear(l_SGSample);", "  l_Roughness *= l_SGSample.a;",
                     "  F0 *= l_SGSample.rgb;", "  float l_F0Max = max(max(F0.r, F0.g), F0.b);",
                     "  l_Roughness = (1.0 - l_Roughness);", "  vec3 l_CDiff = l_Albedo.rgb * (1.0 - l_F0Max);"});
    else
        Lines(AOut, {"  vec3 l_CDiff = mix(l_Albedo, vec3(0.0), l_Metallic);",
                     "  l_Roughness = applyIorToRoughness(l_Roughness, ior);", "  vec3 F0 = Fdielectric;",
                     "  F0 = mix(F0, l_Albedo, l_Metallic);"});
    // Diffuse, Specular and Ambient are reset to zero for the light sums, replacing the vec3(1)
    // start they get under DEFERRED.
    Lines(AOut, {"  float l_AlphaRoughness = l_Roughness * l_Roughness;", "  LOCALS.Diffuse = vec3(0.0);",
                 "  LOCALS.Specular = vec3(0.0);", "  LOCALS.Ambient = vec3(0.0);"});
}

void TQuillonGLSLGetLightShadingNode::DoToString(std::string& AOut) const {
    const bool LLighting = Def(*this, "LIGHTING");
    // LightVec receives GetLightDir's half vector. Falloff applies only to spot lights (type 2),
    // and directional lights get attenuation 1. SceneAttenuation adds up the attenuations of all
    // lights for the colour merge.
    if (LLighting)
        Lines(AOut, {"    LOCALS.LightType = _Lights[i]._LightType;",
                     "    LOCALS.LightDist = GetLightDir(_Lights[i], vars.v_TransfVertPos, LOCALS.LightDir, "
                     "LOCALS.LightVec);",
                     "    float l_Falloff = 1.0;",
                     "    if(LOCALS.LightType == 2) l_Falloff = computeSpotFalloff(LOCALS.LightDir, LOCALS.LightVec);",
                     "    if(LOCALS.LightType == 0) LOCALS.Attenuation = 1.0;",
                     "    else LOCALS.Attenuation = getAttenuation(_Lights[i], LOCALS.LightDist, LOCALS.LightVec);",
                     "    LOCALS.SceneAttenuation += LOCALS.Attenuation;", ""});
    if (Def(*this, "PBR")) {
        // Each light adds its diffuse radiance times N·L through the Lambert and GGX BRDFs into
        // LOCALS.Diffuse and LOCALS.Specular. LOCALS.Shading multiplies by attenuation times
        // falloff light after light, so two lights with 0.5 each leave 0.25.
        Lines(AOut,
              {"    vec3 L = LOCALS.LightDir.xyz;", "    vec3 H = normalize(V + L);",
               "    l_LightIntensity += _Lights[i]._Intensity;", "    float l_NdotL = clamp(dot(N, L), 0.0, 1.0);",
               "    float l_NdotH = clamp(dot(N, H), 0.0, 1.0);", "    float l_VdotH = clamp(dot(V, H), 0.0, 1.0);",
               "    vec3 l_LightRad = (_Lights[i]._Diffuse.rgb * LOCALS.Attenuation);",
               "    l_LightRad = l_LightRad * l_NdotL;",
               "    LOCALS.Diffuse += l_LightRad * BRDF_lambertian(F0, F90, l_CDiff, l_SpecularWeight, l_VdotH);",
               "    LOCALS.Specular += l_LightRad * BRDF_specularGGX(F0, F90, l_AlphaRoughness, "
               "l_SpecularWeight, l_VdotH, l_NdotL, l_NdotV, l_NdotH);",
               "    LOCALS.Shading *= (vec2(LOCALS.Attenuation) * vec2(l_Falloff));"});
        return;
    }
    // Shading.x is the Lambert term and Shading.y the specular term. The specular term stays 0 for
    // shininess of 0.001 or less, or when neither PHONG nor BLINNPHONG is defined.
    Lines(AOut, {"    LOCALS.Shading.x = lightComputeDiffuse(LOCALS.Normal, LOCALS.LightDir.xyz);",
                 "    LOCALS.Shading.y = 0.0;"});
    const char* LSpecular = nullptr;
    if (Def(*this, "PHONG"))
        LSpecular =
            "      LOCALS.Shading.y = lightComputeSpecularPhong(LOCALS.Normal, LOCALS.FragViewDir, "
            "LOCALS.LightDir.xyz, _Material[0]._Shininess);";
    else if (Def(*this, "BLINNPHONG"))
        LSpecular =
            "      LOCALS.Shading.y = lightComputeSpecular(LOCALS.Normal, LOCALS.FragViewDir, "
            "LOCALS.LightDir.xyz, _Material[0]._Shininess);";
    if (LSpecular)
        Lines(AOut, {"    if(_Material[0]._Shininess <= 0.001){", "      LOCALS.Shading.y = 0.0;", "    }", "    else{",
                     LSpecular, "    }"});
    Lines(AOut, {"    LOCALS.Shading = LOCALS.Shading * vec2(LOCALS.Attenuation) * vec2(l_Falloff);"});
}

void TQuillonGLSLLightingSumNode::DoToString(std::string& AOut) const {
    // The PBR path sums inside TQuillonGLSLGetLightShadingNode instead. Here Shading is scaled by
    // _ShadingIntensity, ambient adds each light's ambient colour, and diffuse is weighted by the
    // light's intensity and Shading.x.
    if (!Def(*this, "LIGHTING") || Def(*this, "PBR")) return;
    Lines(AOut, {"    LOCALS.Shading *= _ShadingIntensity;", "    LOCALS.Ambient += _Lights[i]._Ambient.rgb;",
                 "    LOCALS.Diffuse += (_Lights[i]._Diffuse.rgb * _Lights[i]._Intensity * LOCALS.Shading.x);"});
    if (Def(*this, "USE_SPECULAR"))
        Lines(AOut, {"    LOCALS.Specular += _Lights[i]._Specular.rgb * LOCALS.Shading.y;"});
    AOut += "\r\n";
}

void TQuillonGLSLAddShadowNode::DoToString(std::string& AOut) const {
    // Every light in the loop samples shadow map 0 with matrix 0. The per-light results add up in
    // ShadowSum, which the colour merge clamps to [0, 1], so two lit results of 1.0 still give 1.
    if (!Def(*this, "LIGHTING") || !Def(*this, "SHADOW")) return;
    if (Def(*this, "SHADOWMAPPING"))
        Lines(AOut, {"    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], "
                     "vars.v_ModelMatrix, LOCALS.LightDir);"});
    else if (Def(*this, "VARIANCESHADOWMAPPING"))
        Lines(AOut, {"    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], "
                     "vars.v_ModelMatrix);"});
}

void TQuillonGLSLGetBaseColorNode::DoToString(std::string& AOut) const {
    // LAlpha is assigned after LOCALS.BaseColor in the written text, so LOCALS.BaseColor.a refers
    // to the colour just chosen. In the lit branch, texture and vertex colour are multiplied when
    // both are present; with neither, the material's diffuse colour is used. The atlas branch can
    // discard.
    const bool LLighting = Def(*this, "LIGHTING");
    const bool LTexture = Def(*this, "USE_TEXTURE") && Def(*this, "USE_TEXTURE0");
    const bool LVertexColor = Def(*this, "USE_VERTEXCOLOR");
    const char* const T = "tex2D(_Texture0, LOCALS.TexCoord0)";
    std::string LColor, LAlpha;
    if (Def(*this, "BUMP")) {
        if (Def(*this, "PBR") && LLighting) return;  // the PBR preparation has set both
        if (!Def(*this, "PBR")) {
            LColor = LTexture ? "BumpSum(_Texture0, LOCALS.TexCoord0, LOCALS.Normal)" : "_Material[0]._Diffuse";
            LAlpha = "LOCALS.BaseColor.a";
        }
    } else if (Def(*this, "USE_TEXTURE_ATLAS") && LTexture && Def(*this, "USE_POINTSPRITE")) {
        Lines(AOut, {"  vec4 l_AtlasColor;",
                     "  if(!GetTextureAtlasColor(_Texture0, LOCALS.TexCoord0, vars.v_ParticleSettings, gl_PointCoord, "
                     "vars.v_ParticleTimeInfo.xy, l_AtlasColor)) discard;",
                     "  LOCALS.BaseColor = l_AtlasColor;", "  LOCALS.Alpha = LOCALS.BaseColor.a;"});
        return;
    } else if (LLighting) {
        if (LTexture && LVertexColor) {
            LColor = std::string(T) + " * vars.v_Color0";
            LAlpha = "LOCALS.BaseColor.a * vars.v_Color0.a";
        } else if (LTexture) {
            LColor = T;
            LAlpha = "LOCALS.BaseColor.a";
        } else if (LVertexColor) {
            LColor = "vars.v_Color0";
            LAlpha = "vars.v_Color0.a";
        } else {
            LColor = "_Material[0]._Diffuse";
            LAlpha = "_Material[0]._Diffuse.a";
        }
    }
    // Reached when lighting is off, and also for BUMP under PBR without LIGHTING; here alpha is
    // taken from the chosen colour.
    if (LColor.empty()) {  // unlit
        if (LTexture && LVertexColor)
            LColor = std::string(T) + " * vars.v_Color0";
        else if (LTexture)
            LColor = T;
        else if (LVertexColor)
            LColor = "vars.v_Color0";
        else
            LColor = "_Material[0]._Diffuse";
        LAlpha = "LOCALS.BaseColor.a";
    }
    AOut += "  LOCALS.BaseColor = " + LColor + ";\r\n  LOCALS.Alpha = " + LAlpha + ";\r\n";
}

void TQuillonGLSLAlphaCutoffNode::DoToString(std::string& AOut) const {
    // The test is active only while _AlphaCutoff.x exceeds 0.01, and y is the threshold: x 1, y
    // 0.5 and alpha 0.3 discard.
    if (!Def(*this, "USE_ALPHACUTOFF")) return;
    Lines(AOut, {"  if( (_Material[0]._AlphaCutoff.x > 0.01) && (LOCALS.BaseColor.a < _Material[0]._AlphaCutoff.y)){",
                 "    discard;", "  }"});
}

void TQuillonGLSLSpecularMapNode::DoToString(std::string& AOut) const {
    // Adds to the LOCALS.SpecularColor set earlier by TQuillonGLSLSpecularColorNode. This node
    // tests SPECULARMAP, whereas the PBR statements test SpecularMapTexture.
    if (Def(*this, "LIGHTING") && Def(*this, "SPECULARMAP"))
        AOut += "  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, LOCALS.TexCoord0).rgb;\r\n";
}

void TQuillonGLSLAddEnvironmentNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "ENVIRONMENT")) return;
    // Refraction uses the ratio 1 / 1.52 for the cube lookup's direction.
    Lines(AOut, {"  vec3 l_InvFragViewDir = -LOCALS.FragViewDir;", "  vec3 l_EnvNormal = normalize(vars.v_TBN[2]);",
                 "  float l_RefrRatio = 1.0 / 1.52;"});
    // The PBR branch uses l_Roughness, l_AO, l_NdotV, F0 and l_SpecularWeight declared by
    // TQuillonGLSLPBRPrepareNode, which is written under the same PBR and LIGHTING pair. The mip
    // level is roughness times 8, so 0.5 reads level 4. Refraction feeds Diffuse, and reflection
    // feeds Specular through getIBLRadianceGGX.
    if (Def(*this, "PBR") && Def(*this, "LIGHTING")) {
        Lines(AOut,
              {"  if(_PassData[0]._RefractionPower > 0.0){",
               "    vec3 l_EnvRefr = textureLod(_EnvironmentTexture, vars.v_TransfVertPos.xyz + "
               "refract(l_InvFragViewDir, l_EnvNormal, l_RefrRatio), l_Roughness * 8.0).rgb;",
               "    LOCALS.Diffuse += l_EnvRefr * _PassData[0]._RefractionPower * l_AO;", "  }",
               "  if(_PassData[0]._ReflectionPower > 0.0){",
               "    vec3 l_EnvRefl = textureLod(_EnvironmentTexture, vars.v_TransfVertPos.xyz - "
               "reflect(l_InvFragViewDir, l_EnvNormal), l_Roughness * 8.0).rgb;",
               "    LOCALS.Specular += getIBLRadianceGGX(l_EnvRefl, l_NdotV, l_Roughness, F0, l_SpecularWeight) * "
               "_PassData[0]._ReflectionPower;",
               "  }"});
        return;
    }
    // Without PBR lighting, the cube samples are mixed into the base colour by the pass's
    // refraction and reflection powers.
    Lines(AOut,
          {"  if(_PassData[0]._RefractionPower > 0.0){",
           "    vec4 l_EnvTex = texCube(_EnvironmentTexture, vars.v_TransfVertPos.xyz + refract(l_InvFragViewDir, "
           "l_EnvNormal, l_RefrRatio));",
           "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvTex, _PassData[0]._RefractionPower);", "  }",
           "  if(_PassData[0]._ReflectionPower > 0.0){",
           "    vec4 l_EnvTex = texCube(_EnvironmentTexture, vars.v_TransfVertPos.xyz + reflect(l_InvFragViewDir, "
           "l_EnvNormal));",
           "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvTex, _PassData[0]._ReflectionPower);", "  }"});
}

void TQuillonGLSLAddReflectionNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "REFLECTION")) return;
    // Projective lookup with the coordinates that the vertex program computed under the same
    // REFLECTION define, mixed in by the reflection power.
    Lines(AOut, {"  if(_PassData[0]._ReflectionPower > 0.0){",
                 "    vec4 l_ReflTex = tex2DProj(_ReflectionTexture, vars.v_ReflProjTextureCoords);",
                 "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_ReflTex, _PassData[0]._ReflectionPower);", "  }"});
}

void TQuillonGLSLAddRefractionNode::DoToString(std::string& AOut) const {
    if (!Def(*this, "REFRACTION")) return;
    // Samples at the unshifted vars.v_TexCoord0, not the tiled LOCALS coordinates, and mixes by
    // the refraction power.
    Lines(AOut, {"  if(_PassData[0]._RefractionPower > 0.0){",
                 "    vec4 l_RefrTex = tex2D(_RefractionTexture, vars.v_TexCoord0);",
                 "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_RefrTex, _PassData[0]._RefractionPower);", "  }"});
}

void TQuillonGLSLMergedColorOutputNode::DoToString(std::string& AOut) const {
    // Unlit, the material's emissive, ambient, diffuse and specular colours are summed and
    // multiplied by the base colour.
    if (!Def(*this, "LIGHTING")) {
        Lines(AOut,
              {"  LOCALS.SumColor = (", "    (_Material[0]._Emissive.rgb * _Material[0]._Emissive.a) + ",
               "    (_Material[0]._Ambient.rgb) + ", "    (_Material[0]._Diffuse.rgb) + ",
               "    (_Material[0]._Specular.rgb));", "  LOCALS.SumColor = (LOCALS.SumColor * LOCALS.BaseColor.rgb);"});
        return;
    }
    if (Def(*this, "PBR")) {
        Lines(AOut, {"  LOCALS.Diffuse = LOCALS.Diffuse * (_Material[0]._Diffuse.rgb * l_AO);"});
        if (Def(*this, "SpecularMapTexture"))
            Lines(AOut, {"  LOCALS.Specular = LOCALS.Specular * l_AO;"});
        else
            Lines(AOut, {"  LOCALS.Specular = LOCALS.Specular * (_Material[0]._Specular.rgb * l_Shininess * l_AO);"});
        Lines(AOut, {"  LOCALS.Ambient = LOCALS.Diffuse * (_Material[0]._Ambient.rgb * l_AO);"});
        if (!Def(*this, "ENVIRONMENT"))
            Lines(AOut, {"  vec3 l_Radiance = getIBLRadianceGGX(F0, l_NdotV, l_Roughness, F0, l_SpecularWeight);",
                         "  LOCALS.Specular += l_Radiance;"});
        // l_LightIntensity becomes the mean intensity: lights of 1 and 3 give 2, and no lights
        // give 1. The scene attenuation is clamped to [0, 1] before scaling, and emissive is added
        // after tone mapping.
        Lines(AOut, {"  if(_LightsCount > 0) l_LightIntensity = l_LightIntensity / float(_LightsCount);",
                     "  else l_LightIntensity = 1.0;", "  LOCALS.Diffuse += LOCALS.Specular;",
                     "  LOCALS.Diffuse += (LOCALS.Ambient * LOCALS.Shading.y);",
                     "  LOCALS.SumColor = (LOCALS.Diffuse * _ShadingIntensity * LOCALS.Shading.x);"});
        if (AnyToneMapping(*this))
            Lines(AOut, {"  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);"});
        else
            Lines(AOut, {"  LOCALS.SumColor = linearTosRGB(LOCALS.SumColor);"});
        Lines(AOut, {"  LOCALS.SumColor *= l_LightIntensity;",
                     "  LOCALS.SumColor *= clamp(LOCALS.SceneAttenuation, 0.0, 1.0);",
                     "  LOCALS.SumColor += LOCALS.Emissive;"});
    } else {
        // Non-PBR lighting weights ambient and diffuse by the material's colours, multiplies by
        // the base colour and the clamped scene attenuation, then adds emissive.
        Lines(AOut, {"  LOCALS.Specular *= LOCALS.SpecularColor;", "  LOCALS.SumColor = (",
                     "    (_Material[0]._Ambient.rgb * LOCALS.Ambient) + ",
                     "    (_Material[0]._Diffuse.rgb * LOCALS.Diffuse) + ", "    LOCALS.Specular);",
                     "  LOCALS.SumColor = clamp(LOCALS.SceneAttenuation, 0.0, 1.0) * (LOCALS.SumColor * "
                     "LOCALS.BaseColor.rgb);",
                     "  LOCALS.SumColor += LOCALS.Emissive;"});
    }
    // ShadowSum is clamped before it darkens the sum, so several lit lights cannot brighten the
    // colour.
    if (Def(*this, "SHADOW"))
        Lines(AOut,
              {"  LOCALS.ShadowSum = clamp(LOCALS.ShadowSum, 0.0, 1.0);", "  LOCALS.SumColor *= LOCALS.ShadowSum;"});
}

void TQuillonGLSLTonemappingNode::DoToString(std::string& AOut) const {
    // PBR programs tone map in the colour merge, so this statement is limited to non-PBR programs
    // and toneMap never runs twice.
    if (!Def(*this, "PBR") && AnyToneMapping(*this))
        AOut += "  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\r\n";
}

void TQuillonGLSLBrightnessColorNode::DoToString(std::string& AOut) const {
    // Brightness scales after tone mapping, so the curve does not compress it.
    AOut += "  LOCALS.SumColor *= _Brightness;\r\n";
}

void TQuillonGLSLFragColorOutputNode::DoToString(std::string& AOut) const {
    // Alpha is scaled by _Features.x before output. gl_FragColor is written under DEPRECATED, the
    // case in which the o_ outputs are not declared.
    AOut += "  LOCALS.Alpha *= _Material[0]._Features.x;\r\n";
    AOut += Def(*this, "DEPRECATED") ? "  gl_FragColor = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n"
                                     : "  o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n";
}

void TQuillonGLSLColorClipNode::DoToString(std::string& AOut) const {
    // Must follow the output write because it reads the stored colour. Fragments whose r, g and b
    // each lie within _Clipping.a of _Clipping.rgb are discarded: clipping (1, 0, 1, 0.1) discards
    // (0.95, 0.05, 1.0).
    if (!Def(*this, "USE_COLORCLIP")) return;
    const std::string O = Def(*this, "DEPRECATED") ? "gl_FragColor" : "o_Albedo";
    AOut += "  if( (abs(" + O + ".r - _Material[0]._Clipping.r) < _Material[0]._Clipping.a) &&\r\n";
    AOut += "    (abs(" + O + ".g - _Material[0]._Clipping.g) < _Material[0]._Clipping.a) &&\r\n";
    AOut += "    (abs(" + O + ".b - _Material[0]._Clipping.b) < _Material[0]._Clipping.a) ) discard;\r\n";
}

void TQuillonGLSLFogApplyNode::DoToString(std::string& AOut) const {
    // The target follows VARYING_STRUCTS here, not DEPRECATED as in the other output statements.
    // With any fog bit the sky statement is written instead; it relies on the FogData block that
    // TQuillonGLSLFogFuncNode declared from the same bits.
    const char* O = Def(*this, "VARYING_STRUCTS") ? "o_Albedo" : "gl_FragColor";
    if (const uint8_t fog = FogDefines(*this); fog != 0) {
        QuillonFogSkyStatement(AOut, fog, O);
        return;
    }
    // computeFog is the share of surface colour left: 1 keeps the colour, 0 gives _FogColor.
    AOut += "  ";
    AOut += O;
    AOut += " = mix(";
    AOut += O;
    AOut +=
        ", _FogColor, 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, LOCALS.TransfVertPos.xyz, "
        "_EyePos.xyz));\r\n";
}

void TQuillonGLSLWeightedBlendedOITNode::DoToString(std::string& AOut) const {
    // Under DEPRECATED the o_ outputs do not exist, so nothing is written. Option bit 0x02 marks
    // translucent drawing: fragments with alpha of at least 0.003 write position and normal, the
    // rest are discarded. The ambient, emissive, specular and component outputs written under
    // DEFERRED are the ones declared only with DEFERRED.
    if (Def(*this, "DEPRECATED")) return;
    Lines(AOut, {"  const int c_IsTranslucent = 0x02;", "  if((_Options & c_IsTranslucent) == c_IsTranslucent){",
                 "    if(LOCALS.Alpha >= 0.003){"});
    if (Def(*this, "DEFERRED")) {
        Lines(AOut, {"      o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);",
                     "      o_Normals = LOCALS.Normal.xyz;", "    }", "    else{", "      discard;", "    }", "  }",
                     "  o_Ambient  = _Material[0]._Ambient.rgb;", "  o_Emissive = LOCALS.Emissive;",
                     Def(*this, "LIGHTING") ? "  o_Specular = LOCALS.Specular.rgb;" : "  o_Specular = vec3(0.0);",
                     "  o_Components = vec4(vars.v_TexCoord0, 0.0, 1.0);"});
    } else {
        Lines(AOut, {"      o_Position = vec4(LOCALS.TransfVertPos.xyz, LOCALS.FragDepth);",
                     "      o_Normals  = LOCALS.Normal.xyz;", "      o_Emissive = LOCALS.Emissive;", "    }",
                     "    else{", "      discard;", "    }", "  }"});
    }
    // Weighted blending: the distance weight is clamp(0.03 / (1e-5 + d^4), 0.01, 3000), where d is
    // clip z over eye z. Example: colour (0.8, 0.4, 0.2), alpha 0.5 and d 1 give max(min(1, 0.4),
    // 0.5) * 0.03 = 0.015, so o_Albedo is (0.4, 0.2, 0.1, 0.5) * 0.015. Opaque fragments write
    // alpha 1 instead.
    Lines(AOut, {"  if((_Options & c_IsTranslucent) == c_IsTranslucent){", "    vec4 l_WBOITColor = o_Albedo;",
                 "    float l_FragVertDist = abs(vars.v_WorldViewProjVertPos.z / _EyePos.z);",
                 "    float l_FragDist = clamp(0.03 / (1e-5 + pow(l_FragVertDist, 4.0)), 1e-2, 3e3);",
                 "    float l_Weight = max(min(1.0, max(max(l_WBOITColor.r, l_WBOITColor.g), l_WBOITColor.b) * "
                 "LOCALS.Alpha), LOCALS.Alpha) * l_FragDist;",
                 "    o_Albedo = vec4(l_WBOITColor.rgb * LOCALS.Alpha, LOCALS.Alpha) * l_Weight;",
                 "    o_Alpha = LOCALS.Alpha;", "    o_Emissive = LOCALS.Emissive;", "  }", "  else{",
                 "    o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);",
                 "    o_Normals  = LOCALS.Normal.xyz;", "    o_Emissive = LOCALS.Emissive;", "    o_Alpha = 1.0;",
                 "  }", ""});
}
