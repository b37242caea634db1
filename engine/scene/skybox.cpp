#include "engine/scene/skybox.h"

TQuillonSkyBox::TQuillonSkyBox(TComponent* AOwner) : TQuillonMesh(AOwner) {
    SetLocked(true);
    SetHitTest(false);
    SetOpaque(true);
    SetTwoSide(false);
    SetWidth(500);
    SetHeight(500);
    SetDepth(500);
    SetScale(TPoint3D{1, -1, 1});
    SetFrustumCullingCheck(false);
}
