// The render passes a user places, registered for stored forms: a form naming one of them reads back a pass of that
// class. A renderer's own passes (composite, FXAA, emissive and GI blur) are made by the renderer and never stored.
#pragma once

void RegisterRenderPassClasses();
