// A uniform block's layout as the driver sees it against the host record that fills it: each member's offset in a
// linked program must equal the record field's.
#pragma once

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <utility>

// Each pair names a member as the program spells it ("_Lights[7]._Position") and gives the record's offset.
inline void ExpectBlockOffsets(GLuint AProgram, std::span<const std::pair<const char*, size_t>> AMembers) {
    for (const auto& [name, offset] : AMembers) {
        GLuint index = GL_INVALID_INDEX;
        glGetUniformIndices(AProgram, 1, &name, &index);
        ASSERT_NE(index, GL_INVALID_INDEX) << name;
        GLint driver = -1;
        glGetActiveUniformsiv(AProgram, 1, &index, GL_UNIFORM_OFFSET, &driver);
        EXPECT_EQ(size_t(driver), offset) << name;
    }
}
