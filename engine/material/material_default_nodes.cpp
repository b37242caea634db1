/*
 * Composes program text from a tree of nodes that a builder owns, with each node's output gated by
 * named defines kept in the builder. Text is produced by appending into one string buffer:
 * composite nodes write only the children whose define conditions hold, while operation and
 * statement nodes write every operand as is. Snippet nodes write their stored lines, and reference
 * nodes write the id of the node they point at. The builder answers define lookups by presence or
 * by a typed value comparison. The globals node keeps shortcut pointers to its sub-nodes and
 * clears them in its list operations before those sub-nodes are freed.
 */
#include "engine/material/material_default_nodes.h"

#include <algorithm>

namespace {

// Line end appended after every snippet line; the statement node writes the same pair as a
// literal.
const char* const kCRLF = "\r\n";

// Shared by Delete, Insert and GetNode; the index is put in the message, e.g. GetNode(5) on a
// three-child list throws "List index out of bounds (5)".
[[noreturn]] void RaiseIndexError(int AIndex) {
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(AIndex) + ")");
}

// Yields 0 or 1 with the supplied value on the left and the stored one on the right, so doGreater
// with supplied 3 and stored 2 gives 1. The caller's Boolean return turns this into true or false.
template <class T>
int CompareValues(const T& ASupplied, const T& AStored, TQuillonDefOp AOp, const char* AInvalidOperator) {
    switch (AOp) {
        case TQuillonDefOp::doEqual:
            return ASupplied == AStored;
        case TQuillonDefOp::doUnequal:
            return ASupplied != AStored;
        case TQuillonDefOp::doGreater:
            return ASupplied > AStored;
        case TQuillonDefOp::doGreaterEqual:
            return ASupplied >= AStored;
        case TQuillonDefOp::doLess:
            return ASupplied < AStored;
        case TQuillonDefOp::doLessEqual:
            return ASupplied <= AStored;
    }
    // Reached only for a value outside the six enumerators; the caller wraps this message with the
    // define's name.
    throw Exception(AInvalidOperator);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

TQuillonValueKind TQuillonValue::GetKind() const {
    // The case numbers follow the order of the TStorage alternatives (monostate, int32_t, int64_t,
    // bool, double), so reordering the variant changes every kind. Indices 5 to 11 all report
    // Record.
    switch (FData.index()) {
        case 0:
            return TQuillonValueKind::Empty;
        case 1:
            return TQuillonValueKind::Integer;
        case 2:
            return TQuillonValueKind::Int64;
        case 3:
            return TQuillonValueKind::Boolean;
        case 4:
            return TQuillonValueKind::Float;
        default:
            return TQuillonValueKind::Record;
    }
}

TQuillonRecordType TQuillonValue::GetRecordType() const {
    // Alternatives 5.. of the storage are the records, in the order of TQuillonRecordType.
    const size_t LIndex = FData.index();
    // The record enum must keep the storage order: TPoint at index 5 gives 5 - 4 = 1 (Point), and
    // TMatrix3D at index 11 gives 7 (Matrix3D).
    return LIndex < 5 ? TQuillonRecordType::None : static_cast<TQuillonRecordType>(LIndex - 4);
}

// ---------------------------------------------------------------------------------------------------------------

TQuillonNodeEntity::~TQuillonNodeEntity() = default;

// Starts from an empty buffer and ignores this node's own define conditions; only WriteChildren
// applies those to children.
std::string TQuillonNodeEntity::ToString() const {
    std::string LText;
    DoToString(LText);
    return LText;
}

// A plain entity contributes no text.
void TQuillonNodeEntity::DoToString(std::string&) const {}

// Presence only: a define stored with the value false still passes. An empty list passes.
bool TQuillonNodeEntity::Defined() const {
    for (const std::string& LName : FDefines)
        if (!FBuilder->Defined(LName)) return false;
    return true;
}

// One listed name present in the builder is enough to fail.
bool TQuillonNodeEntity::NotDefined() const {
    for (const std::string& LName : FNotDefines)
        if (FBuilder->Defined(LName)) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------------------------

TQuillonCompositeNode::~TQuillonCompositeNode() = default;

// A null pointer is stored as well; the searches and the text writers skip null children.
int TQuillonCompositeNode::Add(std::unique_ptr<TQuillonNodeEntity> ANode) {
    FNodes.push_back(std::move(ANode));
    return static_cast<int>(FNodes.size()) - 1;
}

// Erasing the unique_ptr frees the node; only the first entry with that address is removed.
void TQuillonCompositeNode::Remove(TQuillonNodeEntity* ANode) {
    auto It = std::find_if(FNodes.begin(), FNodes.end(), [ANode](const auto& P) { return P.get() == ANode; });
    if (It != FNodes.end()) FNodes.erase(It);
}

void TQuillonCompositeNode::Delete(int AIndex) {
    // Valid indices run from 0 to Count() - 1.
    if (AIndex < 0 || AIndex >= Count()) RaiseIndexError(AIndex);
    FNodes.erase(FNodes.begin() + AIndex);
}

void TQuillonCompositeNode::Insert(int AIndex, std::unique_ptr<TQuillonNodeEntity> ANode) {
    // Unlike Delete, AIndex == Count() is accepted and appends at the end.
    if (AIndex < 0 || AIndex > Count()) RaiseIndexError(AIndex);
    FNodes.insert(FNodes.begin() + AIndex, std::move(ANode));
}

// Frees every child, and with it each child's whole subtree.
void TQuillonCompositeNode::Clear() {
    FNodes.clear();
}

TQuillonNodeEntity* TQuillonCompositeNode::GetNode(int AIndex) const {
    // The returned pointer stays owned by this list and may be null when a null child was added.
    if (AIndex < 0 || AIndex >= Count()) RaiseIndexError(AIndex);
    return FNodes[AIndex].get();
}

// A child that passes the class test and whose id matches is returned before its own children are
// looked at. An empty AId matches any id, so it returns the first node of that class.
TQuillonNodeEntity* TQuillonCompositeNode::FindNode(TQuillonNodeClass AType, const std::string& AId,
                                                    bool ARecursive) const {
    for (const auto& LNode : FNodes) {
        if (!LNode) continue;
        if (AType(LNode.get()) && (AId.empty() || LNode->GetId() == AId)) return LNode.get();
        if (ARecursive) {
            // Recursion needs only the child to be a composite; a composite of another class is
            // still searched through.
            if (auto* LComposite = dynamic_cast<const TQuillonCompositeNode*>(LNode.get()))
                if (TQuillonNodeEntity* LFound = LComposite->FindNode(AType, AId, true)) return LFound;
        }
    }
    return nullptr;
}

// Looks at direct children only, with the same empty-id wildcard as FindNode.
int TQuillonCompositeNode::IndexOf(TQuillonNodeClass AType, const std::string& AId) const {
    for (size_t I = 0; I < FNodes.size(); ++I) {
        const TQuillonNodeEntity* LNode = FNodes[I].get();
        if (LNode && AType(LNode) && (AId.empty() || LNode->GetId() == AId)) return static_cast<int>(I);
    }
    return -1;
}

// A reference id of zero matches every node of the class, so the first node of that class is
// returned.
int TQuillonCompositeNode::IndexOfReference(TQuillonNodeClass AType, uintptr_t AReferenceId) const {
    for (size_t I = 0; I < FNodes.size(); ++I) {
        const TQuillonNodeEntity* LNode = FNodes[I].get();
        if (LNode && AType(LNode) && (AReferenceId == 0 || LNode->GetReferenceID() == AReferenceId))
            return static_cast<int>(I);
    }
    return -1;
}

// A child that fails either test is skipped together with its whole subtree.
void TQuillonCompositeNode::WriteChildren(std::string& AOut) const {
    for (const auto& LNode : FNodes)
        if (LNode && LNode->Defined() && LNode->NotDefined()) LNode->DoToString(AOut);
}

void TQuillonCompositeNode::DoToString(std::string& AOut) const {
    WriteChildren(AOut);
}

// ---------------------------------------------------------------------------------------------------------------

TQuillonVariableNode* TQuillonDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TQuillonShaderNodeVariableType AType) {
    // Both short overloads forward an empty value, no array and a count of 0.
    return AddDeclaration(AName, AType, std::string(), false, 0, TQuillonValue());
}

TQuillonVariableNode* TQuillonDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TQuillonShaderNodeVariableType AType,
                                                              const std::string& ACustomTypeName) {
    return AddDeclaration(AName, AType, ACustomTypeName, false, 0, TQuillonValue());
}

