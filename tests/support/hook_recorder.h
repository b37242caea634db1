// Records what reaches the context's error hook while alive.
#pragma once

#include <string>
#include <vector>

#include "engine/context/context.h"

// One entry per call of the context error hook: the category and message it was given, in call
// order.
struct THookRecord {
    TContextErrorCategory Category;
    std::string Message;
};

class THookRecorder {
public:
    THookRecorder() {
        // Overwrites whatever hook was set. The lambda captures this, so copies are deleted, and
        // the destructor sets the hook to null instead of restoring it. Recorders therefore must
        // not overlap.
        TQuillonContext::ContextErrorHook = [this](TObject*, TContextErrorCategory ACategory,
                                                   const std::string& AMessage) {
            Records.push_back({ACategory, AMessage});
        };
    }
    ~THookRecorder() { TQuillonContext::ContextErrorHook = nullptr; }
    THookRecorder(const THookRecorder&) = delete;
    THookRecorder& operator=(const THookRecorder&) = delete;

    std::vector<THookRecord> Records;
};
