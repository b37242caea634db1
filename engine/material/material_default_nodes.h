// The language-neutral half of the program generator: typed values, the node classes, and the builder that owns one
// fixed tree of nodes together with a set of named build-time switches (defines).
//
// A builder builds its tree once; afterwards only the define set changes. Turning the tree into text walks it
// depth-first and leaves out every node whose define conditions do not hold, so one tree yields every variant of a
// program. Defines never reach the program text as preprocessor directives; they act only while the text is composed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/exceptions.h"
#include "framework/types.h"

class TQuillonDefaultMaterial;
class TQuillonNodeBuilder;

// ---------------------------------------------------------------------------------------------------------------
// Typed value: empty, a 32- or 64-bit integer, a Boolean, a floating-point number, or one of the value records.

enum class TQuillonValueKind : uint8_t { Empty, Integer, Int64, Boolean, Float, Record };
enum class TQuillonRecordType : uint8_t { None, Point, PointF, Point3D, Vector3D, AlphaColorF, Matrix, Matrix3D };

class TQuillonValue {
public:
    using TStorage = std::variant<std::monostate, int32_t, int64_t, bool, double, TPoint, TPointF, TPoint3D, TVector3D,
                                  TAlphaColorF, TMatrix, TMatrix3D>;

    TQuillonValue() = default;
    TQuillonValue(int32_t AValue) : FData(AValue) {}
    TQuillonValue(int64_t AValue) : FData(AValue) {}
    TQuillonValue(bool AValue) : FData(AValue) {}
    TQuillonValue(double AValue) : FData(AValue) {}
    TQuillonValue(const TPoint& AValue) : FData(AValue) {}
    TQuillonValue(const TPointF& AValue) : FData(AValue) {}
    TQuillonValue(const TPoint3D& AValue) : FData(AValue) {}
    TQuillonValue(const TVector3D& AValue) : FData(AValue) {}
    TQuillonValue(const TAlphaColorF& AValue) : FData(AValue) {}
    TQuillonValue(const TMatrix& AValue) : FData(AValue) {}
    TQuillonValue(const TMatrix3D& AValue) : FData(AValue) {}
    TQuillonValue(const char*) = delete;  // would silently become a Boolean

    TQuillonValueKind GetKind() const;
    TQuillonRecordType GetRecordType() const;
    bool IsEmpty() const { return FData.index() == 0; }
    const TStorage& GetData() const { return FData; }

private:
    TStorage FData;
};

// ---------------------------------------------------------------------------------------------------------------
// Enumerations of the node model.

// Ordinals 0..21; the GLSL keyword of each is given with the GLSL builders.
enum class TQuillonShaderNodeVariableType : uint8_t {
    stCustom,
    stInt,
    stFloat,
    stBool,
    stBVec2,
    stBVec3,
    stBVec4,
    stIVec2,
    stIVec3,
    stIVec4,
    stUVec2,
    stUVec3,
    stUVec4,
    stVec2,
    stVec3,
    stVec4,
    stMat33,
    stMat44,
    stSampler2D,
    stSamplerCube,
    stSampler3D,
    stStruct
};

// Comparison of a define's value; reads as "supplied value <op> stored value".
enum class TQuillonDefOp : uint8_t { doEqual, doUnequal, doGreater, doGreaterEqual, doLess, doLessEqual };

enum class TQuillonShaderNodeOperator : uint8_t {
    snopUndefined,
    snopGrouping,
    snopArraySubscript,
    snopFuncCall,
    snopFieldSel,
    snopPostInc,
    snopPostDec,
    snopPreInc,
    snopPreDec,
    snopADD,
    snopSUB,
    snopMUL,
    snopDIV,
    snopSignPos,
    snopSignNeg,
    snopNOT,
    snopEQ,
    snopUNEQ,
    snopGT,
    snopGEQ,
    snopLT,
    snopLEQ,
    snopLogAND,
    snopLogOR,
    snopLogXOR,
    snopSelection,
    snopAssign,
    snopAddAssign,
    snopSubAssign,
    snopMulAssign,
    snopDivAssign
};

