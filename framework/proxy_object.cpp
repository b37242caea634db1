/*
 * Draws a chosen 3D control at the proxy's own absolute matrix instead of its own. The source is
 * watched through free notification, so the pointer is cleared when the source is destroyed, and a
 * flag held during Render stops the proxy from drawing itself again when it sits inside its
 * source.
 */
#include "framework/proxy_object.h"

TProxyObject::TProxyObject(TComponent* AOwner) : TControl3D(AOwner) {}

TProxyObject::~TProxyObject() = default;

void TProxyObject::SetSourceObject(TControl3D* AValue) {
    // Linking the proxy to itself is ignored.
    if (AValue == FSourceObject || AValue == this) return;
    if (FSourceObject != nullptr) FSourceObject->RemoveFreeNotification(this);
    FSourceObject = AValue;
    if (FSourceObject != nullptr) {
        FSourceObject->FreeNotification(this);
        SetWidth(FSourceObject->GetWidth());
        SetHeight(FSourceObject->GetHeight());
        SetDepth(FSourceObject->GetDepth());
    }
    Repaint();
}

void TProxyObject::Render(TContext3D& AContext) {
    if (FSourceObject == nullptr || FRendering) return;
    FRendering = true;
    // The guard clears the flag on every exit, including when RenderAt throws, so a failed draw
    // does not disable the proxy for good.
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FRendering};
    FSourceObject->RenderAt(AContext, GetAbsoluteMatrix());
}

void TProxyObject::Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation == opRemove && AComponent != nullptr && AComponent == FSourceObject) FSourceObject = nullptr;
    TControl3D::Notification(AComponent, AOperation);
}
