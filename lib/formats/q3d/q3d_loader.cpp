#include "lib/formats/q3d/q3d_loader.h"

#include "lib/formats/model_def.h"

std::unique_ptr<TModelDef> TQuillonLoaderQ3D::LoadModelDefFromStream(TStream&, const TQuillonLoadOptions&) {
    throw EQuillonLoaderException("not built yet");
}