struct TQuillonShaderNodeVariable {
    std::string Name;
    TQuillonShaderNodeVariableType _Type = TQuillonShaderNodeVariableType::stCustom;
    std::string TypeName;  // the type's name when _Type is stCustom
    TQuillonValue Value;   // initial value, may be empty
    bool IsArray = false;
    int32_t ArrayCount = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// Nodes. Every node list owns its nodes: removing, deleting or clearing frees them.

class TQuillonNodeEntity {
public:
    explicit TQuillonNodeEntity(TQuillonNodeBuilder* ABuilder) : FBuilder(ABuilder) {}
    virtual ~TQuillonNodeEntity();
    TQuillonNodeEntity(const TQuillonNodeEntity&) = delete;
    TQuillonNodeEntity& operator=(const TQuillonNodeEntity&) = delete;

    // The node's program text. Composition appends into one buffer (DoToString) to stay linear in the output size.
    std::string ToString() const;
    virtual void DoToString(std::string& AOut) const;

    void AddDefine(const std::string& ADefine) { FDefines.push_back(ADefine); }
    void AddNotDefine(const std::string& ADefine) { FNotDefines.push_back(ADefine); }
    // Every name of FDefines is defined in the builder (true for none).
    bool Defined() const;
    // No name of FNotDefines is defined in the builder (true for none).
    bool NotDefined() const;

    TQuillonNodeBuilder* GetBuilder() const { return FBuilder; }
    const std::string& GetId() const { return FId; }
    void SetId(const std::string& AId) { FId = AId; }
    const std::vector<std::string>& GetDefines() const { return FDefines; }
    const std::vector<std::string>& GetNotDefines() const { return FNotDefines; }
    uintptr_t GetReferenceID() const { return FReferenceID; }
    void SetReferenceID(uintptr_t AValue) { FReferenceID = AValue; }
    void SetReferenceIDByObject(const void* AObj) { FReferenceID = reinterpret_cast<uintptr_t>(AObj); }

protected:
    TQuillonNodeBuilder* FBuilder;  // not owned
    std::string FId;
    std::vector<std::string> FDefines;
    std::vector<std::string> FNotDefines;
    uintptr_t FReferenceID = 0;
};

// Class test used by the searches: "of class T or a subclass".
using TQuillonNodeClass = bool (*)(const TQuillonNodeEntity*);
template <class T>
bool QuillonNodeIs(const TQuillonNodeEntity* ANode) {
    return dynamic_cast<const T*>(ANode) != nullptr;
}

class TQuillonCompositeNode : public TQuillonNodeEntity {
public:
    using TQuillonNodeEntity::TQuillonNodeEntity;
    ~TQuillonCompositeNode() override;

    // Appends and returns the index.
    virtual int Add(std::unique_ptr<TQuillonNodeEntity> ANode);
    // Removes and frees ANode; a node that is not a child is left alone.
    virtual void Remove(TQuillonNodeEntity* ANode);
    virtual void Delete(int AIndex);
    virtual void Insert(int AIndex, std::unique_ptr<TQuillonNodeEntity> ANode);
    virtual int Count() const { return static_cast<int>(FNodes.size()); }
    virtual void Clear();
    // Depth-first, pre-order: a child that does not match is searched (when ARecursive) before its next sibling.
    virtual TQuillonNodeEntity* FindNode(TQuillonNodeClass AType, const std::string& AId, bool ARecursive) const;
    virtual int IndexOf(TQuillonNodeClass AType, const std::string& AId) const;
    virtual int IndexOfReference(TQuillonNodeClass AType, uintptr_t AReferenceId) const;

    TQuillonNodeEntity* GetNode(int AIndex) const;

    template <class T>
    T* AddNode(std::unique_ptr<T> ANode) {
        T* LNode = ANode.get();
        Add(std::move(ANode));
        return LNode;
    }
    template <class T, class... TArgs>
    T* AddNew(TArgs&&... AArgs) {
        return AddNode(std::make_unique<T>(FBuilder, std::forward<TArgs>(AArgs)...));
    }
    template <class T>
    T* FindNode(const std::string& AId, bool ARecursive) const {
        return static_cast<T*>(FindNode(&QuillonNodeIs<T>, AId, ARecursive));
    }

    void DoToString(std::string& AOut) const override;

protected:
    // The texts of the children whose conditions hold, in order.
    void WriteChildren(std::string& AOut) const;

    std::vector<std::unique_ptr<TQuillonNodeEntity>> FNodes;
};

class TQuillonVariableNode;

class TQuillonDeclarationNode : public TQuillonCompositeNode {
public:
    using TQuillonCompositeNode::TQuillonCompositeNode;