TQuillonVariableNode* TQuillonDeclarationNode::AddDeclaration(const std::string& AName,
                                                              TQuillonShaderNodeVariableType AType,
                                                              const std::string& ACustomTypeName, bool AIsArray,
                                                              int32_t AArrayCount, const TQuillonValue& AValue) {
    // The duplicate test compares the definition's name, not the node id; both are set to AName
    // below.
    if (IndexOfDeclaration(AName) >= 0) throw Exception("attribute " + AName + " already exists");
    auto LNode = std::make_unique<TQuillonVariableNode>(FBuilder);
    LNode->SetId(AName);
    // Aggregate order follows the struct: Name, _Type, TypeName, Value, IsArray, ArrayCount.
    LNode->SetDefinition({AName, AType, ACustomTypeName, AValue, AIsArray, AArrayCount});
    // Goes through the virtual Add; the returned pointer stays owned by this node.
    return AddNode(std::move(LNode));
}

void TQuillonDeclarationNode::RemoveDeclaration(const std::string& AName) {
    const int LIndex = IndexOfDeclaration(AName);
    // A name that is not declared is ignored.
    if (LIndex >= 0) Delete(LIndex);
}

int TQuillonDeclarationNode::IndexOfDeclaration(const std::string& AName) const {
    for (size_t I = 0; I < FNodes.size(); ++I) {
        // Members are variable nodes; anything else cannot carry a declaration and is passed over.
        auto* LVariable = dynamic_cast<const TQuillonVariableNode*>(FNodes[I].get());
        if (LVariable && LVariable->GetDefinition().Name == AName) return static_cast<int>(I);
    }
    return -1;
}

