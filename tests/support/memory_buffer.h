// A buffer-object class that keeps no storage: what lets scene objects that upload their geometry at once (a plane
// builds its grid in its constructor) be made and read without a GPU. Install it with TMemoryBufferClassScope.
#pragma once

#include "engine/context/context_buffers.h"

class TMemoryBufferObject : public TBufferObject {
public:
    TMemoryBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget) : TBufferObject(AUsage, ATarget, nullptr) {}
    int64_t Bind() override { return FSize; }
    void Unbind() override {}
    void Push(const void*, size_t ASize) override { FSize = static_cast<int64_t>(ASize); }
    void* SynchronizedMap(TBufferAccessMode) override { return nullptr; }
    void SynchronizedUnmap() override {}
    void Clear() override { FSize = 0; }
    void LinkWithBindingPoint(uint32_t, bool) override {}
    void LinkWithShaderProgram(uint32_t, const char*, const void*, size_t, bool) override {}
};

class TMemoryBufferClass : public TBufferObjectClass {
public:
    std::unique_ptr<TBufferObject> Create(TBufferUsage AUsage, TBufferBindingTarget ATarget, TObject*) const override {
        return std::make_unique<TMemoryBufferObject>(AUsage, ATarget);
    }
};

// Installs the class for its lifetime and puts the previous one back.
class TMemoryBufferClassScope {
public:
    TMemoryBufferClassScope() : FPrevious(TBufferObject::SetClass(&FClass)) {}
    ~TMemoryBufferClassScope() { TBufferObject::SetClass(FPrevious); }
    TMemoryBufferClassScope(const TMemoryBufferClassScope&) = delete;
    TMemoryBufferClassScope& operator=(const TMemoryBufferClassScope&) = delete;

private:
    TMemoryBufferClass FClass;
    const TBufferObjectClass* FPrevious;
};
