/*
 * Makes a transform control from a TSegmentDef and can later move what it carries to the control
 * that replaces it.
 */
#include "engine/scene/segment.h"

#include <vector>

#include "lib/formats/model_def.h"

TQuillonSegment::TQuillonSegment(TComponent* AOwner) : TQuillonTransform(AOwner) {}

TQuillonSegment::~TQuillonSegment() = default;

TSegmentDef* TQuillonSegment::GetSegmentDef() const {
    return dynamic_cast<TSegmentDef*>(FDef);
}

void TQuillonSegment::LoadFromDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TSegmentDef*>(ADef);
    // Any definition that is not a segment definition is rejected.
    if (def == nullptr) throw Exception("Invalid class typecast");
    TQuillonTransform::LoadFromDefinition(def);
    // A qualified name that is already set is kept.
    if (FQualifiedName.empty()) FQualifiedName = def->GetId();
    // The model finds the segment of an id by this name.
    SetName(def->GetQualifiedComponentName() + "_Seg");
    FReference = def->FReference;
}

void TQuillonSegment::HandOverTo(TQuillonControl* AControl) {
    if (AControl == nullptr || AControl == this) return;
    // The loops walk over copies of the lists, because SetParent and InsertComponent change the
    // originals during the loop.
    for (TFmxObject* child : std::vector<TFmxObject*>(GetChildren())) child->SetParent(AControl);
    for (TComponent* component : std::vector<TComponent*>(GetComponents())) AControl->InsertComponent(component);
}
