// The extension registry: which extensions the graphics driver advertises, asked by name.
//
// The API-neutral class keeps the list; an API class fills it. The API class is chosen through a class slot
// (TExtensions::SetRegisteredClass) and the process keeps one registry, made on first use through that class.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/component.h"

class TExtensions;

// Class-level operations of an extension registry class. This base is what the slot holds while no API class is
// registered: creating a registry through it raises a "not registered" error.
class TExtensionsClass {
public:
    virtual ~TExtensionsClass();
    virtual const char* ClassName() const { return "TExtensions"; }
    // A new registry, filled from the context current on this thread.
    virtual std::unique_ptr<TExtensions> Create() const;
};

class TExtensions : public TObject {
public:
    TExtensions() = default;
    ~TExtensions() override;

    // Fills the list from the current context; leaves it empty (and IsLoaded false) when there is none.
    virtual void LoadExtensions() = 0;

    // True exactly when the list holds AName, ignoring letter case; no prefix or partial matching.
    bool GetExtension(std::string_view AName) const;
    // Sorted without regard to letter case.
    const std::vector<std::string>& GetExtensions() const { return Extensions; }
    // The renderer string in upper case, taken while filling.
    const std::string& GetRenderer() const { return FRenderer; }
    // Whether the list came from a live context (an empty list may also mean "not asked yet").
    bool IsLoaded() const { return FLoaded; }

    // The names of a space-separated extension string; runs of spaces and a trailing space give no empty names.
    static std::vector<std::string> SplitExtensionString(std::string_view AText);

    // --- the class slot ---
    static const TExtensionsClass& RegisteredClass();
    // Installs AClass (not owned; null puts the base back) and returns the previous API class, or null.
    static const TExtensionsClass* SetRegisteredClass(const TExtensionsClass* AClass);

    // --- the process registry ---
    // Made on first use through the registered class. A registry made while no context was current is not kept:
    // the next use asks again, so an early question cannot hide every extension for the rest of the process.
    static TExtensions& Registry();
    static void FreeRegistry();
    static bool HasExtension(std::string_view AName) { return Registry().GetExtension(AName); }

protected:
    // Replaces the list with the names of AExtensionString and marks the registry loaded.
    void Fill(std::string_view AExtensionString, std::string_view ARenderer);

    std::vector<std::string> Extensions;
    std::string FRenderer;
    bool FLoaded = false;
};
