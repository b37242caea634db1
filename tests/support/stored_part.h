// A component with one stored value of every kind, a link, a list and a value that is read but never written: what
// the stored-form tests and the reader's fuzz target read and write.
#pragma once

#include <vector>

#include "framework/filer.h"
#include "framework/fmx_object.h"

// Each field's initializer equals the default given for it in DefineProperties, except Vector,
// whose default is std::nullopt.
class TStoredPart : public TFmxObject {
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
    // Counts calls of the Legacy reader, which reads one single and discards it.
    int LegacyReads = 0;

protected:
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
        // Link is the only property here defined without a default argument.
        AFiler.DefineReference("Link", Link, [this](TComponent* V) { Link = V; });
        AFiler.DefineProperty(
            "Items",
            [this](TReader& R) {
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
        AFiler.DefineProperty(
            "Legacy",
            [this](TReader& R) {
                R.ReadSingle();
                ++LegacyReads;
            },
            nullptr, false);
    }
};

inline void RegisterStoredPart() {
    // Registers TStoredPart under the name "TStoredPart".
    RegisterComponentClass<TStoredPart>("TStoredPart");
}