    TQuillonVariableNode* AddDeclaration(const std::string& AName, TQuillonShaderNodeVariableType AType);
    TQuillonVariableNode* AddDeclaration(const std::string& AName, TQuillonShaderNodeVariableType AType,
                                         const std::string& ACustomTypeName);
    // Fails with "attribute %s already exists" when a member of that name is there.
    virtual TQuillonVariableNode* AddDeclaration(const std::string& AName, TQuillonShaderNodeVariableType AType,
                                                 const std::string& ACustomTypeName, bool AIsArray, int32_t AArrayCount,
                                                 const TQuillonValue& AValue);
    virtual void RemoveDeclaration(const std::string& AName);
    virtual int IndexOfDeclaration(const std::string& AName) const;
    // The value this declaration takes while ADefine is defined.
    virtual void SetConditionalValue(const std::string& ADefine, const TQuillonValue& AValue);
    virtual TQuillonValue GetConditionalValue() const;

    // The member at AIndex, or nullptr when that child is not a variable node.
    TQuillonVariableNode* GetDeclaration(int AIndex) const;

protected:
    std::map<std::string, TQuillonValue> FConditionalValues;
};

class TQuillonTypeNode : public TQuillonDeclarationNode {
public:
    using TQuillonDeclarationNode::TQuillonDeclarationNode;
};

class TQuillonStructTypeNode : public TQuillonTypeNode {
public:
    using TQuillonTypeNode::TQuillonTypeNode;
};

class TQuillonSurfaceInputNode : public TQuillonStructTypeNode {
public:
    using TQuillonStructTypeNode::TQuillonStructTypeNode;
};

class TQuillonSurfaceOutputNode : public TQuillonStructTypeNode {
public:
    using TQuillonStructTypeNode::TQuillonStructTypeNode;
};

class TQuillonVariableNode : public TQuillonDeclarationNode {
public:
    using TQuillonDeclarationNode::TQuillonDeclarationNode;

    // Placeholder for the language-specific builders; fails here.
    static std::unique_ptr<TQuillonVariableNode> Build(TQuillonNodeBuilder* ABuilder, const std::string& AName,
                                                       TQuillonShaderNodeVariableType AType);

    const TQuillonShaderNodeVariable& GetDefinition() const { return FDefinition; }
    TQuillonShaderNodeVariable& GetDefinition() { return FDefinition; }
    void SetDefinition(const TQuillonShaderNodeVariable& AValue) { FDefinition = AValue; }

protected:
    TQuillonShaderNodeVariable FDefinition;
};

class TQuillonConstantNode : public TQuillonNodeEntity {
public:
    using TQuillonNodeEntity::TQuillonNodeEntity;

    // Placeholder for the language-specific builders; fails here.
    static std::unique_ptr<TQuillonConstantNode> Build(TQuillonNodeBuilder* ABuilder, const std::string& AName,
                                                       const TQuillonValue& AValue);

    const TQuillonValue& GetValue() const { return FValue; }
    void SetValue(const TQuillonValue& AValue) { FValue = AValue; }

protected:
    TQuillonValue FValue;
};

// The children are the operands; they are written with their own text, without any define test.
class TQuillonOperationNode : public TQuillonCompositeNode {
public:
    using TQuillonCompositeNode::TQuillonCompositeNode;

    // ALeft and ARight are appended when not null (a unary operation passes null for ARight).
    static std::unique_ptr<TQuillonOperationNode> Build(TQuillonNodeBuilder* ABuilder, TQuillonShaderNodeOperator AOp,
                                                        std::unique_ptr<TQuillonNodeEntity> ALeft,
                                                        std::unique_ptr<TQuillonNodeEntity> ARight);

    TQuillonShaderNodeOperator GetOperator() const { return FOperator; }
    void SetOperator(TQuillonShaderNodeOperator AValue) { FOperator = AValue; }

    void DoToString(std::string& AOut) const override;

protected:
    TQuillonShaderNodeOperator FOperator = TQuillonShaderNodeOperator::snopADD;
};

// All children, unconditionally, then ";" and a line end.
class TQuillonStatementNode : public TQuillonCompositeNode {
public:
    using TQuillonCompositeNode::TQuillonCompositeNode;
    void DoToString(std::string& AOut) const override;
};

// The children are the loop body; the three operation nodes are owned.
class TQuillonForLoopNode : public TQuillonStatementNode {
public:
    using TQuillonStatementNode::TQuillonStatementNode;

