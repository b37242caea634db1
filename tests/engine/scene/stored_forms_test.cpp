// Reading the scene classes' stored forms: faults found only once the tree is read, and values far out of range.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

#include "engine/scene/camera.h"
#include "engine/scene/duplicator.h"
#include "engine/scene/plane.h"
#include "framework/application.h"
#include "framework/filer.h"
#include "framework/material.h"
#include "tests/support/error_text.h"
#include "tests/support/memory_buffer.h"
#include "tests/support/stored_form.h"

namespace {

// A material source that returns a bare TMaterial. It exists only so a mesh can hold a material
// source that can be stored.
class TPlainMaterialSource : public TMaterialSource {
public:
    using TMaterialSource::TMaterialSource;

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TMaterial>(); }
};

// Overwrites the integer value stored for AProperty.
void PatchInteger(std::vector<uint8_t>& AData, const std::string& AProperty, int32_t AValue) {
    // Finds the first occurrence of the property name's bytes in the stored form. The type tag and
    // the value follow right after it.
    const auto at = std::search(AData.begin(), AData.end(), AProperty.begin(), AProperty.end());
    ASSERT_NE(at, AData.end()) << AProperty;
    const long value = at - AData.begin() + long(AProperty.size());
    // The byte after the name must be the 32-bit integer tag, so the four bytes after it hold the
    // value. For a name of 17 bytes found at offset 100, the tag is at 117 and the value fills 118
    // to 121.
    ASSERT_EQ(AData[size_t(value)], uint8_t(TValueType::vaInt32));
    // Copies the value in host byte order over the stored one.
    std::memcpy(AData.data() + value + 1, &AValue, sizeof(AValue));
}

}  // namespace

// Links in a stored form are resolved by component name only after the tree is read. A name that
// resolves to a component of the wrong kind must fail the whole load.
TEST(StoredScene, ALinkToAComponentOfTheWrongKindIsAReadErrorThatLeavesNothing) {
    RegisterSceneClasses();
    TComponent scene(nullptr);
    auto* paint = new TPlainMaterialSource(&scene);
    paint->SetName("Paint");
    auto* pivot = new TDummy(&scene);
    pivot->SetName("Pivot");
    auto* mesh = new TQuillonMesh(&scene);
    mesh->SetMaterialSource(paint);
    auto* camera = new TQuillonCamera(&scene);
    camera->SetTarget(pivot);

    // Where the forms are read, the names belong to components of another kind.
    TComponent into(nullptr);
    (new TDummy(&into))->SetName("Paint");
    (new TComponent(&into))->SetName("Pivot");
    struct Case {
        TComponent* Source;
        const char* Expected;
    };
    for (const Case& c :
         {Case{mesh,
               "invalid stored form: cannot set property \"MaterialSource\" to \"Paint\": \"Paint\" is not a "
               "material source"},
          Case{camera,
               "invalid stored form: cannot set property \"Target\" to \"Pivot\": \"Pivot\" is not a 3D "
               "control"}}) {
        const std::vector<uint8_t> data = Store(*c.Source);
        EXPECT_EQ(ErrorOf<EFilerError>([&] { Load(data, &into); }), c.Expected);
        // After the failed load, into still holds only its two components, so nothing from the
        // form is left behind.
        EXPECT_EQ(into.GetComponentCount(), 2);
    }
}

TEST(StoredScene, PlaneSubdivisionsAreClampedToTheirRangeWhereverTheyComeFrom) {
    RegisterSceneClasses();
    Application().Initialize();  // the grid goes to its buffer at once on the UI thread
    const TMemoryBufferClassScope buffers;
    // The largest subdivision count allowed in either direction. Values above it clamp to it, and
    // values below 1 clamp to 1.
    const int most = TQuillonPlane::kMaxSubdivisions;
    struct Case {
        int32_t Width, Height;
        int ExpectedWidth, ExpectedHeight;
    };
    // Past the range the grid's point and index counts would overflow 32 bits or ask for terabytes.
    const Case cases[] = {
        {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), most, most},
        {100000, 100000, most, most},
        {most, std::numeric_limits<int32_t>::min(), most, 1},
        {3, most + 1, 3, most},
    };
    TQuillonPlane stored(nullptr);
    stored.SetSubdivisionsWidth(2);
    stored.SetSubdivisionsHeight(2);
    // The form is stored once with 2 x 2 subdivisions and then patched for each case.
    const std::vector<uint8_t> form = Store(stored);
    for (const Case& c : cases) {
        std::vector<uint8_t> data = form;
        PatchInteger(data, "SubdivisionsWidth", c.Width);
        PatchInteger(data, "SubdivisionsHeight", c.Height);
        TComponent into(nullptr);
        auto* plane = dynamic_cast<TQuillonPlane*>(Load(data, &into));
        ASSERT_NE(plane, nullptr);
        EXPECT_EQ(plane->GetSubdivisionsWidth(), c.ExpectedWidth) << c.Width;
        EXPECT_EQ(plane->GetSubdivisionsHeight(), c.ExpectedHeight) << c.Height;
        // A grid of w by h cells has (w + 1)(h + 1) points. For the case {3, most + 1} that is 4 *
        // (most + 1). The sum is taken in 64 bits so the check cannot overflow.
        const int64_t points = int64_t(c.ExpectedWidth + 1) * (c.ExpectedHeight + 1);
        EXPECT_EQ(plane->GetMeshDef()->GetVertexSource()->GetLength(), 2 * points);
        // The index length is 12 per cell. For a 2 x 2 grid that would be 12 * 4 = 48.
        EXPECT_EQ(plane->GetMeshDef()->GetIndexSource()->GetLength(), 12 * int64_t(c.ExpectedWidth) * c.ExpectedHeight);

        TQuillonPlane direct(nullptr);
        // The setters called directly apply the same clamps that loading the stored form does.
        direct.SetSubdivisionsWidth(c.Width);
        direct.SetSubdivisionsHeight(c.Height);
        EXPECT_EQ(direct.GetSubdivisionsWidth(), c.ExpectedWidth);
        EXPECT_EQ(direct.GetSubdivisionsHeight(), c.ExpectedHeight);
    }
}
