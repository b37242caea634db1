// The demonstration's floor for hand-written references: copies of its GPU buffers in a vertex array of their own,
// laid out as the engine lays them out, drawn with the engine's culling of its faces.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <stdexcept>

#include "bench/engine_attributes.h"
#include "engine/context/context_buffers.h"
#include "engine/scene/plane.h"
#include "lib/formats/mesh_def.h"

// THandFloor owns one vertex array and two buffer copies, and deletes them in its destructor;
// copying is deleted so those handles are deleted only once. A GL context must be current for
// construction, Draw and destruction. Until the constructor finishes, Count is 0 and the other
// fields hold their defaults.
struct THandFloor {
    GLuint Array = 0, Vertices = 0, Indices = 0;
    GLsizei Count = 0;
    GLenum IndexType = GL_UNSIGNED_INT;
    TFaceOrientation Faces = TFaceOrientation::TwoFace;
    TMatrix3D Model = TMatrix3D::Identity;

    // Throws std::runtime_error when the plane has no mesh definition, or when its buffer object
    // lacks either the whole-vertex buffer or the index buffer.
    explicit THandFloor(TQuillonPlane& APlane) {
        TMeshDef* def = APlane.GetMeshDef();
        TMeshBufferObject* buffers = def != nullptr ? def->GetBufferObject() : nullptr;
        if (buffers == nullptr || buffers->FindBuffer(TMeshBufferComponent::All) == nullptr ||
            buffers->FindBuffer(TMeshBufferComponent::Indices) == nullptr)
            throw std::runtime_error("the floor has no buffers on the GPU");
        // Reads the source buffer's size, allocates storage of that size on a new buffer bound at
        // ATarget, copies the bytes from buffer to buffer and returns the size in bytes. The new
        // buffer stays bound at ATarget, which the attribute pointers and the vertex array rely
        // on.
        auto copy = [](GLuint ASource, GLenum ATarget, GLuint& ACopy) {
            GLint64 size = 0;
            glGetNamedBufferParameteri64v(ASource, GL_BUFFER_SIZE, &size);
            glGenBuffers(1, &ACopy);
            glBindBuffer(ATarget, ACopy);
            glBufferData(ATarget, GLsizeiptr(size), nullptr, GL_STATIC_DRAW);
            glCopyNamedBufferSubData(ASource, ACopy, 0, 0, GLsizeiptr(size));
            return size;
        };
        // The array is bound before the index copy, so the GL_ELEMENT_ARRAY_BUFFER binding made
        // inside copy is recorded in it; this is why Draw binds no index buffer.
        glGenVertexArrays(1, &Array);
        glBindVertexArray(Array);
        copy(buffers->FindBuffer(TMeshBufferComponent::All)->GetHandle(), GL_ARRAY_BUFFER, Vertices);
        const TVertexBuffer layout(def->GetVertexFormat(), 1);
        for (const TVertexDeclaration& element : layout.GetDeclarations()) {
            const TAttribute attribute = AttributeOf(element.Element);
            // Each pointer records the buffer then bound at GL_ARRAY_BUFFER, which is Vertices,
            // with the whole vertex size as its stride.
            glVertexAttribPointer(attribute.Location, attribute.Components, attribute.Type, attribute.Normalized,
                                  layout.GetVertexSize(), reinterpret_cast<const void*>(intptr_t(element.Offset)));
            glEnableVertexAttribArray(attribute.Location);
        }
        const bool shorts = def->GetIndexFormat() == TIndexFormat::UInt16;
        // The index count is bytes divided by index size: 12 bytes of UInt16 indices give 6. Every
        // format other than UInt16 is counted as 4 bytes.
        Count = GLsizei(
            copy(buffers->FindBuffer(TMeshBufferComponent::Indices)->GetHandle(), GL_ELEMENT_ARRAY_BUFFER, Indices) /
            (shorts ? 2 : 4));
        IndexType = shorts ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
        // The array is unbound before anything else so that its element buffer binding is kept;
        // the array buffer binding is not part of the array's state.
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        Faces = def->GetFaceOrientation();
        Model = APlane.GetMeshMatrix() * APlane.GetAbsoluteMatrix();
    }
    ~THandFloor() {
        glDeleteVertexArrays(1, &Array);
        glDeleteBuffers(1, &Vertices);
        glDeleteBuffers(1, &Indices);
    }
    THandFloor(const THandFloor&) = delete;
    THandFloor& operator=(const THandFloor&) = delete;

    void Draw() const {
        // The plane holds a face each way; the culling picks the one the engine shows.
        if (Faces != TFaceOrientation::TwoFace) {
            // Clockwise winding counts as front. FrontFace culls back faces, and the other
            // one-sided orientation culls front faces.
            glFrontFace(GL_CW);
            glCullFace(Faces == TFaceOrientation::FrontFace ? GL_BACK : GL_FRONT);
            glEnable(GL_CULL_FACE);
        }
        // Each row of the model matrix goes to one of four consecutive locations as a current
        // generic value.
        for (GLuint row = 0; row < 4; ++row) glVertexAttrib4fv(kModelMatrixLocation + row, &Model.m11 + 4 * row);
        glBindVertexArray(Array);
        glDrawElements(GL_TRIANGLES, Count, IndexType, nullptr);
        glBindVertexArray(0);
        // Culling is switched off after every draw, even if it was on before.
        glDisable(GL_CULL_FACE);
    }
};