TQuillonVariableNode* TQuillonDeclarationNode::GetDeclaration(int AIndex) const {
    // GetNode still throws for an index out of range before the cast is tried.
    return dynamic_cast<TQuillonVariableNode*>(GetNode(AIndex));
}

void TQuillonDeclarationNode::SetConditionalValue(const std::string& ADefine, const TQuillonValue& AValue) {
    // A second call with the same define replaces the earlier value.
    FConditionalValues[ADefine] = AValue;
}

TQuillonValue TQuillonDeclarationNode::GetConditionalValue() const {
    // std::map visits keys in ascending order, so when several are defined the smallest key wins:
    // with "A" and "B" both defined, the value stored for "A" is returned. When none is defined,
    // an empty value comes back.
    for (const auto& [LDefine, LValue] : FConditionalValues)
        if (FBuilder->Defined(LDefine)) return LValue;
    return {};
}

// ---------------------------------------------------------------------------------------------------------------

std::unique_ptr<TQuillonVariableNode> TQuillonVariableNode::Build(TQuillonNodeBuilder*, const std::string&,
                                                                  TQuillonShaderNodeVariableType) {
    // The static Build of the base class cannot be used; only the language-specific classes supply
    // one.
    throw Exception("TQuillonVariableNode.Build needs to be overwritten");
}

std::unique_ptr<TQuillonConstantNode> TQuillonConstantNode::Build(TQuillonNodeBuilder*, const std::string&,
                                                                  const TQuillonValue&) {
    throw Exception("TQuillonConstantNode.Build needs to be overwritten");
}

// ---------------------------------------------------------------------------------------------------------------

std::unique_ptr<TQuillonOperationNode> TQuillonOperationNode::Build(TQuillonNodeBuilder* ABuilder,
                                                                    TQuillonShaderNodeOperator AOp,
                                                                    std::unique_ptr<TQuillonNodeEntity> ALeft,
                                                                    std::unique_ptr<TQuillonNodeEntity> ARight) {
    // Operands are added left before right, so child 0 is the left operand. A null operand is
    // skipped, so a unary operation has one child.
    auto LNode = std::make_unique<TQuillonOperationNode>(ABuilder);
    LNode->SetOperator(AOp);
    if (ALeft) LNode->Add(std::move(ALeft));
    if (ARight) LNode->Add(std::move(ARight));
    return LNode;
}

