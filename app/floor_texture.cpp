/*
 * Wraps the PNG bytes linked into the program in a read-only span.
 */
#include "app/floor_texture.h"

#include <cstddef>

extern const uint8_t FloorTexturePNGBytes[];
extern const size_t FloorTexturePNGBytesSize;

std::span<const uint8_t> FloorTexturePNG() {
    return {FloorTexturePNGBytes, FloorTexturePNGBytesSize};
}
