// Replaces the global allocation operators; each block carries its size in a header so that frees can be counted.
#include "support/allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> Largest{0}, Held{0}, Peak{0};
thread_local size_t ThreadAllocations = 0;
// Keeps the block aligned as operator new promises.
constexpr size_t HeaderSize = alignof(std::max_align_t);

void RaiseTo(std::atomic<size_t>& AMaximum, size_t AValue) {
    size_t seen = AMaximum.load(std::memory_order_relaxed);
    while (AValue > seen && !AMaximum.compare_exchange_weak(seen, AValue)) {
    }
}

}  // namespace

void ResetLargestAllocation() {
    Largest = 0;
}
size_t LargestAllocation() {
    return Largest;
}
size_t AllocatedBytes() {
    return Held;
}
void ResetAllocationPeak() {
    Peak = Held.load();
}
size_t AllocationPeak() {
    return Peak;
}
size_t ThreadAllocationCount() {
    return ThreadAllocations;
}

void* operator new(size_t ASize) {
    ++ThreadAllocations;
    RaiseTo(Largest, ASize);
    auto* block = static_cast<unsigned char*>(std::malloc(HeaderSize + ASize));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = ASize;
    RaiseTo(Peak, Held += ASize);
    return block + HeaderSize;
}
void operator delete(void* APointer) noexcept {
    if (!APointer) return;
    auto* block = static_cast<unsigned char*>(APointer) - HeaderSize;
    Held -= *reinterpret_cast<size_t*>(block);
    std::free(block);
}
void operator delete(void* APointer, size_t) noexcept {
    operator delete(APointer);
}
// Every other form of the plain allocation functions comes here too: a sanitizer's runtime replaces them, and a block
// from its allocator must never reach the deletes above (the standard library's temporary buffers take the nothrow
// form and free with the sized one).
void* operator new(size_t ASize, const std::nothrow_t&) noexcept {
    try {
        return operator new(ASize);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t ASize) {
    return operator new(ASize);
}
void* operator new[](size_t ASize, const std::nothrow_t& ATag) noexcept {
    return operator new(ASize, ATag);
}
void operator delete(void* APointer, const std::nothrow_t&) noexcept {
    operator delete(APointer);
}
void operator delete[](void* APointer) noexcept {
    operator delete(APointer);
}
void operator delete[](void* APointer, size_t) noexcept {
    operator delete(APointer);
}
void operator delete[](void* APointer, const std::nothrow_t&) noexcept {
    operator delete(APointer);
}