void TQuillonOperationNode::DoToString(std::string& AOut) const {
    using Op = TQuillonShaderNodeOperator;
    // The first switch fixes how many operands the operator needs and, for binary operators, its
    // infix text. The size check runs before anything is appended, so a node that fails leaves
    // AOut as it was.
    int LNeeded;
    const char* LInfix = nullptr;  // binary operators: A + infix + B
    switch (FOperator) {
        case Op::snopUndefined:
        case Op::snopGrouping:
        case Op::snopFuncCall:
        case Op::snopPostInc:
        case Op::snopPostDec:
        case Op::snopPreInc:
        case Op::snopPreDec:
        case Op::snopSignPos:
        case Op::snopSignNeg:
        case Op::snopNOT:
            LNeeded = 1;
            break;
        case Op::snopSelection:
            LNeeded = 3;
            break;
        case Op::snopArraySubscript:
        case Op::snopFieldSel:
            LNeeded = 2;
            break;
        case Op::snopADD:
            LInfix = " + ";
            LNeeded = 2;
            break;
        case Op::snopSUB:
            LInfix = " - ";
            LNeeded = 2;
            break;
        case Op::snopMUL:
            LInfix = " * ";
            LNeeded = 2;
            break;
        case Op::snopDIV:
            LInfix = " / ";
            LNeeded = 2;
            break;
        case Op::snopEQ:
            LInfix = " == ";
            LNeeded = 2;
            break;
        case Op::snopUNEQ:
            LInfix = " != ";
            LNeeded = 2;
            break;
        case Op::snopGT:
            LInfix = " > ";
            LNeeded = 2;
            break;
        case Op::snopGEQ:
            LInfix = " >= ";
            LNeeded = 2;
            break;
        case Op::snopLT:
            LInfix = " < ";
            LNeeded = 2;
            break;
        case Op::snopLEQ:
            LInfix = " <= ";
            LNeeded = 2;
            break;
        case Op::snopLogAND:
            LInfix = " && ";
            LNeeded = 2;
            break;
        case Op::snopLogOR:
            LInfix = " || ";
            LNeeded = 2;
            break;
        case Op::snopLogXOR:
            LInfix = " ^^ ";
            LNeeded = 2;
            break;
        case Op::snopAssign:
            LInfix = " = ";
            LNeeded = 2;
            break;
        case Op::snopAddAssign:
            LInfix = " += ";
            LNeeded = 2;
            break;
        case Op::snopSubAssign:
            LInfix = " -= ";
            LNeeded = 2;
            break;
        case Op::snopMulAssign:
            LInfix = " *= ";
            LNeeded = 2;
            break;
        case Op::snopDivAssign:
            LInfix = " /= ";
            LNeeded = 2;
            break;
        default:
            throw Exception("failed to build source code for operator - invalid operator found");
    }
    // Extra children are ignored by the infix and fixed-arity forms but written by the grouping,
    // subscript and call forms, which join everything from their first list index on.
    if (Count() < LNeeded) throw Exception("failed to build source code for operator - invalid nodes list size");

    // A null operand writes nothing, so a missing operand leaves a gap in the text instead of
    // throwing.
    auto Operand = [this, &AOut](int AIndex) {
        if (const TQuillonNodeEntity* LNode = FNodes[AIndex].get()) LNode->DoToString(AOut);
    };
    // Comma-separated from AFirst to the end: a call with children f, a, b writes "f(a, b)".
    auto JoinFrom = [this, &AOut, &Operand](int AFirst) {
        for (int I = AFirst; I < Count(); ++I) {
            if (I > AFirst) AOut += ", ";
            Operand(I);
        }
    };

    // No parentheses are added, so precedence must come from grouping nodes. An ADD of x and y
    // writes "x + y", and MUL of that node and z writes "x + y * z".
    if (LInfix) {
        Operand(0);
        AOut += LInfix;
        Operand(1);
        return;
    }
    switch (FOperator) {
        case Op::snopUndefined:
            // Children are concatenated with no separator.
            for (int I = 0; I < Count(); ++I) Operand(I);
            break;
        case Op::snopGrouping:
            AOut += '(';
            JoinFrom(0);
            AOut += ')';
            break;
        case Op::snopArraySubscript:
            Operand(0);
            AOut += '[';
            JoinFrom(1);
            AOut += ']';
            break;
        case Op::snopFuncCall:
            Operand(0);
            AOut += '(';
            JoinFrom(1);
            AOut += ')';
            break;
        case Op::snopFieldSel:
            Operand(0);
            AOut += '.';
            Operand(1);
            break;
        case Op::snopPostInc:
            Operand(0);
            AOut += "++";
            break;
        case Op::snopPostDec:
            Operand(0);
            AOut += "--";
            break;
        case Op::snopPreInc:
            AOut += "++";
            Operand(0);
            break;
        case Op::snopPreDec:
            AOut += "--";
            Operand(0);
            break;
        case Op::snopSignPos:
            AOut += '+';
            Operand(0);
            break;
        case Op::snopSignNeg:
            AOut += '-';
            Operand(0);
            break;
        case Op::snopNOT:
            AOut += '!';
            Operand(0);
            break;
        // Children c, a, b write "c ? a : b".
        case Op::snopSelection:
            Operand(0);
            AOut += " ? ";
            Operand(1);
            AOut += " : ";
            Operand(2);
            break;
        default:
            break;
    }
}