    TQuillonOperationNode* GetLoopVariable() const { return FLoopVariable.get(); }
    TQuillonOperationNode* GetCondition() const { return FCondition.get(); }
    TQuillonOperationNode* GetLoopOp() const { return FLoopOp.get(); }
    void SetLoopVariable(std::unique_ptr<TQuillonOperationNode> AValue) { FLoopVariable = std::move(AValue); }
    void SetCondition(std::unique_ptr<TQuillonOperationNode> AValue) { FCondition = std::move(AValue); }
    void SetLoopOp(std::unique_ptr<TQuillonOperationNode> AValue) { FLoopOp = std::move(AValue); }

protected:
    std::unique_ptr<TQuillonOperationNode> FLoopVariable;  // initialiser
    std::unique_ptr<TQuillonOperationNode> FCondition;
    std::unique_ptr<TQuillonOperationNode> FLoopOp;  // step
};

// Writes the id of the node it refers to, which it does not own (both live in the same tree).
class TQuillonReferenceNode : public TQuillonNodeEntity {
public:
    using TQuillonNodeEntity::TQuillonNodeEntity;

    // Fails with "failed to create reference to different node - owner node not assigned" for a null owner.
    static std::unique_ptr<TQuillonReferenceNode> Build(TQuillonNodeBuilder* ABuilder, TQuillonNodeEntity* AOwner);

    void SetOwner(TQuillonNodeEntity* AOwner);
    void ClearOwner() { FOwner = nullptr; }
    TQuillonNodeEntity* GetOwner() const { return FOwner; }

    void DoToString(std::string& AOut) const override;

protected:
    TQuillonNodeEntity* FOwner = nullptr;
};

class TQuillonEntryPointNode : public TQuillonCompositeNode {
public:
    explicit TQuillonEntryPointNode(TQuillonNodeBuilder* ABuilder);
};

class TQuillonUniformsNode : public TQuillonCompositeNode {
public:
    explicit TQuillonUniformsNode(TQuillonNodeBuilder* ABuilder);

    // Sampler declarations; the material clears and refills it on every composition.
    TQuillonCompositeNode* GetTextures() const { return FTextures; }
    void ClearTextures();

protected:
    TQuillonCompositeNode* FTextures = nullptr;
};

// Seven sub-nodes in declaration order: constants, types, attributes, uniforms, varyings, functions, variables.
class TQuillonGlobalsNode : public TQuillonCompositeNode {
public:
    explicit TQuillonGlobalsNode(TQuillonNodeBuilder* ABuilder);

    TQuillonCompositeNode* GetConstants() const { return FConstants; }
    TQuillonCompositeNode* GetTypes() const { return FTypes; }
    TQuillonCompositeNode* GetAttributes() const { return FAttributes; }
    TQuillonUniformsNode* GetUniforms() const { return FUniforms; }
    TQuillonCompositeNode* GetVarying() const { return FVarying; }
    TQuillonCompositeNode* GetFunctions() const { return FFunctions; }
    TQuillonCompositeNode* GetVariables() const { return FVariables; }

    void ClearConstants();
    void ClearTypes();
    void ClearAttributes();
    void ClearUniforms();
    void ClearVarying();
    void ClearFunctions();
    void ClearVariables();

    // A sub-node freed through the generic list operations must not stay reachable through its shortcut.
    void Remove(TQuillonNodeEntity* ANode) override;
    void Delete(int AIndex) override;
    void Clear() override;

protected:
    void ForgetShortcut(const TQuillonNodeEntity* ANode);

    TQuillonCompositeNode* FConstants = nullptr;
    TQuillonCompositeNode* FTypes = nullptr;
    TQuillonCompositeNode* FAttributes = nullptr;
    TQuillonUniformsNode* FUniforms = nullptr;
    TQuillonCompositeNode* FVarying = nullptr;
    TQuillonCompositeNode* FFunctions = nullptr;
    TQuillonCompositeNode* FVariables = nullptr;
};

// The replaceable surface part of the entry point.
class TQuillonSurfaceShaderNode : public TQuillonCompositeNode {
public:
    using TQuillonCompositeNode::TQuillonCompositeNode;
};

// A user's code snippet, kept as lines; each line is written followed by CR LF.
class TQuillonShaderFuncNode : public TQuillonNodeEntity {
public:
    TQuillonShaderFuncNode(TQuillonNodeBuilder* ABuilder, std::string_view AText);

