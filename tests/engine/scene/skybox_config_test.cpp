#include "engine/scene/skybox_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/error_text.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(SkyBoxConfigTest, ClampsEachFieldToItsRange) {
    struct TCase {
        const char* Name;
        float Value;
        int Component;
        float Expected;
    };
    const TCase cases[] = {
        {"Azimuth", 2, 0, 1},
        {"Azimuth", -3, 0, -1},
        {"Azimuth", 0.5f, 0, 0.5f},
        {"Primaries", 0, 0, 1e-9f},
        {"PrimariesC", 0, 0, 1e-9f},
        {"Primaries", 5, 2, 1},
        {"MieKCoefficientW", 1.5f, 0, 1},
        {"NumMolecules", 0, 0, 100000},
        {"CrescentMoon", -0.5f, 0, -0.5f},  // the sign is which side is lit
        {"CrescentMoon", -2, 0, -1},
        {"CloudAmplitude", -20, 0, -10},
        {"CloudIterations", 20, 0, 16},
        // Colours and the crescent's offset: any finite value.
        {"Diffuse", -1e30f, 0, -1e30f},
        {"CrescentOfsY", 1e30f, 0, 1e30f},
        // Non-finite values take the field's (component's) initial value.
        {"Azimuth", kNaN, 0, 0.22f},
        {"Luminance", kInf, 0, 1.1735f},
        {"Primaries", -kInf, 1, 5.5e-7f},
        {"PrimariesC", kNaN, 0, 6.8e-7f},
        {"MieKCoefficient", kNaN, 3, 1.0f},
        {"Emissive", kNaN, 2, 1.0f},
        {"CrescentOfsX", kInf, 0, -0.5f},
        {"CloudIterations", kNaN, 0, 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Value));
        EXPECT_EQ(ClampSkyBoxValue(c.Name, c.Value, c.Component), c.Expected);
    }
    EXPECT_EQ(ClampCloudIterations(20), 16);
    EXPECT_EQ(ClampCloudIterations(-1), 0);
    EXPECT_EQ(ClampCloudIterations(1000000000), 16);
    EXPECT_EQ(ClampCloudIterations(7), 7);

    EXPECT_STREQ(SkyBoxRange("PrimariesB").Name, "Primaries");
    EXPECT_EQ(SkyBoxRange("MieDirectionalG").Max, 2);
    EXPECT_EQ(SkyBoxRange("StarColor").Max, std::numeric_limits<float>::max());

    EXPECT_EQ(ErrorOf<EArgumentException>([] { SkyBoxRange("Altitude"); }), "unknown sky box field \"Altitude\"");
    EXPECT_EQ(ErrorOf<EArgumentException>([] { SkyBoxRange("PrimariesD"); }), "unknown sky box field \"PrimariesD\"");
    EXPECT_EQ(ErrorOf<EArgumentException>([] { ClampSkyBoxValue("Primaries", 1, 3); }),
              "sky box field \"Primaries\" has no component 3");
}
