// The component class the stored-form fuzz target reads: one stored value of every kind, a link and a list.
#pragma once

#include <vector>

#include "framework/filer.h"
#include "framework/fmx_object.h"

// Each public field below is stored under its own name through DefineProperties, and every field
// holds the value that is passed as the last argument of its Define call.
class TFuzzPart : public TFmxObject {
public:
    using TFmxObject::TFmxObject;

    bool Flag = true;
    int32_t Count = 0;
    float Weight = 1;
    std::string Label;
    TPoint3D Point{0, 0, 0};
    TVector3D Vector{0, 0, 0, 1};
    TComponent* Link = nullptr;
    std::vector<int32_t> Items;

protected:
    // The base class's properties are defined first, and then one entry for each field. Each entry
    // gets the current value and a setter lambda that writes the value read back into the field.
    void DefineProperties(TFiler& AFiler) override {
        TFmxObject::DefineProperties(AFiler);
        AFiler.DefineBoolean(
            "Flag", Flag, [this](bool V) { Flag = V; }, true);
        AFiler.DefineInteger(
            "Count", Count, [this](int32_t V) { Count = V; }, 0);
        AFiler.DefineSingle(
            "Weight", Weight, [this](float V) { Weight = V; }, 1.0f);
        AFiler.DefineString(
            "Label", Label, [this](const std::string& V) { Label = V; }, std::string());
        AFiler.DefinePoint(
            "Point", Point, [this](const TPoint3D& V) { Point = V; }, TPoint3D{0, 0, 0});
        AFiler.DefineVector(
            "Vector", Vector, [this](const TVector3D& V) { Vector = V; }, std::nullopt);
        AFiler.DefineReference("Link", Link, [this](TComponent* V) { Link = V; });
        AFiler.DefineProperty(
            "Items",
            [this](TReader& R) {
                // Reading adds to Items without clearing it first. If a part already holds {1, 2}
                // and reads the stored list [3], it ends up holding {1, 2, 3}.
                R.ReadListBegin();
                while (!R.EndOfList()) Items.push_back(R.ReadInteger());
                R.ReadListEnd();
            },
            [this](TWriter& W) {
                W.WriteListBegin();
                for (int32_t item : Items) W.WriteInteger(item);
                W.WriteListEnd();
            },
            !Items.empty());
    }
};

inline void RegisterFuzzPart() {
    // The string given here is the class name that the stored form uses for this class.
    RegisterComponentClass<TFuzzPart>("TFuzzPart");
}

// A stored tree of three parts with every value away from its default, the root linking to its second child.
inline std::vector<uint8_t> FuzzPartSeed() {
    // Registration runs again on every call to FuzzPartSeed.
    RegisterFuzzPart();
    TComponent owner(nullptr);
    auto* root = new TFuzzPart(&owner);
    root->SetName("Root");
    root->Flag = false;
    root->Count = 7;
    root->Weight = 0.5f;
    root->Label = "label";
    root->Point = {1, 2, 3};
    root->Items = {1, 2};
    // Link is reassigned on each pass of this loop, so it ends up pointing at "B", the second
    // child.
    for (const char* name : {"A", "B"}) {
        auto* child = new TFuzzPart(&owner);
        child->SetName(name);
        child->SetParent(root);
        root->Link = child;
    }
    TMemoryStream stream;
    // Only the root is written. Its children are reached through SetParent.
    TWriter(stream).WriteRootComponent(*root);
    return stream.GetData();
}
