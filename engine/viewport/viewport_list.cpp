// The rendering list of the viewport: the scene tree flattened each frame (sky boxes first), culled against the view
// frustum and drawn; and picking over the last frame's list and frustum.
#include <algorithm>
#include <vector>

#include "engine/context/context.h"
#include "engine/rendering/controller.h"
#include "engine/scene/camera.h"
#include "engine/scene/control.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh.h"
#include "engine/scene/skybox.h"
#include "engine/viewport/viewport.h"

namespace {

bool IsSkyBox(TControl3D* AControl) {
    return dynamic_cast<TQuillonSkyBox*>(AControl) != nullptr;
}

// Lights, dummies, cameras and sky boxes are never culled.
// Sky boxes go first, so that everything else draws over them.
void Enlist(std::vector<TControl3D*>& AList, TControl3D* AControl) {
    if (IsSkyBox(AControl))
        AList.insert(AList.begin(), AControl);
    else
        AList.push_back(AControl);
}

bool NeverCulled(TControl3D* AControl) {
    return dynamic_cast<TLight*>(AControl) != nullptr || dynamic_cast<TDummy*>(AControl) != nullptr ||
           dynamic_cast<TCamera*>(AControl) != nullptr || IsSkyBox(AControl);
}

// Overlap on every axis; touching counts.
bool BoxesOverlap(const TBoundingBox& A, const TBoundingBox& B) {
    return A.Left <= B.Right && B.Left <= A.Right && A.Top <= B.Bottom && B.Top <= A.Bottom && A.Near <= B.Far &&
           B.Near <= A.Far;
}

}  // namespace

bool TQuillonRenderingHelper::Renderable(TControl3D* AControl, const TQuillonFrustum& AFrustum, bool ACheckVisibility,
                                         bool AFrustumCulling, TComponentState AState) {
    if (AControl == nullptr) return false;
    const bool designing = (AState & csDesigning) != 0;
    if (ACheckVisibility && !AControl->GetVisible()) return designing && !AControl->GetLocked();
    if (NeverCulled(AControl)) return true;
    TBoundingBox box;
    if (auto* control = dynamic_cast<TQuillonControl*>(AControl)) {
        if (designing || !AFrustumCulling || !control->GetFrustumCullingCheck()) return true;
        box = control->GetAbsoluteBoundingBox();
    } else {
        // A plain 3D control has no switch of its own: it is always tested.
        box = AControl->GetGlobalBounds();
    }
    return AFrustum.IsAABBInFrustum(box);
}

// --- the rendering list ------------------------------------------------------------------------------------------

void TQuillonViewport::RebuildRenderingList() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (GetChildrenCount() == 0 || IsUpdating()) return;
    FRenderingList.clear();
    for (TFmxObject* child : GetChildren()) {
        auto* control = dynamic_cast<TControl3D*>(child);
        if (control == nullptr) continue;
        Enlist(FRenderingList, control);
    }
}

void TQuillonViewport::CollectRenderingList() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FRenderingList.clear();
    if (IsUpdating()) return;
    // Depth first with an explicit stack, so that deep trees cannot exhaust the call stack; the stack is kept from
    // frame to frame.
    std::vector<TVisit>& stack = FCollectStack;
    stack.clear();
    stack.push_back({this, 0});
    while (!stack.empty()) {
        TVisit& top = stack.back();
        const std::vector<TFmxObject*>& children = top.Node->GetChildren();
        if (top.Next >= children.size()) {
            stack.pop_back();
            continue;
        }
        TFmxObject* child = children[top.Next++];
        auto* control = dynamic_cast<TControl3D*>(child);
        if (control == nullptr) continue;
        Enlist(FRenderingList, control);
        // The list draws every control itself; drawing a control must not draw its children again.
        control->SetRenderChildren(false);
        if (control->GetVisible() && control->GetChildrenCount() > 0) stack.push_back({control, 0});
    }
}

void TQuillonViewport::RenderRenderList(TRenderContext*) {
    RenderList(nullptr);
}

void TQuillonViewport::RenderRenderListByMode(bool AOpaque) {
    RenderList(&AOpaque);
}