void TQuillonStatementNode::DoToString(std::string& AOut) const {
    // The children's define conditions are not tested here, and no indentation is written.
    for (const auto& LNode : FNodes)
        if (LNode) LNode->DoToString(AOut);
    AOut += ";\r\n";
}

// ---------------------------------------------------------------------------------------------------------------

std::unique_ptr<TQuillonReferenceNode> TQuillonReferenceNode::Build(TQuillonNodeBuilder* ABuilder,
                                                                    TQuillonNodeEntity* AOwner) {
    auto LNode = std::make_unique<TQuillonReferenceNode>(ABuilder);
    // SetOwner throws for a null owner; the new node is then freed as the exception unwinds.
    LNode->SetOwner(AOwner);
    return LNode;
}

void TQuillonReferenceNode::SetOwner(TQuillonNodeEntity* AOwner) {
    if (!AOwner) throw Exception("failed to create reference to different node - owner node not assigned");
    FOwner = AOwner;
}

void TQuillonReferenceNode::DoToString(std::string& AOut) const {
    // The owner's id is read at composition time, so renaming the owner changes every reference;
    // after ClearOwner the placeholder text is written.
    AOut += FOwner ? FOwner->GetId() : std::string("<undefined>");
}

// ---------------------------------------------------------------------------------------------------------------

TQuillonEntryPointNode::TQuillonEntryPointNode(TQuillonNodeBuilder* ABuilder) : TQuillonCompositeNode(ABuilder) {
    // With this id, FindNode with the id "main" can locate the entry point.
    FId = "main";
}

TQuillonUniformsNode::TQuillonUniformsNode(TQuillonNodeBuilder* ABuilder) : TQuillonCompositeNode(ABuilder) {
    // The textures list is the first child, so its declarations are written before any uniforms
    // added later.
    FTextures = AddNew<TQuillonCompositeNode>();
}

void TQuillonUniformsNode::ClearTextures() {
    if (FTextures) FTextures->Clear();
}

TQuillonGlobalsNode::TQuillonGlobalsNode(TQuillonNodeBuilder* ABuilder) : TQuillonCompositeNode(ABuilder) {
    // The order of these calls is the order of the children and therefore the order of the written
    // sections.
    FConstants = AddNew<TQuillonCompositeNode>();
    FTypes = AddNew<TQuillonCompositeNode>();
    FAttributes = AddNew<TQuillonCompositeNode>();
    FUniforms = AddNew<TQuillonUniformsNode>();
    FVarying = AddNew<TQuillonCompositeNode>();
    FFunctions = AddNew<TQuillonCompositeNode>();
    FVariables = AddNew<TQuillonCompositeNode>();
}

void TQuillonGlobalsNode::ClearConstants() {
    if (FConstants) FConstants->Clear();
}
void TQuillonGlobalsNode::ClearTypes() {
    if (FTypes) FTypes->Clear();
}
void TQuillonGlobalsNode::ClearAttributes() {
    if (FAttributes) FAttributes->Clear();
}
void TQuillonGlobalsNode::ClearUniforms() {
    if (FUniforms) FUniforms->Clear();
}
void TQuillonGlobalsNode::ClearVarying() {
    if (FVarying) FVarying->Clear();
}
void TQuillonGlobalsNode::ClearFunctions() {
    if (FFunctions) FFunctions->Clear();
}
void TQuillonGlobalsNode::ClearVariables() {
    if (FVariables) FVariables->Clear();
}

