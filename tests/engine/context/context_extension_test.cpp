/*
 * Tests the extension registry: splitting a driver's extension string, looking names up without
 * regard to case, refusing to build the registry when no graphics API class is registered, filling
 * it late once a GL context exists, and matching the driver under a real OpenGL context.
 * TFixedExtensions fills the registry from fixed text, so the sorting and lookup rules are checked
 * without GL. The registry and its registered class are static and shared, so a test that swaps
 * the class restores it afterwards. The early-question test runs in a fresh process so that it
 * starts with no shared context.
 */
#include "engine/context/context_extension.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/context_extension_opengl.h"
#include "engine/context/context_gles_linux.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "support/fresh_process.h"
#include "support/registered_gl_test.h"

namespace {

using Names = std::vector<std::string>;

// A registry filled from a given string, as a driver would answer.
class TFixedExtensions : public TExtensions {
public:
    // Only stores the text; nothing is split until LoadExtensions runs.
    explicit TFixedExtensions(std::string AText) : FText(std::move(AText)) {}
    // The registry keeps the renderer upper-cased, so "Some Renderer 1.0" reads back as "SOME
    // RENDERER 1.0".
    void LoadExtensions() override { Fill(FText, "Some Renderer 1.0"); }

private:
    std::string FText;
};

// Case-insensitive strict order used to check sorting: "GL_ARB_a" lowers to "gl_arb_a", which
// precedes "gl_ext_lower" since 'a' < 'e'. The cast to unsigned char keeps negative chars away
// from std::tolower.
bool LessText(const std::string& A, const std::string& B) {
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) < std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

TEST(ExtensionString, SplitsAtSpacesWithoutEmptyNames) {
    struct TCase {
        const char* Text;
        Names Expected;
    };
    const TCase cases[] = {
        {"GL_A GL_B GL_C", {"GL_A", "GL_B", "GL_C"}},
        {"GL_A GL_B ", {"GL_A", "GL_B"}},  // drivers end the string with a space
        {"GL_A  GL_B", {"GL_A", "GL_B"}},
        {" GL_A", {"GL_A"}},
        {"GL_A", {"GL_A"}},
        {"", {}},
        {"   ", {}},
    };
    // Streaming the text names the failing case.
    for (const TCase& c : cases) EXPECT_EQ(TExtensions::SplitExtensionString(c.Text), c.Expected) << c.Text;
}

TEST(ExtensionLookup, IgnoresCaseAndMatchesWholeNamesOnly) {
    // Four names in mixed case with a trailing space, which must not add a fifth, empty name.
    TFixedExtensions registry("GL_ARB_texture_compression gl_ext_lower GL_EXT_direct_state_access GL_ARB_a ");
    registry.LoadExtensions();
    ASSERT_TRUE(registry.IsLoaded());
    EXPECT_TRUE(std::is_sorted(registry.GetExtensions().begin(), registry.GetExtensions().end(), LessText));
    EXPECT_EQ(registry.GetExtensions().size(), 4u);
    EXPECT_EQ(registry.GetRenderer(), "SOME RENDERER 1.0");

    struct TCase {
        const char* Name;
        bool Present;
    };
    // Prefixes ("GL_ARB", "GL_ARB_texture") and a longer name are absent, so lookup compares whole
    // names, not substrings.
    const TCase cases[] = {
        {"GL_ARB_texture_compression", true},
        {"gl_arb_texture_compression", true},
        {"GL_EXT_LOWER", true},
        {"GL_ARB_a", true},
        {"GL_ARB_texture", false},
        {"GL_ARB_texture_compressionX", false},
        {"GL_ARB", false},
        {"", false},
        {"GL_ARB_b", false},
    };
    for (const TCase& c : cases) EXPECT_EQ(registry.GetExtension(c.Name), c.Present) << c.Name;
}

TEST(ExtensionSlot, WithoutARegisteredClassTheRegistryIsRefused) {
    // Clearing the class and freeing the registry makes Registry() try to build anew; the old
    // class is put back at the end.
    const TExtensionsClass* previous = TExtensions::SetRegisteredClass(nullptr);
    TExtensions::FreeRegistry();
    TLogCapture log;
    // Even with no class set, RegisteredClass() answers with the base class, whose name starts the
    // message.
    EXPECT_STREQ(TExtensions::RegisteredClass().ClassName(), "TExtensions");
    try {
        TExtensions::Registry();
        ADD_FAILURE() << "a registry was made without a class";
    } catch (const EContext3DException& e) {
        EXPECT_EQ(std::string(e.what()), "TExtensions is not registered: no graphics API class provides extensions");
        // The same message is also logged with a "[Context Exception]" prefix.
        EXPECT_TRUE(log.Contains("[Context Exception]: TExtensions is not registered"));
    }
    // HasExtension goes through the registry, so it throws too instead of answering false.
    EXPECT_THROW(TExtensions::HasExtension("GL_ARB_texture_compression"), EContext3DException);
    TExtensions::SetRegisteredClass(previous);
}

// Asked before any GL context exists, the registry answers "absent" without touching GL, and is filled for real
// once a context is current instead of staying empty for the rest of the process.
TEST(ExtensionRegistryLife, AnEarlyQuestionNeitherCrashesNorHidesExtensionsForLater) {
    RunInFreshProcess([] {
        RegisterContextOpenGLClasses();
        ASSERT_EQ(TGLSharedContext::Get(), nullptr);
        // With no shared context the answer is false and the registry stays unloaded and empty, so
        // a later question can still load it.
        EXPECT_FALSE(TExtensions::HasExtension("GL_ARB_texture_compression"));
        EXPECT_FALSE(TExtensions::Registry().IsLoaded());
        EXPECT_TRUE(TExtensions::Registry().GetExtensions().empty());

        TLogCapture quiet;
        ASSERT_TRUE(TQuillonContext::IsContextAvailable());
        // Once a context is available, the same question fills the registry from the driver.
        EXPECT_TRUE(TExtensions::HasExtension("GL_ARB_texture_compression"));
        EXPECT_TRUE(TExtensions::Registry().IsLoaded());
        EXPECT_EQ(TQuillonContext::DirectStateAccess(), DSA_EXT);
        // Runs inside the child process, so the parent's registration is untouched.
        UnregisterContextOpenGLClasses();
    });
}

class OpenGLExtensionsTest : public RegisteredGLTest {};

TEST_F(OpenGLExtensionsTest, TheRegistryHoldsTheDriversExtensions) {
    const TExtensions& registry = TExtensions::Registry();
    ASSERT_TRUE(registry.IsLoaded());
    EXPECT_STREQ(TExtensions::RegisteredClass().ClassName(), "TOpenGLExtensions");
    // The registry holds exactly as many names as the driver's string splits into.
    EXPECT_EQ(registry.GetExtensions().size(),
              TExtensions::SplitExtensionString(TQuillonContext::GetExtensionString()).size());
    EXPECT_EQ(registry.GetExtensions().size(), TGLSharedContext::Get()->GetExtensions().size());
    EXPECT_TRUE(std::is_sorted(registry.GetExtensions().begin(), registry.GetExtensions().end(), LessText));
    std::string renderer = TQuillonContext::GetRendererName();
    // Upper-cases the driver's renderer name to match how the registry stores it.
    for (char& c : renderer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(registry.GetRenderer(), renderer);

    EXPECT_TRUE(TExtensions::HasExtension("GL_ARB_texture_compression"));
    EXPECT_TRUE(TExtensions::HasExtension("gl_arb_texture_compression"));
    EXPECT_FALSE(TExtensions::HasExtension("GL_ARB_texture"));
    // A second Registry() call returns the same object rather than building another.
    EXPECT_EQ(&TExtensions::Registry(), &registry) << "made once";
}

// An error queued by unrelated code is neither taken for the query's failure nor swallowed.
TEST_F(OpenGLExtensionsTest, AnErrorLeftByOtherCodeNeitherEmptiesTheRegistryNorIsLost) {
    // Freeing forces the next question to query the driver while an error is already queued.
    TExtensions::FreeRegistry();
    // 0xDEAD is not a valid capability, so GL queues GL_INVALID_ENUM.
    glEnable(0xDEAD);
    EXPECT_TRUE(TExtensions::HasExtension("GL_ARB_texture_compression"));
    int code = 0;
    // The error is still queued afterwards: the query neither failed on it nor cleared it.
    EXPECT_TRUE(TQuillonContext::HasAnyErrors(code));
    EXPECT_EQ(code, GL_INVALID_ENUM);
}