void TQuillonViewport::RenderList(const bool* AOpaque) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FRenderingList.empty()) return;
    TContext3D* context = GetContext();
    auto* engine = dynamic_cast<TQuillonContext*>(context);
    TQuillonRenderPassController* controller = nullptr;
    if (context != nullptr) {
        const TMatrix3D view = context->GetCurrentCameraMatrix();
        const TPoint3D eye = CameraPosition(view);
        FFrustum = TQuillonFrustum::Create(context->GetCurrentProjectionMatrix(), view, eye);
        FUpdateFrustum = false;
        if (engine != nullptr) {
            engine->SetFrustum(FFrustum);
            if (TRenderPass* pass = engine->GetCurrentRenderPass())
                controller = dynamic_cast<TQuillonRenderPassController*>(pass->GetController());
        }
    }
    if (engine != nullptr) engine->SetSceneBoundary(FSceneBounds);
    FDiagnostics.RenderedObjects = 0;
    if (context == nullptr) return;
    const TComponentState state = GetComponentState();
    for (size_t i = 0; i < FRenderingList.size(); ++i) {
        TControl3D* control = FRenderingList[i];
        if (AOpaque != nullptr && control->GetOpaque() != *AOpaque) continue;
        if (controller != nullptr && controller->IsControlIgnored(control)) continue;
        if (!TQuillonRenderingHelper::Renderable(control, FFrustum, true, FFrustumCulling, state)) continue;
        control->RenderInternal(*context);
        ++FDiagnostics.RenderedObjects;
    }
}

TPoint3D TQuillonViewport::CameraPosition(const TMatrix3D& AView) {
    // The eye of a view matrix: the negated translation row taken back through the rotation part.
    const float tx = AView.m41, ty = AView.m42, tz = AView.m43;
    return TPoint3D{-(AView.m11 * tx + AView.m12 * ty + AView.m13 * tz),
                    -(AView.m21 * tx + AView.m22 * ty + AView.m23 * tz),
                    -(AView.m31 * tx + AView.m32 * ty + AView.m33 * tz)};
}

TCamera* TQuillonViewport::PickCamera() {
    return FUsingDesignCamera ? FDesignCamera : FCamera;
}

TPoint3D TQuillonViewport::ScreenToWorld(const TPointF& APoint) {
    auto* context = dynamic_cast<TQuillonContext*>(GetContext());
    TCamera* camera = PickCamera();
    if (camera == nullptr || context == nullptr) return TPoint3D{0, 0, 0};
    context->SetCameraMatrix(camera->GetCameraMatrix());
    context->SetCameraAngleOfView(camera->GetAngleOfView());
    // The context counts device pixels.
    const float scale = GetViewportScale();
    return context->ScreenToWorld(TPointF{APoint.X * scale, APoint.Y * scale}, TProjection::Camera);
}

TPointF TQuillonViewport::WorldToScreen(const TPoint3D& APoint) {
    auto* context = dynamic_cast<TQuillonContext*>(GetContext());
    TCamera* camera = PickCamera();
    if (camera == nullptr || context == nullptr) return TPointF{0, 0};
    context->SetCameraAngleOfView(camera->GetAngleOfView());
    const TVector3D clip = TVector3D{APoint.X, APoint.Y, APoint.Z, 1} *
                           (camera->GetCameraMatrix() * context->GetCurrentProjectionMatrix());
    if (clip.W == 0) return TPointF{0, 0};
    // Clip space onto the context's pixels, y downwards.
    const float w = float(context->GetWidth()) / std::max(context->GetScale(), 0.0001f);
    const float h = float(context->GetHeight()) / std::max(context->GetScale(), 0.0001f);
    const float scale = GetViewportScale();
    return TPointF{(clip.X / clip.W + 1) * 0.5f * w / scale, (1 - clip.Y / clip.W) * 0.5f * h / scale};
}

TControl3D* TQuillonViewport::RayCastIntersect(const TPointF& APoint) {
    if (GetContext() == nullptr) return nullptr;
    const TBoundingBox frustumBox = FFrustum.ToBoundingBox();
    const bool designing = IsDesigning();
    const TPointF absolute = LocalToAbsolute(APoint);
    // Every candidate is asked with the nearest distance so far, so the nearest one wins whatever the list order.
    TPickState& pick = GlobalPickState();
    pick.NearestDistance = 65535;
    TControl3D* hit = nullptr;
    for (TControl3D* control : FRenderingList) {
        if (!(control->GetVisible() || (designing && !control->GetLocked()))) continue;
        if (!control->GetHitTest() || !(control->OnMouseDown || control->OnMouseUp || control->OnMouseMove)) continue;
        if (!NeverCulled(control)) {
            auto* engine = dynamic_cast<TQuillonControl*>(control);
            const TBoundingBox box = engine != nullptr ? engine->GetAbsoluteBoundingBox() : control->GetGlobalBounds();
            if (!BoxesOverlap(box, frustumBox)) continue;
        }
        pick.Projection = control->GetProjection();
        if (control->ObjectAtPoint(absolute) != nullptr) hit = control;
    }
    if (hit != nullptr && hit->OnMouseMove) {
        TVector3D rayPos, rayDir;
        if (hit->PickRay(absolute, rayPos, rayDir)) hit->OnMouseMove(hit, 0, APoint.X, APoint.Y, rayPos, rayDir);
    }
    return hit;
}

