/*
 * Keeps a control's local transform consistent across three forms (the whole matrix, a quaternion
 * and Euler angles) and carries it, with the control's common settings, to and from a transform
 * definition. Setting one form derives the others: a matrix is split into position, scale and
 * rotation, and a quaternion is turned into angles. Loading applies the definition's matrix first
 * and its property dictionary after it. Storing writes both back, with points as "x;y;z" text that
 * loading parses again.
 */
#include "engine/scene/transform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/filer.h"
#include "lib/utils/matrices.h"
#include "lib/utils/quaternions.h"

namespace {

// An absent key returns false and leaves AValue alone, so callers apply only what the dictionary
// holds. An integer also counts, 0 as false and anything else as true; any other type raises.
bool ReadBool(const TProperties& AProps, const char* AKey, bool& AValue) {
    const auto it = AProps.find(AKey);
    if (it == AProps.end()) return false;
    if (const bool* b = std::get_if<bool>(&it->second)) {
        AValue = *b;
        return true;
    }
    if (const int64_t* i = std::get_if<int64_t>(&it->second)) {
        AValue = *i != 0;
        return true;
    }
    throw Exception(std::string("invalid boolean value for \"") + AKey + "\"");
}

// Integers are widened because StoreToDefinition writes some numbers as int64: a stored Cursor of
// 3 reads back as 3.0.
bool ReadNumber(const TProperties& AProps, const char* AKey, double& AValue) {
    const auto it = AProps.find(AKey);
    if (it == AProps.end()) return false;
    if (const double* d = std::get_if<double>(&it->second)) {
        AValue = *d;
        return true;
    }
    if (const int64_t* i = std::get_if<int64_t>(&it->second)) {
        AValue = static_cast<double>(*i);
        return true;
    }
    throw Exception(std::string("invalid number value for \"") + AKey + "\"");
}

bool ReadPoint(const TProperties& AProps, const char* AKey, TPoint3D& AValue) {
    const auto it = AProps.find(AKey);
    if (it == AProps.end()) return false;
    const std::string* text = std::get_if<std::string>(&it->second);
    if (text == nullptr) throw Exception(std::string("invalid point value for \"") + AKey + "\"");
    AValue = PropertyTextToPoint(*text);
    return true;
}

}  // namespace

// "%.9g" keeps nine significant digits, enough for a float to read back unchanged: 0.1f is written
// as "0.100000001".
std::string PointToPropertyText(const TPoint3D& APoint) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.9g;%.9g;%.9g", APoint.X, APoint.Y, APoint.Z);
    return text;
}

// strtof reads each axis; ';' must follow the first two numbers and the end of the text must
// follow the third. "1;2.5;-3" gives (1, 2.5, -3). "1;2" fails on the third axis, "1;2;3;4" fails
// because ';' follows the third number, and an empty text fails at once.
TPoint3D PropertyTextToPoint(const std::string& AText) {
    TPoint3D result;
    const char* p = AText.c_str();
    for (int axis = 0; axis < 3; ++axis) {
        char* end = nullptr;
        const float value = std::strtof(p, &end);
        const char expected = axis < 2 ? ';' : '\0';
        if (end == p || *end != expected) throw Exception("invalid point value \"" + AText + "\"");
        result[axis] = value;
        p = end + (axis < 2 ? 1 : 0);
    }
    return result;
}

TQuillonTransform::TQuillonTransform(TComponent* AOwner) : TQuillonControl(AOwner) {
    SetHitTest(false);
}

TQuillonTransform::~TQuillonTransform() = default;

void TQuillonTransform::DefineProperties(TFiler& AFiler) {
    TQuillonControl::DefineProperties(AFiler);
    AFiler.DefineInteger(
        "Cursor", FCursor, [this](int32_t AValue) { SetCursor(AValue); }, 0);
    AFiler.DefineInteger(
        "DragMode", FDragMode, [this](int32_t AValue) { SetDragMode(AValue); }, 0);
}

TVector3D TQuillonTransform::GetRotation() const {
    return EulerToQuaternion(FRotationAngle.GetPoint(), 0).ToVector3D();
}

// The quaternion is kept exactly as given, and the angles derived from it are set without
// notification. RebuildLocalMatrix then forms the matrix from that state.
void TQuillonTransform::SetRotation(const TVector3D& AQuaternion) {
    const TQuaternion3D q = TQuaternion3D::Create(AQuaternion);
    FRotationAngle.SetPointNoChange(QuaternionToEuler(q, 0));
    FQuaternion = q;
    FSavedRotationAngle = {0, 0, 0};
    RebuildLocalMatrix();
}

// The angles are derived from the extracted quaternion, so they describe the matrix's rotation in
// the converter's convention rather than any angles the matrix was built from.
void TQuillonTransform::AssignLocalTransformMatrix(const TMatrix3D& AMatrix) {
    FLocalMatrix = AMatrix;
    FPosition.SetPointNoChange(MatrixTranslation(AMatrix));
    FScale.SetPointNoChange(MatrixScale(AMatrix));
    FQuaternion = MatrixRotation(AMatrix);
    FRotationAngle.SetPointNoChange(QuaternionToEuler(FQuaternion, 0));
    FSavedRotationAngle = {0, 0, 0};
}

