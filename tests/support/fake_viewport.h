// A 2D control that hands itself to its 3D children as their viewport, counting render requests and keeping the
// lights that register with it.
#pragma once

#include <vector>

#include "framework/control.h"
#include "framework/control3d.h"

class TFakeViewport : public TControl, public IViewport3D {
public:
    using TControl::TControl;
    std::vector<TLight*> Lights;
    int Renders = 0;
    TCamera* CurrentCamera = nullptr;  // the camera the viewport looks through

    TFmxObject* GetObject() override { return this; }
    TContext3D* GetContext() override { return nullptr; }
    TCamera* GetCamera() override { return nullptr; }
    bool GetUsingDesignCamera() override { return false; }
    float GetViewportScale() override { return 1; }
    int GetLightCount() override { return static_cast<int>(Lights.size()); }
    TLight* GetLight(int AIndex) override { return Lights.at(static_cast<size_t>(AIndex)); }
    TCamera* GetCurrentCamera() override { return CurrentCamera; }
    void SetCamera(TCamera*) override {}
    void AddLight(TLight* ALight) override { Lights.push_back(ALight); }
    void RemoveLight(TLight* ALight) override { std::erase(Lights, ALight); }
    void RequestRender() override { ++Renders; }

protected:
    void DoAddObject(TFmxObject* AObject) override {
        TControl::DoAddObject(AObject);
        if (auto* child = dynamic_cast<TControl3D*>(AObject)) child->SetNewViewport(this);
    }
    void DoRemoveObject(TFmxObject* AObject) override {
        TControl::DoRemoveObject(AObject);
        if (auto* child = dynamic_cast<TControl3D*>(AObject)) child->SetNewViewport(nullptr);
    }
};
