/*
 * Keeps one process-wide list of the extensions a graphics driver advertises and answers name
 * questions on it, ignoring letter case. Fill splits the driver's space-separated string and sorts
 * it with the same case-folding comparison that GetExtension's binary search uses, so the two must
 * stay in step. Registry builds the list through whichever class sits in the slot and keeps trying
 * on later calls until a filled registry appears. SetRegisteredClass swaps the slot, and
 * FreeRegistry drops the list so the next question builds it again.
 */
#include "engine/context/context_extension.h"

#include <algorithm>

#include "engine/context/context.h"
#include "engine/context/context_messages.h"

namespace {

// The fallback slot occupant; GClass points here whenever no API class is installed, so it is
// never null.
const TExtensionsClass GBaseClass;
const TExtensionsClass* GClass = &GBaseClass;
// Outlives static destruction, so a context holder freed at exit can still forget it.
std::unique_ptr<TExtensions>& GRegistry = *new std::unique_ptr<TExtensions>();

// ASCII-only folding that does not depend on the locale, so the sort and the search always fold
// the same way.
char Lower(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

char Upper(char C) {
    return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C;
}

// Case-insensitive ordering; equal names differing only in case compare equal.
int CompareText(std::string_view A, std::string_view B) {
    const size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) {
        const char a = Lower(A[i]), b = Lower(B[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    // When one name is a prefix of the other, the shorter sorts first: "gl_arb" comes before
    // "GL_ARB_sync".
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

}  // namespace

TExtensionsClass::~TExtensionsClass() = default;

std::unique_ptr<TExtensions> TExtensionsClass::Create() const {
    TQuillonContext::RaiseContextError(nullptr, context_messages::ExtensionsClassNotRegistered);
}

TExtensions::~TExtensions() = default;

bool TExtensions::GetExtension(std::string_view AName) const {
    // Finds the first name not below AName under the same order Fill sorted by; a case-only
    // difference still matches, e.g. "gl_arb_sync" finds "GL_ARB_sync".
    const auto it = std::lower_bound(Extensions.begin(), Extensions.end(), AName,
                                     [](const std::string& a, std::string_view b) { return CompareText(a, b) < 0; });
    return it != Extensions.end() && CompareText(*it, AName) == 0;
}

std::vector<std::string> TExtensions::SplitExtensionString(std::string_view AText) {
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < AText.size()) {
        size_t end = AText.find(' ', pos);
        if (end == std::string_view::npos) end = AText.size();
        // Empty pieces are skipped, so "a  b " gives {"a", "b"} and an empty string gives nothing.
        if (end > pos) names.emplace_back(AText.substr(pos, end - pos));
        pos = end + 1;
    }
    return names;
}

void TExtensions::Fill(std::string_view AExtensionString, std::string_view ARenderer) {
    Extensions = SplitExtensionString(AExtensionString);
    // Stable, so names that differ only in case keep the driver's order among themselves.
    std::stable_sort(Extensions.begin(), Extensions.end(),
                     [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    FRenderer.assign(ARenderer);
    std::transform(FRenderer.begin(), FRenderer.end(), FRenderer.begin(), Upper);
    FLoaded = true;
}

const TExtensionsClass& TExtensions::RegisteredClass() {
    return *GClass;
}

const TExtensionsClass* TExtensions::SetRegisteredClass(const TExtensionsClass* AClass) {
    // Reports null rather than the base, so a caller restoring the result through
    // SetRegisteredClass(null) gets the base back.
    const TExtensionsClass* previous = GClass == &GBaseClass ? nullptr : GClass;
    GClass = AClass != nullptr ? AClass : &GBaseClass;
    return previous;
}

TExtensions& TExtensions::Registry() {
    if (!GRegistry || !GRegistry->IsLoaded()) {
        std::unique_ptr<TExtensions> fresh = GClass->Create();
        if (!fresh)
            TQuillonContext::RaiseContextError(
                nullptr, FormatMessage(context_messages::ExtensionsRegistryMissing, GClass->ClassName()));
        // A registry that came back unloaded is kept only while there is none at all; a loaded one
        // always replaces it, so a later call can still fill the list.
        if (!GRegistry || fresh->IsLoaded()) GRegistry = std::move(fresh);
    }
    return *GRegistry;
}

void TExtensions::FreeRegistry() {
    GRegistry.reset();
}
