// The floor's wooden planks, carried inside the program as PNG bytes (drawn by scripts/make-planks.py).
#pragma once

#include <cstdint>
#include <span>

std::span<const uint8_t> FloorTexturePNG();
