// A context without a graphics layer that records every draw reaching it: its kind, the colour a colour material
// set for it and its points placed by the model matrix of the moment. Valid() answers what the test sets.
#pragma once

#include <cstring>
#include <vector>

#include "framework/context3d.h"

struct TRecordedDraw {
    TPrimitivesKind Kind;
    TAlphaColor Color;  // opaque black when no colour was set
    std::vector<TPoint3D> Points;

    // The mean of the points: a box's centre.
    TPoint3D Centre() const {
        TPoint3D sum{0, 0, 0};
        for (const TPoint3D& point : Points) sum = sum + point;
        return Points.empty() ? sum : sum * (1.0f / static_cast<float>(Points.size()));
    }
};

class TDrawRecordingContext : public TContext3D {
public:
    bool Valid() const override { return IsValid; }

    // The draws of one colour.
    std::vector<TRecordedDraw> DrawsIn(TAlphaColor AColor) const {
        std::vector<TRecordedDraw> result;
        for (const TRecordedDraw& draw : Draws)
            if (draw.Color == AColor) result.push_back(draw);
        return result;
    }

    bool IsValid = true;
    std::vector<TRecordedDraw> Draws;

protected:
    void DoSetShaderVariable(const std::string& AName, std::span<const TVector3D> AData) override {
        if (AName == "Color" && !AData.empty())
            FColor = TAlphaColorF{AData[0].X, AData[0].Y, AData[0].Z, AData[0].W}.ToAlphaColor();
    }
    void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void*,
                               std::span<const TVertexDeclaration> ADeclaration, int AVertexSize, int AVertexCount, int,
                               int) override {
        TRecordedDraw draw{AKind, FColor, {}};
        for (const TVertexDeclaration& element : ADeclaration) {
            if (element.Element != TVertexFormat::Vertex || AVertices == nullptr) continue;
            for (int i = 0; i < AVertexCount; ++i) {
                TPoint3D point;
                std::memcpy(&point, static_cast<const char*>(AVertices) + i * AVertexSize + element.Offset,
                            sizeof(point));
                draw.Points.push_back(point * FCurrentMatrix);
            }
        }
        Draws.push_back(std::move(draw));
        FColor = 0xFF000000;
    }

private:
    TAlphaColor FColor = 0xFF000000;
};
