// The form's dispatch of pointer input to its controls: the control under the pointer, capture, the wheel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/control.h"
#include "framework/form.h"

namespace {

// Records every mouse event of the controls it watches as "name:kind x,y".
struct TMouseLog {
    // Lines appear in the order the controls receive the events.
    std::vector<std::string> Lines;

    // Replaces the control's three mouse handlers; the handlers capture this, so the log must
    // outlive any event they receive.
    void Watch(TControl& AControl, const std::string& AName) {
        auto line = [this, AName](const char* AKind, float AX, float AY) {
            // Coordinates are local to the control and truncated to int: form point (20, 20) on a
            // at (10, 10) logs "10,10".
            Lines.push_back(AName + ":" + AKind + " " + std::to_string(int(AX)) + "," + std::to_string(int(AY)));
        };
        AControl.OnMouseDown = [line](TObject*, TMouseButton, TShiftState, float X, float Y) { line("down", X, Y); };
        AControl.OnMouseMove = [line](TObject*, TShiftState, float X, float Y) { line("move", X, Y); };
        AControl.OnMouseUp = [line](TObject*, TMouseButton, TShiftState, float X, float Y) { line("up", X, Y); };
    }
};

// A 100 x 100 form with two side-by-side 40 x 40 controls: "a" at (10, 10), "b" at (50, 10).
struct FormMouse : ::testing::Test {
    void SetUp() override {
        form = std::make_unique<TForm>(nullptr);
        form->SetClientSize(100, 100);
        a = Add("a", 10);
        b = Add("b", 50);
    }
    TControl* Add(const std::string& AName, float AX) {
        // The form is both owner and parent of each control.
        auto* control = new TControl(form.get());
        control->SetParent(form.get());
        control->SetBounds(AX, 10, 40, 40);
        log.Watch(*control, AName);
        return control;
    }

    std::unique_ptr<TForm> form;
    TControl* a = nullptr;
    TControl* b = nullptr;
    TMouseLog log;
};

}  // namespace

// Without capture, the move to (60, 20) lands on b at (50, 10), giving b-local 10,10; the later
// move to (70, 30) gives 20,20. With capture, a gets the move and release at a-local 60-10, 20-10
// = 50,10, outside its own bounds.
TEST_F(FormMouse, EventsGoToTheControlUnderThePointerOrToTheOneHoldingTheCapture) {
    struct Case {
        const char* What;
        bool AutoCapture;
        std::vector<std::string> Expected;
    };
    // Press on a, drag over to b, release there, move on.
    const Case cases[] = {
        {"without capture every event finds its own control",
         false,
         {"a:down 10,10", "b:move 10,10", "b:up 10,10", "b:move 20,20"}},
        {"with capture a keeps the drag and the release; then the pointer is free again",
         true,
         {"a:down 10,10", "a:move 50,10", "a:up 50,10", "b:move 20,20"}},
    };
    for (const Case& c : cases) {
        log.Lines.clear();
        // One pair of controls serves both cases; the release clears any capture, so each case
        // starts with no captured control.
        a->SetAutoCapture(c.AutoCapture);
        form->MouseDownAt(TMouseButton::mbLeft, ssLeft, {20, 20});
        EXPECT_EQ(form->GetCaptured(), c.AutoCapture ? a : nullptr) << c.What;
        form->MouseMoveAt(ssLeft, {60, 20});
        form->MouseUpAt(TMouseButton::mbLeft, 0, {60, 20});
        EXPECT_EQ(form->GetCaptured(), nullptr) << c.What;
        form->MouseMoveAt(0, {70, 30});
        EXPECT_EQ(log.Lines, c.Expected) << c.What;
    }
}

TEST_F(FormMouse, TheCaptureLastsUntilTheLastButtonIsUpAndEndsWithItsControl) {
    a->SetAutoCapture(true);
    form->MouseDownAt(TMouseButton::mbLeft, ssLeft, {20, 20});
    // Pressed over b, yet a hears it because a still holds the capture.
    form->MouseDownAt(TMouseButton::mbRight, ssLeft | ssRight, {60, 20});
    form->MouseUpAt(TMouseButton::mbLeft, ssRight, {60, 20});
    EXPECT_EQ(form->GetCaptured(), a) << "the right button is still down";
    form->MouseUpAt(TMouseButton::mbRight, 0, {60, 20});
    EXPECT_EQ(form->GetCaptured(), nullptr);
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"a:down 10,10", "a:down 50,10", "a:up 50,10", "a:up 50,10"}));

    // Freed or taken out of the form in the middle of a drag: the rest of the drag finds its own control.
    form->MouseDownAt(TMouseButton::mbLeft, ssLeft, {20, 20});
    // Deleting the captured control mid-drag drops the capture, so this move goes to b under the
    // pointer.
    delete a;
    form->MouseMoveAt(ssLeft, {60, 20});
    EXPECT_EQ(form->GetCaptured(), nullptr);
    b->SetAutoCapture(true);
    form->MouseDownAt(TMouseButton::mbLeft, ssLeft, {60, 20});
    // Taken out of the form while holding the capture: the form drops it and b gets no release.
    b->SetParent(nullptr);
    form->MouseUpAt(TMouseButton::mbLeft, 0, {60, 20});
    EXPECT_EQ(form->GetCaptured(), nullptr);
    EXPECT_EQ(log.Lines.back(), "b:down 10,10") << "a control outside the form hears nothing more";
    delete b;
}

// inner sits at a-local (0, 0), so form point (12, 12) hits it at (2, 2). inner does not handle
// the wheel, so the event climbs to a, which does, and the form is not asked. (95, 95) is over no
// control, so only the form handles it; once its handler is gone, nothing handles the wheel and
// the call returns false.
TEST_F(FormMouse, TheWheelClimbsToTheFirstControlThatHandlesIt) {
    auto* inner = new TControl(form.get());
    inner->SetParent(a);
    inner->SetBounds(0, 0, 10, 10);
    std::vector<std::string> seen;
    // Builds a wheel handler that records its name and delta and reports AHandles as the result.
    auto handler = [&seen](const char* AName, bool AHandles) {
        return [&seen, AName, AHandles](TObject*, TShiftState, int ADelta, bool& AHandled) {
            seen.push_back(std::string(AName) + " " + std::to_string(ADelta));
            AHandled = AHandles;
        };
    };
    inner->OnMouseWheel = handler("inner", false);
    a->OnMouseWheel = handler("a", true);
    form->OnMouseWheel = handler("form", true);
    EXPECT_TRUE(form->MouseWheelAt(0, 120, {12, 12}));
    EXPECT_TRUE(form->MouseWheelAt(0, -120, {95, 95}));
    form->OnMouseWheel = nullptr;
    EXPECT_FALSE(form->MouseWheelAt(0, 240, {95, 95}));
    EXPECT_EQ(seen, (std::vector<std::string>{"inner 120", "a 120", "form -120"}));
}
