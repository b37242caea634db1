// A stand-in that draws another 3D control at its own place: a cheap copy that shares everything with its source.
#pragma once

#include "framework/control3d.h"

class TProxyObject : public TControl3D {
public:
    explicit TProxyObject(TComponent* AOwner);
    ~TProxyObject() override;

    TControl3D* GetSourceObject() const { return FSourceObject; }
    // Not owned; cleared when the source is destroyed. The proxy takes the source's size.
    void SetSourceObject(TControl3D* AValue);

protected:
    // Draws the source (with its children) under the proxy's absolute matrix.
    void Render(TContext3D& AContext) override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    TControl3D* FSourceObject = nullptr;
    bool FRendering = false;  // a source that holds the proxy among its children would draw it again
};