    std::vector<std::string>& GetSourceCode() { return FSourceCode; }
    const std::vector<std::string>& GetSourceCode() const { return FSourceCode; }
    // Replaces the lines by those of AText (split at CR LF, LF or CR).
    void SetText(std::string_view AText);

    void DoToString(std::string& AOut) const override;

protected:
    std::vector<std::string> FSourceCode;
};

class TQuillonVertexShaderFuncNode : public TQuillonShaderFuncNode {
public:
    explicit TQuillonVertexShaderFuncNode(TQuillonNodeBuilder* ABuilder);
};

class TQuillonSurfaceShaderFuncNode : public TQuillonShaderFuncNode {
public:
    explicit TQuillonSurfaceShaderFuncNode(TQuillonNodeBuilder* ABuilder);
};

// The calls of the two snippets from the entry point.
class TQuillonGLSLVertexShaderExec : public TQuillonNodeEntity {
public:
    using TQuillonNodeEntity::TQuillonNodeEntity;
    void DoToString(std::string& AOut) const override;
};

class TQuillonGLSLSurfaceShaderExec : public TQuillonNodeEntity {
public:
    using TQuillonNodeEntity::TQuillonNodeEntity;
    void DoToString(std::string& AOut) const override;
};

// ---------------------------------------------------------------------------------------------------------------
// The builder.

class TQuillonNodeBuilder {
public:
    using TDefines = std::map<std::string, TQuillonValue, std::less<>>;

    explicit TQuillonNodeBuilder(TQuillonDefaultMaterial* AMaterial);
    virtual ~TQuillonNodeBuilder();
    TQuillonNodeBuilder(const TQuillonNodeBuilder&) = delete;
    TQuillonNodeBuilder& operator=(const TQuillonNodeBuilder&) = delete;

    // Makes AValue the surface node: the previous one is removed from the entry point (and freed) and AValue is
    // appended there. The builder owns AValue from this call on. Passing the current surface node changes nothing;
    // without an entry point AValue cannot be placed and is freed.
    virtual void SetSurfaceShader(TQuillonSurfaceShaderNode* AValue);

    // Stores Boolean true; replaces an existing entry.
    virtual void AddDefine(const std::string& AName);
    virtual void AddDefine(const std::string& AName, const TQuillonValue& AValue);
    virtual void RemoveDefine(std::string_view AName);
    // Presence, not value: a define holding false is defined.
    virtual bool Defined(std::string_view AName) const;
    // Compares AValue <AOp> the stored value; false when the name is absent. Fails with
    // "failed to check define %s: %s" when the kinds differ or are not comparable.
    virtual bool Defined(std::string_view AName, const TQuillonValue& AValue, TQuillonDefOp AOp) const;
    // Returns the count, then increments it: a builder's first uniform block gets binding 0.
    virtual int IncNumberOfUBOs();

    // The whole program text (empty without a tree).
    std::string ToString() const;

    TQuillonDefaultMaterial* GetMaterial() const { return FMaterial; }
    const TDefines& GetDefines() const { return FDefines; }
    TQuillonCompositeNode* GetSourceCode() const { return FSourceCode.get(); }
    TQuillonGlobalsNode* GetGlobals() const { return FGlobals; }
    TQuillonEntryPointNode* GetEntryPoint() const { return FEntryPoint; }
    TQuillonSurfaceShaderNode* GetSurfaceShader() const { return FSurfaceShader; }
    int GetNumberOfUBOs() const { return FNumberOfUBOs; }

protected:
    // C++ cannot reach a derived class from a base constructor, so each concrete builder's constructor calls this:
    // the defines first, then the tree.
    void Initialize();
    virtual void SetupDefines() = 0;
    virtual void BuildNodes() = 0;

    TQuillonDefaultMaterial* FMaterial;  // not owned
    TDefines FDefines;
    std::unique_ptr<TQuillonCompositeNode> FSourceCode;
    TQuillonGlobalsNode* FGlobals = nullptr;
    TQuillonEntryPointNode* FEntryPoint = nullptr;
    TQuillonSurfaceShaderNode* FSurfaceShader = nullptr;
    int FNumberOfUBOs = 0;
};
