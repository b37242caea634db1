// The largest single allocation (operator new) since the last reset.
#pragma once

#include <cstddef>

void ResetLargestAllocation();
size_t LargestAllocation();