// Only the pointer values are compared, so a pointer that belongs to no shortcut changes nothing.
void TQuillonGlobalsNode::ForgetShortcut(const TQuillonNodeEntity* ANode) {
    if (ANode == FConstants) FConstants = nullptr;
    if (ANode == FTypes) FTypes = nullptr;
    if (ANode == FAttributes) FAttributes = nullptr;
    if (ANode == FUniforms) FUniforms = nullptr;
    if (ANode == FVarying) FVarying = nullptr;
    if (ANode == FFunctions) FFunctions = nullptr;
    if (ANode == FVariables) FVariables = nullptr;
}

void TQuillonGlobalsNode::Remove(TQuillonNodeEntity* ANode) {
    auto It = std::find_if(FNodes.begin(), FNodes.end(), [ANode](const auto& P) { return P.get() == ANode; });
    // A pointer that is not a child returns early, leaving the shortcuts untouched.
    if (It == FNodes.end()) return;
    // The shortcut is cleared before erase frees the sub-node, so no shortcut is left pointing at
    // it.
    ForgetShortcut(ANode);
    FNodes.erase(It);
}

void TQuillonGlobalsNode::Delete(int AIndex) {
    // GetNode throws for a bad index before any shortcut is cleared.
    ForgetShortcut(GetNode(AIndex));
    TQuillonCompositeNode::Delete(AIndex);
}

void TQuillonGlobalsNode::Clear() {
    // After this, the Clear... helpers do nothing because of their null checks.
    FConstants = FTypes = FAttributes = FVarying = FFunctions = FVariables = nullptr;
    FUniforms = nullptr;
    TQuillonCompositeNode::Clear();
}

// ---------------------------------------------------------------------------------------------------------------

TQuillonShaderFuncNode::TQuillonShaderFuncNode(TQuillonNodeBuilder* ABuilder, std::string_view AText)
    : TQuillonNodeEntity(ABuilder) {
    SetText(AText);
}

// "a\r\nb\nc" gives "a", "b", "c"; a lone CR also ends a line. "x\r\n\r\ny" keeps the empty middle
// line, while a final line end adds no empty last line, and empty text gives no lines at all.
void TQuillonShaderFuncNode::SetText(std::string_view AText) {
    FSourceCode.clear();
    size_t LStart = 0;
    while (LStart < AText.size()) {
        size_t LEnd = AText.find_first_of("\r\n", LStart);
        if (LEnd == std::string_view::npos) {
            FSourceCode.emplace_back(AText.substr(LStart));
            break;
        }
        FSourceCode.emplace_back(AText.substr(LStart, LEnd - LStart));
        // CR followed by LF is skipped as one line end; any other CR or LF advances by one
        // character.
        LStart = LEnd + ((AText[LEnd] == '\r' && LEnd + 1 < AText.size() && AText[LEnd + 1] == '\n') ? 2 : 1);
    }
}

void TQuillonShaderFuncNode::DoToString(std::string& AOut) const {
    // Each stored line gets CR LF appended, so the text "a\r\nb" comes back as "a\r\nb\r\n".
    for (const std::string& LLine : FSourceCode) {
        AOut += LLine;
        AOut += kCRLF;
    }
}

// The default text splits into three lines (the header, an empty line and "}") and is written back
// the same way.
TQuillonVertexShaderFuncNode::TQuillonVertexShaderFuncNode(TQuillonNodeBuilder* ABuilder)
    : TQuillonShaderFuncNode(ABuilder, "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n") {}

TQuillonSurfaceShaderFuncNode::TQuillonSurfaceShaderFuncNode(TQuillonNodeBuilder* ABuilder)
    : TQuillonShaderFuncNode(ABuilder, "void SurfaceShader(inout TLocals DATA){\r\n\r\n}\r\n") {}

void TQuillonGLSLVertexShaderExec::DoToString(std::string& AOut) const {
    // Written with a two-space indent and the argument LOCALS; the vertex call below uses the same
    // form.
    AOut += "  VertexShader(LOCALS);\r\n";
}

void TQuillonGLSLSurfaceShaderExec::DoToString(std::string& AOut) const {
    AOut += "  SurfaceShader(LOCALS);\r\n";
}

// ---------------------------------------------------------------------------------------------------------------

TQuillonNodeBuilder::TQuillonNodeBuilder(TQuillonDefaultMaterial* AMaterial)
    : FMaterial(AMaterial), FSourceCode(std::make_unique<TQuillonCompositeNode>(this)) {}

