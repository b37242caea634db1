// The pass programs word for word: each registered text equals its golden file (see golden/README.md).
#include <gtest/gtest.h>

#include <string>

#include "engine/rendering/controller_passes_deferred_composite.h"
#include "engine/rendering/controller_passes_fxaa.h"
#include "support/golden_text.h"

namespace {

struct TProgramCase {
    const char* File;
    std::string (*Text)();
};

const TProgramCase kPrograms[] = {
    {"fxaa.fvs", &TFXAAMaterial::VertexProgram},
    {"fxaa.fps", &TFXAAMaterial::FragmentProgram},
    {"deferred_composite.fvs", &TDeferredCompositeMaterial::VertexProgram},
    {"deferred_composite.fps", &TDeferredCompositeMaterial::FragmentProgram},
};

TEST(PassPrograms, EveryProgramEqualsItsGoldenText) {
    for (const TProgramCase& program : kPrograms) {
        SCOPED_TRACE(program.File);
        const std::string text = program.Text();
        ExpectGoldenText(text, "engine/rendering/golden", program.File);
        // Registered texts end every line with CR LF, the last one included.
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
    }
}

}  // namespace
