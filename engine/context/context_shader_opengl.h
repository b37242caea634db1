// The OpenGL program class: links GLSL stages, binds the engine's attribute names to their fixed locations and
// reads the uniform locations of the declared variables.
#pragma once

#include <cstdint>
#include <string>

#include "engine/context/context_shader.h"

class TOpenGLShaderProgram : public TShaderProgram {
public:
    explicit TOpenGLShaderProgram(TObject* AContextClass);
    ~TOpenGLShaderProgram() override;

    const char* ClassName() const override { return "TOpenGLShaderProgram"; }
    // The shading language this class compiles; a stage without a GLSL source takes no part in the variable table.
    static constexpr TContextShaderArch ShaderArch = TContextShaderArch::GLSL;

    using TShaderProgram::LinkProgram;
    void LinkProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* APS, TContextShader* ATSC,
                     TContextShader* ATSE) override;
    bool Available() const override;
    void Use() override;

protected:
    void ReleaseUniformBuffer(TUniformBufferStruct& AEntry) override;
};

// The GL stage constant of a stage code; codes other than the geometry and tessellation stages give the fragment
// stage, as the framework has only vertex and pixel shaders.
uint32_t GLShaderStage(TContextShaderKindEx AKind);

// The name a declared variable has in GLSL: "_" before the name and after every "." ("Lights[0].Color" is
// "_Lights[0]._Color").
std::string ShaderVariableGLName(const std::string& ADeclaredName);

// Installs the OpenGL program class in TShaderProgram's class slot, and puts the base class back.
void RegisterShaderOpenGLClasses();
void UnregisterShaderOpenGLClasses();