TQuillonNodeBuilder::~TQuillonNodeBuilder() = default;

void TQuillonNodeBuilder::Initialize() {
    // Defines are set up before the tree is built.
    SetupDefines();
    BuildNodes();
}

void TQuillonNodeBuilder::SetSurfaceShader(TQuillonSurfaceShaderNode* AValue) {
    // Ownership is taken only after these checks: a null value is ignored, and the current node is
    // already owned by the tree.
    if (!AValue || AValue == FSurfaceShader) return;
    std::unique_ptr<TQuillonSurfaceShaderNode> LValue(AValue);
    // From here, returning early frees AValue through LValue.
    if (!FEntryPoint) return;
    // Remove frees the old node only when it is a child of the entry point; otherwise it is left
    // alone but is no longer the surface node.
    if (FSurfaceShader) FEntryPoint->Remove(FSurfaceShader);
    FSurfaceShader = FEntryPoint->AddNode(std::move(LValue));
}

void TQuillonNodeBuilder::AddDefine(const std::string& AName) {
    AddDefine(AName, TQuillonValue(true));
}

void TQuillonNodeBuilder::AddDefine(const std::string& AName, const TQuillonValue& AValue) {
    // Replaces the value of an existing name instead of keeping the first one.
    FDefines.insert_or_assign(AName, AValue);
}

void TQuillonNodeBuilder::RemoveDefine(std::string_view AName) {
    // The transparent comparator lets a string_view be looked up without building a std::string.
    auto It = FDefines.find(AName);
    if (It != FDefines.end()) FDefines.erase(It);
}

bool TQuillonNodeBuilder::Defined(std::string_view AName) const {
    return FDefines.find(AName) != FDefines.end();
}

bool TQuillonNodeBuilder::Defined(std::string_view AName, const TQuillonValue& AValue, TQuillonDefOp AOp) const {
    auto It = FDefines.find(AName);
    // An absent name returns false without throwing, whatever the operator.
    if (It == FDefines.end()) return false;
    const TQuillonValue& LStored = It->second;
    try {
        // The kinds must match exactly: a stored Integer 3 compared with a supplied Int64 3
        // throws, even though the numbers are equal.
        if (LStored.GetKind() != AValue.GetKind())
            throw Exception("unsupported definition value: definition value type and supplied value type not equal");
        const auto& S = AValue.GetData();
        const auto& D = LStored.GetData();
        switch (AValue.GetKind()) {
            case TQuillonValueKind::Integer:
                return CompareValues(std::get<int32_t>(S), std::get<int32_t>(D), AOp, "invalid integer operator");
            case TQuillonValueKind::Boolean:
                // Booleans compare as 0 and 1, so a supplied true with doGreater against a stored
                // false is true.
                return CompareValues(int(std::get<bool>(S)), int(std::get<bool>(D)), AOp, "invalid boolean operator");
            case TQuillonValueKind::Float:
                // Both doubles are widened to long double before the comparison.
                return CompareValues(static_cast<long double>(std::get<double>(S)),
                                     static_cast<long double>(std::get<double>(D)), AOp, "invalid float operator");
            case TQuillonValueKind::Int64:
                return CompareValues(std::get<int64_t>(S), std::get<int64_t>(D), AOp, "invalid int64 operator");
            default:
                // Empty and Record values reach this branch.
                throw Exception("unsupported definition value: only Integer, Int64, Boolean and Float supported");
        }
    } catch (const Exception& E) {
        // Kind errors and the invalid-operator error from CompareValues both come back with the
        // define's name in front, e.g. "failed to check define X: invalid integer operator".
        throw Exception("failed to check define " + std::string(AName) + ": " + E.Message());
    }
}

int TQuillonNodeBuilder::IncNumberOfUBOs() {
    // Post-increment: the first call returns 0 and leaves the count at 1.
    return FNumberOfUBOs++;
}

std::string TQuillonNodeBuilder::ToString() const {
    if (!FSourceCode) return {};
    std::string LText;
    // Only an initial capacity; the string grows past it as needed.
    LText.reserve(32768);
    // The root is a plain composite, so only its children whose define conditions hold are
    // written.
    FSourceCode->DoToString(LText);
    return LText;
}
