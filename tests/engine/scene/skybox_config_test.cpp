/*
 * Tests the sky box settings layer: per-field range clamping, the sun direction taken from the eye
 * and the view size, JSON writing and reading with warnings and errors, and the upload step that
 * nudges values whose formulas would give non-finite pixels. SkyBoxRange supplies the ranges that
 * ClampSkyBoxValue, the reader's warnings and the random test all depend on. The upload tests
 * count non-finite pixels with the host-side procedural_sky, before and after SkyBoxUploadValues.
 * Records are compared byte for byte, so every field must match, including those that are never
 * written or read.
 */
#include "engine/scene/skybox_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "framework/log.h"
#include "lib/formats/q3d/json.h"
#include "support/procedural_sky.h"

#include "support/error_text.h"

namespace {

// Quiet NaN and infinity feed the cases where a non-finite input falls back to the field's initial
// value instead of being clamped to a bound.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace

// Each case gives a field name, a raw value and a component index, and expects an exact result.
// For example, Azimuth 2 clamps to its top 1, Primaries 0 rises to 1e-9, and a NaN Azimuth returns
// the initial 0.22.
TEST(SkyBoxConfigTest, ClampsEachFieldToItsRange) {
    struct TCase {
        const char* Name;
        float Value;
        // The index into a vector field. A lettered name such as PrimariesC uses 0 and still
        // yields that component's own initial value, 6.8e-7 for NaN, where Primaries component 1
        // yields 5.5e-7.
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
    // Several cases share a name, so the trace carries the value too.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Value));
        // Exact equality: a clamp must return the bound itself, not a value near it.
        EXPECT_EQ(ClampSkyBoxValue(c.Name, c.Value, c.Component), c.Expected);
    }
    // The integer overload clamps to 0..16. A value of 1e9 still lands on 16, and 7 is kept.
    EXPECT_EQ(ClampCloudIterations(20), 16);
    EXPECT_EQ(ClampCloudIterations(-1), 0);
    EXPECT_EQ(ClampCloudIterations(1000000000), 16);
    EXPECT_EQ(ClampCloudIterations(7), 7);

    // Lettered names resolve to the vector's own range entry, whose Name is the base field.
    EXPECT_STREQ(SkyBoxRange("PrimariesB").Name, "Primaries");
    EXPECT_EQ(SkyBoxRange("MieDirectionalG").Max, 2);
    // A colour's Max is the largest float, so any finite value passes.
    EXPECT_EQ(SkyBoxRange("StarColor").Max, std::numeric_limits<float>::max());

    // Unknown names throw EArgumentException with the name quoted. Primaries has components 0..2,
    // so PrimariesD and component 3 are both rejected.
    EXPECT_EQ(ErrorOf<EArgumentException>([] { SkyBoxRange("Altitude"); }), "unknown sky box field \"Altitude\"");
    EXPECT_EQ(ErrorOf<EArgumentException>([] { SkyBoxRange("PrimariesD"); }), "unknown sky box field \"PrimariesD\"");
    EXPECT_EQ(ErrorOf<EArgumentException>([] { ClampSkyBoxValue("Primaries", 1, 3); }),
              "sky box field \"Primaries\" has no component 3");
}

// Inclination and azimuth set a unit sun vector. The eye's position, scaled by the view's width
// and height, turns it, and a zero view size drops that turn.
TEST(SkyBoxConfigTest, SunDirectionFollowsTheEyeAndTheViewSize) {
    TSkyBoxShaderData data = TSkyBoxShaderData::Initial();
    // Each axis must match to 1e-6, and the result must stay unit length.
    const auto expectNear = [](const TPoint3D& AActual, const TPoint3D& AExpected) {
        EXPECT_NEAR(AActual.X, AExpected.X, 1e-6f);
        EXPECT_NEAR(AActual.Y, AExpected.Y, 1e-6f);
        EXPECT_NEAR(AActual.Z, AExpected.Z, 1e-6f);
        EXPECT_NEAR(AActual.Length(), 1.0f, 1e-6f);
    };
    // Inclination 0 and azimuth 1/4 put the sun overhead (Y points down).
    data.Inclination = 0;
    data.Azimuth = 0.25f;
    // With the eye at the origin, only inclination and azimuth count.
    expectNear(SkyBoxSunDirection(data, {0, 0, 0}, 640, 480), {0, -1, 0});
    // The eye a quarter of the view's width to the side turns the sun half a circle in azimuth.
    expectNear(SkyBoxSunDirection(data, {160, 0, 0}, 640, 480), {-1, 0, 0});
    // The initial settings, the eye at the origin and in the view's middle.
    data = TSkyBoxShaderData::Initial();
    expectNear(SkyBoxSunDirection(data, {0, 0, 0}, 640, 480), {-0.187381315f, -0.303543454f, 0.934210691f});
    // The eye at the centre of a 640 x 480 view gives the origin case's components permuted, with
    // X negated.
    expectNear(SkyBoxSunDirection(data, {320, 240, 5}, 640, 480), {0.187381315f, 0.934210691f, 0.303543454f});
    // No view size: the eye's offset is left out instead of dividing by zero.
    expectNear(SkyBoxSunDirection(data, {320, 240, 5}, 0, 0), {-0.187381315f, -0.303543454f, 0.934210691f});
}

namespace {

// A record whose configurable fields all differ from the initial values, with values that need all nine digits.
TSkyBoxShaderData OddSettings() {
    // Starting from Initial keeps the non-setting fields at their initial bytes, so SameRecord can
    // compare the whole record after a round trip.
    TSkyBoxShaderData d = TSkyBoxShaderData::Initial();
    d.Diffuse = {0.1f, 0.2f, 0.3f, 0.4f};
    // Colours accept any finite value, so a negative channel and 1e30 must survive.
    d.Emissive = {-1.5f, 1e30f, 0, 1};
    d.CrescentMoon = -0.0300000012f;
    // This is the float just above 0.5. A writer printing fewer than nine significant digits would
    // read back 0.5 and fail the byte comparison.
    d.MoonSurface = std::nextafter(0.5f, 1.0f);
    // A tiny negative magnitude checks that exponents and signs survive writing.
    d.CrescentOfs = {3.25f, -1e-20f};
    d.DepolarizationFactor = 0.035f;
    d.Luminance = 1.00000012f;
    d.MieCoefficient = 0.005f;
    d.MieDirectionalG = 0.8f;
    d.MieV = 3.936f;
    d.MieZenithLength = 34000.0f / 4;
    d.MieKCoefficient = {0.1f, 0.2f, 0.3f, 0.4f};
    // Primaries sit at both ends of its 1e-9..1 range.
    d.Primaries = {1e-9f, 6.8e-7f, 1};
    // NumMolecules sits at its upper bound, the largest float, which the reader's warning text
    // shows as 3.4028235e+38.
    d.NumMolecules = 3.4028235e38f;
    d.Rayleigh = 2;
    d.RayleighZenithLength = 8400;
    d.RefractiveIndex = 1.0003f;
    d.SunAngularDiameterDegrees = 0.0093333f;
    d.SunIntensityFactor = 1000;
    d.SunIntensityFalloffSteepness = 1.5f;
    d.TonemapWeighting = 9.5f;
    d.Turbidity = 2;
    d.Inclination = -0.49f;
    d.Azimuth = 0.25f;
    d.StarDensity = 1000;
    d.StarProbe = 0;
    d.StarSize = 1;
    d.StarSpark = 1;
    d.StarBrightness = 0.1f;
    d.StarColor = {1, 0.5f, 0.25f, 0.125f};
    d.CloudColor = {0, 0, 0, 0};
    // CloudIterations at its top 16 and CloudAmplitude at its bottom -10 check the range ends in
    // the round trip.
    d.CloudIterations = 16;
    d.CloudFrequency = 0.7f;
    d.CloudAmplitude = -10;
    return d;
}

bool SameRecord(const TSkyBoxShaderData& A, const TSkyBoxShaderData& B) {
    // memcmp compares bits, padding included. So -0 and +0 differ, and every field outside the
    // JSON must match too.
    return std::memcmp(&A, &B, sizeof(A)) == 0;
}

}  // namespace

TEST(SkyBoxConfigTest, WritesEveryFieldInOrderAndReadsItBackEqual) {
    const TSkyBoxShaderData written = OddSettings();
    const std::string text = SkyBoxToJSON(written);
    std::vector<std::string> keys;
    // Parsing the output proves it is valid JSON. Collecting the pair keys in document order
    // checks the writer's order.
    const TJSONValue tree = ParseJSONText(text);
    for (const TJSONPair& pair : tree.Pairs()) keys.push_back(pair.Key);
    const std::vector<std::string> order = {"Diffuse",
                                            "Emissive",
                                            "CrescentMoon",
                                            "MoonSurface",
                                            "CrescentOfs",
                                            "DepolarizationFactor",
                                            "Luminance",
                                            "MieCoefficient",
                                            "MieDirectionalG",
                                            "MieV",
                                            "MieZenithLength",
                                            "MieKCoefficient",
                                            "Primaries",
                                            "NumMolecules",
                                            "Rayleigh",
                                            "RayleighZenithLength",
                                            "RefractiveIndex",
                                            "SunAngularDiameterDegrees",
                                            "SunIntensityFactor",
                                            "SunIntensityFalloffSteepness",
                                            "TonemapWeighting",
                                            "Turbidity",
                                            "Inclination",
                                            "Azimuth",
                                            "StarDensity",
                                            "StarProbe",
                                            "StarSize",
                                            "StarSpark",
                                            "StarBrightness",
                                            "StarColor",
                                            "CloudColor",
                                            "CloudIterations",
                                            "CloudFrequency",
                                            "CloudAmplitude"};
    // A whole-vector comparison, so a missing, extra or reordered key fails.
    EXPECT_EQ(keys, order);

    // The capture gathers log lines while it lives. An empty list means reading its own output
    // raised no warning.
    TLogCapture log;
    EXPECT_TRUE(SameRecord(SkyBoxFromJSON(text), written)) << text;
    EXPECT_TRUE(log.Lines().empty());
    // The matrices, eye, time, fog and switches are not settings: neither written nor read.
    TSkyBoxShaderData withFrame = written;
    // Per-frame fields are changed, yet the text must be identical, which shows the writer ignores
    // them.
    withFrame.EyePos = {1, 2, 3, 1};
    withFrame.FogMode = 3;
    withFrame.Settings = {1, 1, 0, 0};
    EXPECT_EQ(SkyBoxToJSON(withFrame), text);
    // A record that cannot be written says so instead of writing a file that cannot be read.
    withFrame.Azimuth = std::numeric_limits<float>::quiet_NaN();
    // A NaN setting makes the writer throw EJSONError naming the key, so no file is produced.
    EXPECT_EQ(ErrorOf<EJSONError>([&] { SkyBoxToJSON(withFrame); }), "number of key \"Azimuth\" is not finite");
}

TEST(SkyBoxConfigTest, ReadsSettingsFilesWithClampsWarningsAndClearErrors) {
    const TSkyBoxShaderData initial = TSkyBoxShaderData::Initial();
    struct TCase {
        const char* Name;
        std::string Text;
        std::function<void(TSkyBoxShaderData&)> Expect;  // the changes from the initial record
        // Log lines expected in this order, one per problem found.
        std::vector<std::string> Warnings;
        // A substring the EJSONError message must contain; when empty, the read must succeed.
        std::string Error;
    };
    // The object counts as one level, so the 256th '[' at byte 12 + 255 = 267 is level 257 and
    // trips the 256-level limit.
    const std::string deep = "{\"Azimuth\": " + std::string(300, '[') + std::string(300, ']') + "}";
    // 2 << 20 bytes of padding puts the text past the 1048576-byte limit; the error quotes the
    // whole size.
    const std::string huge = "{\"Azimuth\": 0.5, \"Pad\": \"" + std::string(2 << 20, 'x') + "\"}";
    // The prefix every reader warning carries.
    const std::string w = "<WARNING> sky box settings: ";
    const std::vector<TCase> cases = {
        {"empty object", "{}", nullptr, {}, ""},
        {"byte-order mark and unknown keys",
         "\xEF\xBB\xBF {\"Altitude\": 3, \"Azimuth\": -0.5}",
         [](TSkyBoxShaderData& d) { d.Azimuth = -0.5f; },
         {},
         ""},
        {"out of range",
         R"({"Azimuth": 2, "CloudIterations": 20, "Primaries": [0, 0.5, 2], "NumMolecules": 0,
             "CrescentMoon": -3, "Diffuse": [1e39, 0.5], "CloudAmplitude": -1e300})",
         [](TSkyBoxShaderData& d) {
             // A value outside its range is clamped with a warning. Diffuse's 1e39 overflows a
             // float, so the initial value is kept instead, and Diffuse.R stays unchanged in the
             // expected record.
             d.Azimuth = 1;
             d.CloudIterations = 16;
             d.Primaries = {1e-9f, 0.5f, 1};
             d.NumMolecules = 100000;
             d.CrescentMoon = -1;
             d.Diffuse.G = 0.5f;
             // -1e300 also overflows a float, yet unlike Diffuse it clamps to the range end -10.
             d.CloudAmplitude = -10;
         },
         {w + "\"Azimuth\" 2 is not in -1..1, 1 is used",
          w + "\"CloudIterations\" 20 is not an integer in 0..16, 16 is used",
          w + "\"Primaries\"[0] 0 is not in 1e-09..1, 1e-09 is used",
          w + "\"Primaries\"[2] 2 is not in 1e-09..1, 1 is used",
          w + "\"NumMolecules\" 0 is not in 100000..3.4028235e+38, 100000 is used",
          w + "\"CrescentMoon\" -3 is not in -1..1, -1 is used",
          w + "\"Diffuse\"[0] 1e+39 is not in the single range, 1 is used",
          w + "\"CloudAmplitude\" -1e+300 is not in -10..10, -10 is used"},
         ""},
        {"other kinds",
         R"({"Azimuth": "0.5", "Luminance": null, "Primaries": 3, "MieKCoefficient": [0.5, "x", true, 0.25, 9],
             "CloudIterations": 2.6, "Emissive": {"R": 1}, "StarSize": [7]})",
         [](TSkyBoxShaderData& d) {
             // Only entries 0 and 3 are numbers, so only X and W change. Entries of the wrong kind
             // keep their initial values, and the surplus fifth entry 9 is ignored without a
             // warning.
             d.MieKCoefficient.X = 0.5f;
             d.MieKCoefficient.W = 0.25f;
             // 2.6 is not an integer; it rounds to 3 with a warning rather than truncating to 2.
             d.CloudIterations = 3;
         },
         {w + "\"Azimuth\" is a string, not a number; the initial value is kept",
          w + "\"Luminance\" is null, not a number; the initial value is kept",
          w + "\"Primaries\" is a number, not an array; the initial value is kept",
          w + "\"MieKCoefficient\"[1] is a string, not a number; the initial value is kept",
          w + "\"MieKCoefficient\"[2] is a boolean, not a number; the initial value is kept",
          w + "\"CloudIterations\" 2.6 is not an integer in 0..16, 3 is used",
          w + "\"Emissive\" is an object, not an array; the initial value is kept",
          w + "\"StarSize\" is an array, not a number; the initial value is kept"},
         ""},
        {"1e999",
         R"({"Luminance": 1e999})",
         nullptr,
         {},
         "failed to read json data - number out of range (1e999) at byte 14"},
        {"truncated",
         R"({"Luminance": 1.5, "Azi)",
         nullptr,
         {},
         "missing closing quote; last read: '\"Azi'; expected string literal at byte 23"},
        {"an array",
         "  [1, 2]",
         nullptr,
         {},
         "failed to read sky box settings - the document is an array, not an object at byte 2"},
        {"a number",
         "7",
         nullptr,
         {},
         "failed to read sky box settings - the document is a number, not an object at byte 0"},
        {"deep nesting", deep, nullptr, {}, "failed to read json data - nesting deeper than 256 levels at byte 267"},
        {"2 MiB",
         huge,
         nullptr,
         {},
         "failed to read sky box settings - text of " + std::to_string(huge.size()) +
             " bytes is larger than 1048576 bytes at byte 1048576"},
        {"empty text", "", nullptr, {}, "failed to read json data - "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh capture per case keeps each case's warnings apart.
        TLogCapture log;
        // A failed read must throw and log nothing, so no warning appears for a file that is
        // rejected anyway.
        if (!c.Error.empty()) {
            const std::string error = ErrorOf<EJSONError>([&] { SkyBoxFromJSON(c.Text); });
            // A substring match, since the message carries more text. The empty-text case, for
            // instance, matches only its prefix.
            EXPECT_NE(error.find(c.Error), std::string::npos) << error;
            EXPECT_TRUE(log.Lines().empty());
            continue;
        }
        TSkyBoxShaderData expected = initial;
        // Cases with no Expect expect the initial record unchanged.
        if (c.Expect) c.Expect(expected);
        EXPECT_TRUE(SameRecord(SkyBoxFromJSON(c.Text), expected));
        EXPECT_EQ(log.Lines(), c.Warnings);
    }
}