void TQuillonTransform::SetLocalTransformMatrix(const TMatrix3D& AMatrix) {
    AssignLocalTransformMatrix(AMatrix);
    RecalcAbsolute();
    Repaint();
}

// The matrix goes in before the properties, so Position, Scale and RotationAngle entries in the
// dictionary override the matching parts of the matrix.
void TQuillonTransform::LoadFromDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TTransformDef*>(ADef);
    if (def == nullptr) throw Exception("unexpected definition - no transformdef submitted");
    FDef = def;
    SetLocalTransformMatrix(def->GetTransform());
    ApplyDefinitionProperties(def);
}

void TQuillonTransform::LoadChildrenFromDefinition(TCustomDef*) {
    throw EAbstractError();
}

// A null definition is ignored, and each absent key leaves its setting as it was. Projection
// follows StoreToDefinition's encoding: 1 means Screen and any other number means Camera. Cursor
// and DragMode are truncated, so 2.9 becomes 2.
void TQuillonTransform::ApplyDefinitionProperties(TTransformDef* ADef) {
    if (ADef == nullptr) return;
    const TProperties& props = ADef->GetProperties();
    bool b = false;
    double d = 0;
    TPoint3D p;
    if (ReadBool(props, "FrustumCullingCheck", b)) SetFrustumCullingCheck(b);
    if (ReadBool(props, "HitTest", b)) SetHitTest(b);
    if (ReadBool(props, "Locked", b)) SetLocked(b);
    if (ReadBool(props, "Opaque", b)) SetOpaque(b);
    if (ReadNumber(props, "Opacity", d)) SetOpacity(static_cast<float>(d));
    if (ReadBool(props, "VisibleContextMenu", b)) FVisibleContextMenu = b;
    if (ReadBool(props, "TwoSide", b)) FTwoSide = b;
    if (ReadBool(props, "Visible", b)) SetVisible(b);
    if (ReadBool(props, "ZWrite", b)) SetZWrite(b);
    if (ReadNumber(props, "Projection", d)) SetProjection(d == 1 ? TProjection::Screen : TProjection::Camera);
    if (ReadNumber(props, "Cursor", d)) FCursor = static_cast<int>(d);
    if (ReadNumber(props, "DragMode", d)) FDragMode = static_cast<int>(d);
    if (ReadPoint(props, "Position", p)) SetPosition(p);
    if (ReadPoint(props, "Scale", p)) SetScale(p);
    if (ReadPoint(props, "RotationAngle", p)) {
        // The quaternion derived from the definition's matrix already holds this rotation: start from none, or
        // the angles would be folded in a second time.
        FRotationAngle.SetPointNoChange({0, 0, 0});
        FQuaternion = TQuaternion3D::Identity;
        FSavedRotationAngle = {0, 0, 0};
        SetRotationAngle(p);
        MatrixChanged();
    }
    if (ReadNumber(props, "Width", d)) SetWidth(static_cast<float>(d));
    if (ReadNumber(props, "Height", d)) SetHeight(static_cast<float>(d));
    if (ReadNumber(props, "Depth", d)) SetDepth(static_cast<float>(d));
}

// Each store overwrites these keys and leaves any other keys in the dictionary in place.
// Projection, Cursor and DragMode go in as int64, which ReadNumber accepts on the way back.
void TQuillonTransform::StoreToDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TTransformDef*>(ADef);
    if (def == nullptr) return;
    def->SetTransform(FLocalMatrix);
    TProperties& props = def->GetProperties();
    props["ExtendedClassName"] = QualifiedClassName();
    props["FrustumCullingCheck"] = FFrustumCullingCheck;
    props["HitTest"] = FHitTest;
    props["Locked"] = FLocked;
    props["Opaque"] = FOpaque;
    props["Opacity"] = static_cast<double>(FOpacity);
    props["VisibleContextMenu"] = FVisibleContextMenu;
    props["TwoSide"] = FTwoSide;
    props["Visible"] = FVisible;
    props["ZWrite"] = FZWrite;
    props["Projection"] = static_cast<int64_t>(FProjection == TProjection::Screen ? 1 : 0);
    props["Cursor"] = static_cast<int64_t>(FCursor);
    props["DragMode"] = static_cast<int64_t>(FDragMode);
    props["Position"] = PointToPropertyText(FPosition.GetPoint());
    props["Scale"] = PointToPropertyText(FScale.GetPoint());
    props["RotationAngle"] = PointToPropertyText(FRotationAngle.GetPoint());
    props["Width"] = static_cast<double>(FWidth);
    props["Height"] = static_cast<double>(FHeight);
    props["Depth"] = static_cast<double>(FDepth);
}