TFmxObject* TQuillonViewport::ObjectAtPointFor(TProjection AProjection, TPointF AAbsolutePoint) {
    TPickState& pick = GlobalPickState();
    pick.Projection = AProjection;
    pick.NearestDistance = 65535;
    const bool designing = IsDesigning();
    TFmxObject* result = nullptr;
    const std::vector<TFmxObject*>& children = GetChildren();
    for (size_t i = children.size(); i-- > 0;) {
        auto* child = dynamic_cast<TControl3D*>(children[i]);
        if (child == nullptr || !(child->GetVisible() || designing)) continue;
        if (TFmxObject* found = child->ObjectAtPoint(AAbsolutePoint)) result = found;
    }
    return result;
}

TFmxObject* TQuillonViewport::PickOver(TFmxObject* AInherited, TPointF AAbsolutePoint) {
    // Not over the viewport, or over a 2D child: the panel over the picture is what the pointer touches, not the
    // scene behind it.
    if (AInherited != this) return AInherited;
    TFmxObject* result = ObjectAtPointFor(TProjection::Screen, AAbsolutePoint);
    if (result == nullptr) result = ObjectAtPointFor(TProjection::Camera, AAbsolutePoint);
    if (result == nullptr) return AInherited;
    // A designer selects a model as a whole, not one of its meshes.
    if (auto* mesh = dynamic_cast<TQuillonMesh*>(result); mesh != nullptr && IsDesigning())
        if (TQuillonControl* model = mesh->GetModel()) result = model;
    return result;
}

TFmxObject* TQuillonViewport::ObjectAtPoint(TPointF AAbsolutePoint) {
    return PickOver(TControl::ObjectAtPoint(AAbsolutePoint), AAbsolutePoint);
}

TFmxObject* TQuillonViewport::FindDropTarget(TPointF AAbsolutePoint) {
    return PickOver(TControl::FindDropTarget(AAbsolutePoint), AAbsolutePoint);
}

// --- fog that meets the sky ---------------------------------------------------------------------------------------

void TQuillonViewport::UpdateFogSky(TQuillonContext& AContext) {
    ClearFogSky(AContext);
    const bool sun = FFog.FogSunColor.A > 0;
    if (!FFog.Enabled || !(FFog.FogFromSky || sun)) return;
    TQuillonSkyBox* sky = nullptr;
    for (TControl3D* control : FRenderingList) {
        sky = dynamic_cast<TQuillonSkyBox*>(control);
        if (sky != nullptr && sky->GetVisible()) break;
        sky = nullptr;
    }
    if (sky == nullptr) return;
    // The sky as the main view sees it: its procedural sun follows the eye and the view's size.
    TCamera* camera = GetCurrentCamera();
    const TPoint3D eye = camera != nullptr ? camera->GetAbsolutePosition() : TPoint3D{};
    const TSize size = DeviceSize();
    const float width = float(size.Width), height = float(size.Height);
    if (FFog.FogFromSky) FFogSkyMap = sky->UpdateFogSkyMap(AContext, eye, width, height);
    if (sun) FFogHasSun = sky->FogSunDirection(eye, width, height, FFogSunDirection);
    // Into the contexts at once: the renderer may draw before the main pass makes itself current.
    UpdateRenderSettings();
}

void TQuillonViewport::ClearFogSky(TQuillonContext& AContext) {
    FFogSkyMap = nullptr;
    FFogHasSun = false;
    AContext.ClearFogSky();
    if (FRenderer)
        if (auto* shared = dynamic_cast<TQuillonContext*>(FRenderer->GetSharedContext())) shared->ClearFogSky();
}
