// Counts the test program's allocations through operator new, so that tests can show a file never makes a reader
// allocate more than its contents justify. Link tests/support/allocation_probe.cpp into the test program.
#pragma once

#include <cstddef>

// The largest single allocation since the last reset.
void ResetLargestAllocation();
size_t LargestAllocation();

// Bytes held now, and the most held at once since the last ResetAllocationPeak (which sets it to the bytes held).
size_t AllocatedBytes();
void ResetAllocationPeak();
size_t AllocationPeak();

// Allocations made by the calling thread since it started: a difference shows that a path allocates nothing.
size_t ThreadAllocationCount();