namespace {

using procedural_sky::TVec3;

// Pixels of the procedural sky that are not finite, over directions all round, for three eyes in a 640 x 480 view
// (the sun's place, and so sunfade, follows the eye).
int NonFinitePixels(const TSkyBoxShaderData& AData) {
    // Resolution is fixed at 640 x 480 because the sun's direction depends on the view size as
    // well as the eye.
    int count = 0;
    TSkyBoxShaderData d = AData;
    d.Resolution = {640, 480, 0, 0};
    // The third eye lies outside the view and off the plane, pushing the sun far from its origin
    // placement.
    for (const TVector3D eye : {TVector3D{0, 0, 0, 1}, TVector3D{320, 240, 0, 1}, TVector3D{-500, 1000, 3, 1}}) {
        d.EyePos = eye;
        for (const TVec3& direction : procedural_sky::ViewDirections())
            if (!procedural_sky::ProceduralSky(d, direction).IsFinite()) ++count;
    }
    return count;
}

}  // namespace

// Each case sets a value known to break a formula and names the field the upload must change. It
// requires that field to land in [Min, Max] and that the uploaded record renders with no
// non-finite pixel.
TEST(SkyBoxConfigTest, UploadNudgesTheValuesThatGiveNonFinitePixels) {
    constexpr float kMax = std::numeric_limits<float>::max();
    struct TCase {
        const char* Name;
        std::function<void(TSkyBoxShaderData&)> Set;
        std::function<float(const TSkyBoxShaderData&)> Field;  // the field the nudge changes
        float Min, Max;                                        // where the uploaded value must lie
        bool RawNonFinite;  // false where single-precision rounding happens to save the host (not the GPU)
    };
    const std::vector<TCase> cases = {
        {"Luminance 0 (log2 of infinity)", [](auto& d) { d.Luminance = 0; }, [](auto& d) { return d.Luminance; }, 1e-6f,
         1e-6f, true},
        {"Luminance 10 (negative tone curve)", [](auto& d) { d.Luminance = 10; }, [](auto& d) { return d.Luminance; },
         1.189f, 1.189f, true},
        {"TonemapWeighting 0 (whiteScale 1 / 0)", [](auto& d) { d.TonemapWeighting = 0; },
         [](auto& d) { return d.TonemapWeighting; }, 1e-4f, 1e-4f, false},
        {"DepolarizationFactor 6/7", [](auto& d) { d.DepolarizationFactor = 6.0f / 7.0f; },
         [](auto& d) { return d.DepolarizationFactor; }, 0.857f, 0.857f, true},
        {"DepolarizationFactor 1", [](auto& d) { d.DepolarizationFactor = 1; },
         [](auto& d) { return d.DepolarizationFactor; }, 0.857f, 0.857f, true},
        {"Rayleigh 0", [](auto& d) { d.Rayleigh = 0; }, [](auto& d) { return d.Rayleigh; }, 0.6f, 0.6f, true},
        {"RefractiveIndex 1 with MieCoefficient 0 (0 / 0)",
         [](auto& d) {
             // Both zero together: the comment on this case names the 0 / 0 they cause, and the
             // upload raises RefractiveIndex just above 1, at most 1.0001.
             d.RefractiveIndex = 1;
             d.MieCoefficient = 0;
         },
         [](auto& d) { return d.RefractiveIndex; }, std::nextafter(1.0f, 2.0f), 1.0001f, true},
        {"NumMolecules at its maximum with MieCoefficient 0 (3N overflows)",
         [](auto& d) {
             // At the largest float, 3N overflows; the upload lowers NumMolecules somewhere in
             // 1e5..1e38.
             d.NumMolecules = kMax;
             d.MieCoefficient = 0;
         },
         [](auto& d) { return d.NumMolecules; }, 1e5f, 1e38f, true},
        {"NumMolecules at its minimum with the shortest waves (betaR overflows)",
         [](auto& d) {
             // Every factor is pushed toward a large betaR. Here the upload raises NumMolecules
             // into 1e14..1e16.
             d.NumMolecules = 1e5f;
             d.Primaries = {1e-9f, 1e-9f, 1e-9f};
             d.RefractiveIndex = 2;
             d.DepolarizationFactor = 0.857f;
             d.Rayleigh = 100;
         },
         [](auto& d) { return d.NumMolecules; }, 1e14f, 1e16f, true},
        {"RefractiveIndex 0 mirrors to the same (n^2 - 1)^2", [](auto& d) { d.RefractiveIndex = 0; },
         [](auto& d) { return d.RefractiveIndex; }, 1.41421354f, 1.41421354f, true},
        {"MieV 10 (betaM overflows)", [](auto& d) { d.MieV = 10; }, [](auto& d) { return d.MieV; }, 6.1f, 6.3f, true},
        {"MieDirectionalG 2 (negative phase)",
         [](auto& d) {
             d.MieDirectionalG = 2;
             d.MieCoefficient = 1;
         },
         [](auto& d) { return d.MieDirectionalG; }, 0.999f, 0.999f, false},
        {"CrescentOfs at the single range's ends",
         [](auto& d) {
             // The largest floats either way; the upload brings X down to exactly 1e12.
             d.CrescentOfs = {kMax, -kMax};
         },
         [](auto& d) { return d.CrescentOfs.X; }, 1e12f, 1e12f, false},
        {"a record set whole, past the clamps",
         [](auto& d) {
             // These three values lie past the clamps, as a record assigned directly can be; the
             // upload must clamp them as the reader would.
             d.Luminance = std::numeric_limits<float>::quiet_NaN();
             d.CloudIterations = 1000000000;
             d.Primaries.Y = -1;
         },
         [](auto& d) {
             // The result is 1 only when all three are repaired: NaN Luminance back to 1.1735, 1e9
             // iterations to 16, and Primaries.Y from -1 to 1e-9. Min and Max of 1 then test them
             // together.
             return d.Luminance == 1.1735f && d.CloudIterations == 16 && d.Primaries.Y == 1e-9f ? 1.0f : 0.0f;
         },
         1, 1, true},
        {"StarDensity 1000 (stars divide by 0)", [](auto& d) { d.StarDensity = 1000; },
         [](auto& d) { return d.StarDensity; }, 999, 999, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from Initial, so only its own changes can break the sky.
        TSkyBoxShaderData raw = TSkyBoxShaderData::Initial();
        c.Set(raw);
        const TSkyBoxShaderData uploaded = SkyBoxUploadValues(raw);
        EXPECT_GE(c.Field(uploaded), c.Min);
        EXPECT_LE(c.Field(uploaded), c.Max);
        // Only where the host's float arithmetic really fails, so the case proves the nudge was
        // needed.
        if (c.RawNonFinite) {
            EXPECT_GT(NonFinitePixels(raw), 0);
        }
        // Every case, flagged or not, must render finite once uploaded.
        EXPECT_EQ(NonFinitePixels(uploaded), 0);
    }
    // The tone curve is 0 at 0 in exact arithmetic: single precision leaves the host a rounding residue, nothing
    // a GPU compiler is bound to keep.
    EXPECT_LT(std::fabs(procedural_sky::Uncharted2Tonemap(procedural_sky::Splat(0)).X), 1e-7f);

    // Sound settings go up unchanged: the initial ones, and others near the edges of the nudges.
    TSkyBoxShaderData changed = TSkyBoxShaderData::Initial();
    // Each value sits on the sound side of a case above. StarDensity is 900 against the 1000
    // nudged to 999, and MieCoefficient is 0 with RefractiveIndex 1.0003 instead of 1.
    changed.Luminance = 1;
    changed.TonemapWeighting = 0.5f;
    changed.DepolarizationFactor = 0.035f;
    changed.Rayleigh = 2;
    changed.MieDirectionalG = 0.8f;
    changed.MieV = 3.936f;
    changed.RefractiveIndex = 1.0003f;
    changed.MieCoefficient = 0;
    changed.StarDensity = 900;
    changed.CrescentOfs = {1e6f, -1e6f};
    for (const TSkyBoxShaderData& sound : {TSkyBoxShaderData::Initial(), changed})
        EXPECT_TRUE(SameRecord(SkyBoxUploadValues(sound), sound));
}

// Random settings within the ranges, their ends picked often, with the scattering switched off now and then: once
// nudged, no pixel of the sky is anything but finite. (A negative CrescentMoon is left out: the moon's dark side
// goes below zero whatever the values.)
TEST(SkyBoxConfigTest, UploadedSettingsWithinTheRangesGiveFinitePixels) {
    // Each entry pairs a range name with an accessor returning a reference to that float. One loop
    // can then set scalars and single components, with lettered names picking the component
    // ranges.
    struct TField {
        const char* Name;
        float& (*Slot)(TSkyBoxShaderData&);
    };
// The captureless lambda converts to the plain function pointer Slot expects.
#define SKY_SLOT(name, member)                                        \
    {                                                                 \
        name, [](TSkyBoxShaderData& d) -> float& { return d.member; } \
    }
    const TField fields[] = {
        SKY_SLOT("CrescentMoon", CrescentMoon),
        SKY_SLOT("MoonSurface", MoonSurface),
        SKY_SLOT("DepolarizationFactor", DepolarizationFactor),
        SKY_SLOT("Luminance", Luminance),
        SKY_SLOT("MieCoefficient", MieCoefficient),
        SKY_SLOT("MieDirectionalG", MieDirectionalG),
        SKY_SLOT("MieV", MieV),
        SKY_SLOT("MieZenithLength", MieZenithLength),
        SKY_SLOT("MieKCoefficientX", MieKCoefficient.X),
        SKY_SLOT("MieKCoefficientY", MieKCoefficient.Y),
        SKY_SLOT("MieKCoefficientZ", MieKCoefficient.Z),
        SKY_SLOT("PrimariesA", Primaries.X),
        SKY_SLOT("PrimariesB", Primaries.Y),
        SKY_SLOT("PrimariesC", Primaries.Z),
        SKY_SLOT("NumMolecules", NumMolecules),
        SKY_SLOT("Rayleigh", Rayleigh),
        SKY_SLOT("RayleighZenithLength", RayleighZenithLength),
        SKY_SLOT("RefractiveIndex", RefractiveIndex),
        SKY_SLOT("SunAngularDiameterDegrees", SunAngularDiameterDegrees),
        SKY_SLOT("SunIntensityFactor", SunIntensityFactor),
        SKY_SLOT("SunIntensityFalloffSteepness", SunIntensityFalloffSteepness),
        SKY_SLOT("TonemapWeighting", TonemapWeighting),
        SKY_SLOT("Turbidity", Turbidity),
        SKY_SLOT("Inclination", Inclination),
        SKY_SLOT("Azimuth", Azimuth),
        SKY_SLOT("CrescentOfsX", CrescentOfs.X),
        SKY_SLOT("CrescentOfsY", CrescentOfs.Y),
    };
#undef SKY_SLOT
    // The fixed seed makes every run draw the same 400 rounds, so a failure repeats.
    std::mt19937 random(23);
    const auto uniform = [&] { return std::uniform_real_distribution<double>(0, 1)(random); };
    int bad = 0;
    for (int round = 0; round < 400; ++round) {
        TSkyBoxShaderData d = TSkyBoxShaderData::Initial();
        std::string settings;
        for (const TField& field : fields) {
            const TSkyBoxFieldRange& range = SkyBoxRange(field.Name);
            const double lo = range.Min, hi = range.Max;
            double value;
            // One in five each: low end, high end, linear, logarithmic, or left at the initial
            // value.
            switch (random() % 5) {
                case 0:
                    value = lo;
                    break;
                case 1:
                    value = hi;
                    break;
                case 2:
                    value = lo + (hi - lo) * uniform();
                    break;
                case 3:
                    // Logarithmic spreads values across decades when lo > 0, e.g. NumMolecules
                    // 1e5..3.4e38. Otherwise it falls back to 0..1 whatever the range, so Azimuth
                    // gets only 0..1 here.
                    value = lo > 0 ? lo * std::pow(hi / lo, uniform()) : uniform();
                    break;
                default:
                    continue;  // the initial value
            }
            const std::string_view name = field.Name;
            // fabs folds -1..1 onto 0..1, keeping the moon's lit side.
            if (name == "CrescentMoon") value = std::fabs(value);
            // The scattering's zeros: no Mie scattering, no Rayleigh scattering.
            if (name == "MieCoefficient" && random() % 3 == 0) value = 0;
            if (name == "RefractiveIndex" && random() % 3 == 0) value = 1;
            field.Slot(d) = static_cast<float>(value);
            // The stored float, after narrowing, is what goes into the failure message.
            settings += std::string(name) + "=" + std::to_string(field.Slot(d)) + " ";
        }
        // bad counts every failing round, but only the first three print their settings.
        if (NonFinitePixels(SkyBoxUploadValues(d)) != 0 && ++bad <= 3) ADD_FAILURE() << settings;
    }
    EXPECT_EQ(bad, 0);
}
