// Records the largest single allocation of the test program, so that tests can show a file never makes the library
// allocate more than its contents justify.
#include <atomic>
#include <cstdlib>
#include <new>

#include "allocation_probe.h"

namespace {
std::atomic<size_t> Largest{0};
}

void ResetLargestAllocation() {
    Largest = 0;
}
size_t LargestAllocation() {
    return Largest;
}

void* operator new(size_t ASize) {
    size_t seen = Largest.load(std::memory_order_relaxed);
    while (ASize > seen && !Largest.compare_exchange_weak(seen, ASize)) {
    }
    if (void* p = std::malloc(ASize ? ASize : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* APointer) noexcept {
    std::free(APointer);
}
void operator delete(void* APointer, size_t) noexcept {
    std::free(APointer);
}
