// A control whose local transformation can be set as a whole matrix, as a quaternion or as Euler angles, and that
// loads and stores its transform and common settings from and to a transform definition.
#pragma once

#include <string>

#include "engine/scene/control.h"
#include "lib/formats/mesh_def.h"

class TQuillonTransform : public TQuillonControl {
public:
    explicit TQuillonTransform(TComponent* AOwner);
    ~TQuillonTransform() override;

    const char* ClassName() const override { return "TQuillonTransform"; }
    const char* UnitName() const override { return "Quillon.Transform"; }

    const TMatrix3D& GetTransformMatrix() const { return FLocalMatrix; }
    void SetTransformMatrix(const TMatrix3D& AMatrix) { SetLocalTransformMatrix(AMatrix); }
    // Reading gives the Euler conversion of the angles, not necessarily the quaternion last written.
    TVector3D GetRotation() const;
    void SetRotation(const TVector3D& AQuaternion);
    TPoint3D GetAngles() const { return FRotationAngle.GetPoint(); }
    void SetAngles(const TPoint3D& AAngles) { SetRotationAngle(AAngles); }

    int GetCursor() const { return FCursor; }
    void SetCursor(int AValue) { FCursor = AValue; }
    int GetDragMode() const { return FDragMode; }
    void SetDragMode(int AValue) { FDragMode = AValue; }

    // Raises "unexpected definition - no transformdef submitted" for anything but a transform definition.
    void LoadFromDefinition(TCustomDef* ADef) override;
    // Ignores definitions of another class.
    void StoreToDefinition(TCustomDef* ADef) override;
    virtual void LoadChildrenFromDefinition(TCustomDef* ADef);
    virtual void ApplyDefinitionProperties(TTransformDef* ADef);
    // The local matrix becomes exactly AMatrix; position, scale, quaternion and angles are derived to describe it.
    virtual void SetLocalTransformMatrix(const TMatrix3D& AMatrix);

protected:
    // Cursor and DragMode (ordinals).
    void DefineProperties(TFiler& AFiler) override;
    // Sets the local matrix and its derived parts without marking anything or repainting.
    void AssignLocalTransformMatrix(const TMatrix3D& AMatrix);

    int FCursor = 0;
    int FDragMode = 0;
};

// Point values in a definition's property dictionary: "x;y;z" with full float precision. Reading raises
// "invalid point value "%s"" for text that is not three numbers.
std::string PointToPropertyText(const TPoint3D& APoint);
TPoint3D PropertyTextToPoint(const std::string& AText);
