// A named part of a model that refers to content elsewhere: a plain transform control made from a segment
// definition. A model may later resolve it, handing what it carries over to the control that takes its place.
#pragma once

#include <string>

#include "engine/scene/transform.h"

class TSegmentDef;

class TQuillonSegment : public TQuillonTransform {
public:
    explicit TQuillonSegment(TComponent* AOwner);
    ~TQuillonSegment() override;

    const char* ClassName() const override { return "TQuillonSegment"; }
    const char* UnitName() const override { return "Quillon.Segment"; }

    TSegmentDef* GetSegmentDef() const;
    // The name of the content the segment stands for.
    const std::string& GetReference() const { return FReference; }

    // Name "<id>_Seg", transform, settings and reference from the definition; the definition stays its model's.
    void LoadFromDefinition(TCustomDef* ADef) override;
    // A segment makes no child controls of its own.
    void LoadChildrenFromDefinition(TCustomDef*) override {}
    // Moves every child and every owned component to AControl (owner and parent), keeping their order.
    void HandOverTo(TQuillonControl* AControl);

private:
    std::string FReference;
};
