// Fuzz target: sky box settings files. Whatever the text, reading either refuses it with EJSONError or gives a
// record whose every value lies in its field's range and which writes and reads back unchanged, without warnings.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/scene/skybox_config.h"
#include "framework/log.h"
#include "lib/formats/q3d/json.h"

namespace {

void CheckInRange(const std::string& AKey, int AComponent, double AValue) {
    // The text holds the shortest digits that read back as the single.
    const float value = static_cast<float>(AValue);
    if (!std::isfinite(value) || ClampSkyBoxValue(AKey, value, AComponent) != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static TLogCapture* log = new TLogCapture();  // warnings are expected; kept from the output
    log->Clear();
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    TSkyBoxShaderData data;
    try {
        data = SkyBoxFromJSON(text);
    } catch (const EJSONError&) {
        return 0;
    }
    const std::string written = SkyBoxToJSON(data);
    const TJSONValue tree = ParseJSONText(written);
    for (const TJSONPair& pair : tree.Pairs()) {
        if (pair.Value.IsArray()) {
            for (size_t i = 0; i < pair.Value.Items().size(); ++i)
                CheckInRange(pair.Key, static_cast<int>(i), pair.Value.Items()[i].AsNumber());
        } else {
            CheckInRange(pair.Key, 0, pair.Value.AsNumber());
        }
    }
    if (ClampCloudIterations(data.CloudIterations) != data.CloudIterations) std::abort();
    log->Clear();
    const TSkyBoxShaderData again = SkyBoxFromJSON(written);
    if (std::memcmp(&again, &data, sizeof(data)) != 0 || !log->Lines().empty()) std::abort();
    return 0;
}
