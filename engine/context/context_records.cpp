// Records uploaded as arrays of shader structures: their field descriptions and the upload field by field.
#include <cstring>

#include "engine/context/context.h"
#include "engine/context/context_messages.h"
#include "engine/context/context_shader.h"
#include "framework/exceptions.h"
#include "framework/log.h"

namespace {

// Copies through memcpy, so AAddress need not be aligned for T and no T is read through a byte
// pointer.
template <typename T>
T ReadField(const uint8_t* AAddress) {
    T value;
    std::memcpy(&value, AAddress, sizeof(T));
    return value;
}

}  // namespace

const TShaderStructType& ShaderLightStructType() {
    using T = TQuillonShaderLight;
    using F = TShaderFieldType;
    // Built once on first call; offsets come from offsetof and so follow the layout of
    // TQuillonShaderLight, while scalars are described as 4 bytes and vectors and colours as 16.
    static const TShaderStructType type{
        "TQuillonShaderLight",
        sizeof(T),
        {
            {"LightType", F::Integer, offsetof(T, LightType), 4, nullptr, 0},
            {"Position", F::Vector3D, offsetof(T, Position), 16, nullptr, 0},
            {"Direction", F::Vector3D, offsetof(T, Direction), 16, nullptr, 0},
            {"Ambient", F::AlphaColorF, offsetof(T, Ambient), 16, nullptr, 0},
            {"Diffuse", F::AlphaColorF, offsetof(T, Diffuse), 16, nullptr, 0},
            {"Specular", F::AlphaColorF, offsetof(T, Specular), 16, nullptr, 0},
            {"Scattering", F::Vector3D, offsetof(T, Scattering), 16, nullptr, 0},
            {"SpotCutoff", F::Float, offsetof(T, SpotCutoff), 4, nullptr, 0},
            {"SpotCosCutoff", F::Float, offsetof(T, SpotCosCutoff), 4, nullptr, 0},
            {"SpotExponent", F::Float, offsetof(T, SpotExponent), 4, nullptr, 0},
            {"ConstantAttenuation", F::Float, offsetof(T, ConstantAttenuation), 4, nullptr, 0},
            {"LinearAttenuation", F::Float, offsetof(T, LinearAttenuation), 4, nullptr, 0},
            {"QuadraticAttenuation", F::Float, offsetof(T, QuadraticAttenuation), 4, nullptr, 0},
            {"Intensity", F::Float, offsetof(T, Intensity), 4, nullptr, 0},
            {"Enabled", F::Integer, offsetof(T, Enabled), 4, nullptr, 0},
        }};
    return type;
}

void TQuillonContext::UploadStructField(const std::string& AName, const TShaderStructField& AField,
                                        const uint8_t* AElement) {
    // The field lives at its offset from the start of the current array element.
    const uint8_t* address = AElement + AField.Offset;
    // Every float-based field is sent as one four-component vector with unused parts zero: a Float
    // 0.5 goes as (0.5, 0, 0, 0), a PointF (1, 2) as (1, 2, 0, 0).
    auto vector = [&](const TVector3D& AValue) { DoSetShaderVariable(AName, std::span<const TVector3D>(&AValue, 1)); };
    auto integer = [&](int32_t AValue) { DoSetShaderVariableInt(AName, std::span<const int32_t>(&AValue, 1)); };
    switch (AField.Type) {
        case TShaderFieldType::Integer:
            integer(ReadField<int32_t>(address));
            break;
        case TShaderFieldType::Boolean:
            // A bool is sent as the integer 1 or 0.
            integer(ReadField<bool>(address) ? 1 : 0);
            break;
        case TShaderFieldType::Enumeration:
            // The declared size picks the width read: 1 and 2 bytes are read unsigned and widened,
            // 4 bytes signed; any other size throws.
            if (AField.Size == 1)
                integer(ReadField<uint8_t>(address));
            else if (AField.Size == 2)
                integer(ReadField<uint16_t>(address));
            else if (AField.Size == 4)
                integer(ReadField<int32_t>(address));
            else
                throw EContext3DException(FormatMessage(context_messages::StructFieldUnsupported, AName.c_str()));
            break;
        case TShaderFieldType::Float:
            vector({ReadField<float>(address), 0, 0, 0});
            break;
        case TShaderFieldType::StaticArray:
            // Recurses with the field's own element type and count; AName already holds the outer
            // element index, so inner names get a second index after it.
            DoSetShaderVariableArrayOfStruct(AName, AField.ElementType, AField.ElementCount, address);
            break;
        case TShaderFieldType::PointF: {
            const auto p = ReadField<TPointF>(address);
            vector({p.X, p.Y, 0, 0});
            break;
        }
        case TShaderFieldType::Point3D: {
            const auto p = ReadField<TPoint3D>(address);
            vector({p.X, p.Y, p.Z, 0});
            break;
        }
        case TShaderFieldType::Vector3D:
            vector(ReadField<TVector3D>(address));
            break;
        case TShaderFieldType::AlphaColorF: {
            const auto c = ReadField<TAlphaColorF>(address);
            vector({c.R, c.G, c.B, c.A});
            break;
        }
        case TShaderFieldType::Matrix3D: {
            TMatrix3D m;
            // The matrix values are copied raw from the record into m.V, in their stored order.
            std::memcpy(m.V, address, sizeof(m.V));
            DoSetShaderVariableMat4(AName, m);
            break;
        }
        default:
            throw EContext3DException(FormatMessage(context_messages::StructFieldUnsupported, AName.c_str()));
    }
}

void TQuillonContext::DoSetShaderVariableArrayOfStruct(const std::string& AName, const TShaderStructType* AType,
                                                       int ACount, const void* AData) {
    // Nothing is sent without a context, without a current program or for a count below 1; a null
    // type or one without fields throws before the null-data check, so those faults surface even
    // with no data.
    if (!IsContextAvailable() || GetCurrentProgram() == nullptr || ACount <= 0) return;
    if (AType == nullptr) throw EContext3DException(context_messages::StructTypeNotFound);
    if (AType->Fields.empty()) throw EContext3DException(context_messages::StructFieldsMissing);
    if (AData == nullptr) return;
    const auto* element = static_cast<const uint8_t*>(AData);
    for (int i = 0; i < ACount; ++i) {
        for (const TShaderStructField& field : AType->Fields) {
            // A field without a name stands for the whole element: under Lights, fields Position
            // and Enabled yield Lights[0].Position, Lights[0].Enabled, Lights[1].Position and so
            // on, while an unnamed field gives just Lights[0].
            const std::string name = field.Name.empty()
                                         ? FormatMessage("%s[%d]", AName.c_str(), i)
                                         : FormatMessage("%s[%d].%s", AName.c_str(), i, field.Name.c_str());
            UploadStructField(name, field, element);
        }
        // Elements are AType->Size bytes apart, so AData must be laid out as a plain array of the
        // described record.
        element += AType->Size;
    }
    // Errors are checked once, after every field of every element, and reported under the array
    // name rather than the failing field; design mode only logs them.
    if (HasAnyErrors()) {
        const std::string message = FormatMessage(context_messages::ShaderVariableNotFound, AName.c_str());
        if (ContextDesignMode) {
            DebugLog(context_messages::ContextRoutePrefix + message);
            return;
        }
        RaiseContextError(this, message);
    }
}
