// The demonstration's form in a real GLFW window (run under a virtual X server).
#include <gtest/gtest.h>

#include <memory>

#include "app/demo_run.h"
#include "app/form2.h"
#include "framework/application.h"
#include "framework/bitmap.h"
#include "framework/platform/window_host.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

namespace {

TAlphaColor PixelAt(TBitmap& ABitmap, int AX, int AY) {
    TBitmapData data;
    EXPECT_TRUE(ABitmap.Map(TMapAccess::Read, data));
    const TAlphaColor pixel = data.GetPixel(AX, AY);
    ABitmap.Unmap(data);
    return pixel;
}

}  // namespace

TEST(Form2Window, ShowsTheViewportWithTheFogPanelOverIt) {
    Application().Initialize();
    TWindowHost host(640, 480, "Form2");
    TOpenGLClasses classes;
    TForm2* form = CreateComponent<TForm2>(nullptr);
    host.Attach(*form);
    EXPECT_GT(host.RunFrames(10, 20), 0);

    TBitmap picture;
    host.CaptureToBitmap(picture);
    ASSERT_EQ(picture.GetWidth(), 640);
    ASSERT_EQ(picture.GetHeight(), 480);

    // Above the panel the window shows the viewport's last frame: the background above the floor's far edge, the lit
    // planks below it. The panel is drawn over the bottom of it.
    ASSERT_NE(form->QuillonViewport1->GetBitmap(), nullptr);
    const TAlphaColor background = PixelAt(picture, 320, 40);
    EXPECT_EQ(background & 0x00FFFFFF, form->QuillonViewport1->GetColor() & 0x00FFFFFF);
    const TAlphaColor floor = PixelAt(picture, 320, 240);
    EXPECT_EQ(floor & 0x00FFFFFF, PixelAt(*form->QuillonViewport1->GetBitmap(), 320, 240) & 0x00FFFFFF);
    EXPECT_GT(floor >> 16 & 0xFF, (floor & 0xFF) + 8) << "wood: more red than blue";
    int differing = 0;
    for (int y = 272; y < 472; y += 4)
        for (int x = 8; x < 632; x += 4)
            differing += (PixelAt(picture, x, y) & 0x00FFFFFF) != (background & 0x00FFFFFF);
    EXPECT_GT(differing, 500) << "the fog panel's widgets show over the viewport";

    // The viewport keeps rendering at its fixed rate while the window runs.
    const long long before = form->QuillonViewport1->GetRenderedFrames();
    host.RunFor(0.5);
    EXPECT_GT(form->QuillonViewport1->GetRenderedFrames(), before);
    delete form;
}

TEST(Form2Window, EscClosesTheWindowUnlessADropDownIsOpen) {
    Application().Initialize();
    TWindowHost host(640, 480, "Form2");
    host.SetCloseOnEscape(true);
    TOpenGLClasses classes;
    std::unique_ptr<TForm2, TFormDeleter> form(CreateComponent<TForm2>(nullptr));
    host.Attach(*form);
    host.RunFrames(2, 10);
    ASSERT_FALSE(host.ShouldStop());

    // Input reaches the window's own handler chains, as the window system's events do.
    GLFWwindow* window = host.GetWindow();
    GLFWkeyfun key = glfwSetKeyCallback(window, nullptr);
    glfwSetKeyCallback(window, key);
    GLFWmousebuttonfun button = glfwSetMouseButtonCallback(window, nullptr);
    glfwSetMouseButtonCallback(window, button);
    GLFWcursorenterfun enter = glfwSetCursorEnterCallback(window, nullptr);
    glfwSetCursorEnterCallback(window, enter);
    ASSERT_TRUE(key != nullptr && button != nullptr && enter != nullptr);
    const auto press = [&](int AKey) {
        key(window, AKey, 0, GLFW_PRESS, 0);
        host.Step(0);
        key(window, AKey, 0, GLFW_RELEASE, 0);
        host.Step(0);
    };
    const auto click = [&](TPointF AAt) {
        glfwSetCursorPos(window, AAt.X, AAt.Y);
        enter(window, GLFW_TRUE);
        button(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        host.RunFrames(1, 5);
        button(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
        host.RunFrames(2, 5);
    };
    const auto dropDownOpen = [&] {
        host.GetCanvas().MakeImGuiCurrent();
        return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    };

    press(GLFW_KEY_A);
    EXPECT_FALSE(host.ShouldStop()) << "other keys leave the window open";

    // The fog function's drop-down takes the key while it is open.
    const TRectF box = form->ComboBox1->GetAbsoluteRect();
    click({(box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2});
    ASSERT_TRUE(dropDownOpen());
    press(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(host.ShouldStop()) << "Esc over an open drop-down";

    click({320, 40});  // beside the list: it closes
    ASSERT_FALSE(dropDownOpen());
    press(GLFW_KEY_ESCAPE);
    EXPECT_TRUE(host.ShouldStop());
}
