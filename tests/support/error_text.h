// The message of the exception an action raises, for comparing error texts word for word.
#pragma once

#include <functional>
#include <string>

#include "framework/exceptions.h"

// Runs AAction and answers the message of the TError it raises ("" when it raises none). Other exceptions pass.
template <class TError = Exception>
std::string ErrorOf(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const TError& e) {
        return e.what();
    }
    return "";
}

inline std::string ContextErrorOf(const std::function<void()>& AAction) {
    return ErrorOf<EContext3DException>(AAction);
}
