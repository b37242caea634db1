// The node model: defines and their comparison, conditional composition, searches, operators, ownership.
#include "engine/material/material_default_nodes.h"

#include <gtest/gtest.h>

#include "engine/material/material_default_glsl.h"
#include "support/error_text.h"

namespace {

// A builder with a hand-made tree: root <- globals, entry point <- surface node.
class TTestBuilder : public TQuillonNodeBuilder {
public:
    // Initialize is called from the derived constructor so that its virtual calls reach these
    // overrides; from the base constructor they would not.
    TTestBuilder() : TQuillonNodeBuilder(nullptr) { Initialize(); }
    // SetupCalls and DefinesSeenByBuild record what Initialize did, for the tests to inspect
    // afterwards.
    int SetupCalls = 0;
    bool DefinesSeenByBuild = false;

protected:
    void SetupDefines() override {
        ++SetupCalls;
        AddDefine("SETUP");
    }
    void BuildNodes() override {
        // This records whether SETUP was already defined, which proves SetupDefines ran before
        // BuildNodes.
        DefinesSeenByBuild = Defined("SETUP");
        // Globals, then the entry point, are appended to the source root, and the surface node
        // sits under the entry point, so ToString writes them in that order.
        FGlobals = FSourceCode->AddNew<TQuillonGlobalsNode>();
        FEntryPoint = FSourceCode->AddNew<TQuillonEntryPointNode>();
        FSurfaceShader = FEntryPoint->AddNew<TQuillonSurfaceShaderNode>();
    }
};

// A leaf that writes a fixed text.
class TTextNode : public TQuillonNodeEntity {
public:
    TTextNode(TQuillonNodeBuilder* ABuilder, std::string AText)
        : TQuillonNodeEntity(ABuilder), FText(std::move(AText)) {}
    // It appends its text unconditionally; any define conditions set on it are tested by the
    // parent that writes it.
    void DoToString(std::string& AOut) const override { AOut += FText; }

private:
    std::string FText;
};

TEST(NodeBuilder, ConstructorRunsSetupDefinesBeforeBuildNodes) {
    TTestBuilder B;
    EXPECT_EQ(B.SetupCalls, 1);
    EXPECT_TRUE(B.DefinesSeenByBuild);
    EXPECT_NE(B.GetGlobals(), nullptr);
    // The entry point's id is "main" without BuildNodes setting one.
    EXPECT_EQ(B.GetEntryPoint()->GetId(), "main");
}

TEST(NodeBuilder, PresenceNotValueMakesADefine) {
    TTestBuilder B;
    // A define with the value false still counts as defined; only presence matters to the
    // one-argument check.
    B.AddDefine("X", TQuillonValue(false));
    EXPECT_TRUE(B.Defined("X"));
    // A second AddDefine of the same name replaces its value and does not add a duplicate.
    B.AddDefine("X", TQuillonValue(3));  // replaces
    EXPECT_TRUE(B.Defined("X", TQuillonValue(3), TQuillonDefOp::doEqual));
    B.RemoveDefine("X");
    // Removing a name that is absent does nothing and raises no error.
    B.RemoveDefine("X");  // absent: nothing happens
    EXPECT_FALSE(B.Defined("X"));
    // A value comparison against a removed define gives false rather than an error.
    EXPECT_FALSE(B.Defined("X", TQuillonValue(3), TQuillonDefOp::doEqual));
}

struct TCompareCase {
    TQuillonValue Stored;
    TQuillonValue Supplied;
    TQuillonDefOp Op;
    bool Expected;
};

// The check reads "supplied op stored": stored 3, supplied 5 and doGreater give true because 5 >
// 3. Booleans order false below true, 64-bit values compare across the 32-bit range, and equal
// float literals compare equal.
TEST(NodeBuilder, DefineComparisonReadsSuppliedOpStored) {
    using O = TQuillonDefOp;
    const TCompareCase kCases[] = {
        {TQuillonValue(3), TQuillonValue(5), O::doGreater, true},
        {TQuillonValue(3), TQuillonValue(5), O::doLess, false},
        {TQuillonValue(-2), TQuillonValue(-2), O::doGreaterEqual, true},
        {TQuillonValue(-2), TQuillonValue(-3), O::doLessEqual, true},
        {TQuillonValue(7), TQuillonValue(7), O::doUnequal, false},
        {TQuillonValue(int64_t{1} << 40), TQuillonValue(int64_t{1} << 41), O::doGreater, true},
        {TQuillonValue(true), TQuillonValue(false), O::doLess, true},
        {TQuillonValue(true), TQuillonValue(true), O::doEqual, true},
        {TQuillonValue(0.1), TQuillonValue(0.1), O::doEqual, true},
        {TQuillonValue(0.1), TQuillonValue(0.2), O::doGreater, true},
    };
    for (const TCompareCase& C : kCases) {
        TTestBuilder B;
        B.AddDefine("X", C.Stored);
        EXPECT_EQ(B.Defined("X", C.Supplied, C.Op), C.Expected) << static_cast<int>(C.Op);
    }
}

TEST(NodeBuilder, DefineComparisonFailsForMismatchedOrUnsupportedKinds) {
    TTestBuilder B;
    B.AddDefine("X");
    // A define added without a value does not match an integer kind, so any comparison with a
    // value fails.
    EXPECT_EQ(ErrorOf([&] { B.Defined("X", TQuillonValue(5), TQuillonDefOp::doGreater); }),
              "failed to check define X: unsupported definition value: definition value type and supplied value "
              "type not equal");
    // Point values are refused even when equal: only the four scalar kinds in the message can be
    // compared.
    B.AddDefine("P", TQuillonValue(TPoint3D{1, 2, 3}));
    EXPECT_EQ(ErrorOf([&] {
                  B.Defined("P", TQuillonValue(TPoint3D{1, 2, 3}), TQuillonDefOp::doEqual);
              }),
              "failed to check define P: unsupported definition value: only Integer, Int64, Boolean and Float "
              "supported");
    B.AddDefine("I", TQuillonValue(1));
    // Operator 9 has no integer meaning; every failure message is prefixed with the define's name.
    EXPECT_EQ(ErrorOf([&] { B.Defined("I", TQuillonValue(1), static_cast<TQuillonDefOp>(9)); }),
              "failed to check define I: invalid integer operator");
    // The failed checks leave the set unchanged, so X is still defined.
    EXPECT_TRUE(B.Defined("X"));  // the set is unchanged by failures
}

TEST(NodeBuilder, IncNumberOfUBOsCountsFromZero) {
    TTestBuilder B;
    // The first call returns 0 and each later call returns one more, so the return is the count
    // before the increment.
    EXPECT_EQ(B.IncNumberOfUBOs(), 0);
    EXPECT_EQ(B.IncNumberOfUBOs(), 1);
    EXPECT_EQ(B.IncNumberOfUBOs(), 2);
}

// A node's own AddDefine and AddNotDefine conditions are tested by its parent when the text is
// written. A skipped composite drops its whole subtree, including unconditional children.
TEST(NodeComposition, ConditionsAreTestedByTheParentAndSkipWholeSubTrees) {
    TTestBuilder B;
    TQuillonCompositeNode Root(&B);
    auto* LBoth = Root.AddNew<TTextNode>("ab;");
    LBoth->AddDefine("A");
    LBoth->AddDefine("B");
    auto* LNotC = Root.AddNew<TTextNode>("notc;");
    LNotC->AddNotDefine("C");
    auto* LSub = Root.AddNew<TQuillonCompositeNode>();
    LSub->AddDefine("A");
    LSub->AddNew<TTextNode>("inner;");  // unconditional, but its parent is not

    // With nothing defined only "notc;" passes: "ab;" needs both A and B, and the subtree needs A.
    EXPECT_EQ(Root.ToString(), "notc;");
    B.AddDefine("A");
    EXPECT_EQ(Root.ToString(), "notc;inner;");
    B.AddDefine("B");
    EXPECT_EQ(Root.ToString(), "ab;notc;inner;");
    B.AddDefine("C");
    // Defining C hides "notc;", which requires C to be absent.
    EXPECT_EQ(Root.ToString(), "ab;inner;");
    B.RemoveDefine("A");
    // Without A both "ab;" and the subtree fail, and C still hides "notc;", so nothing is written.
    EXPECT_EQ(Root.ToString(), "");
    EXPECT_EQ(Root.Count(), 3);  // only the text changes, never the tree
}

// A statement writes every child, ignoring the children's conditions, and ends with ";" and CRLF.
TEST(NodeComposition, StatementWritesAllChildrenUnconditionally) {
    TTestBuilder B;
    TQuillonStatementNode S(&B);
    S.AddNew<TTextNode>("x = ")->AddDefine("NEVER");
    S.AddNew<TTextNode>("1");
    EXPECT_EQ(S.ToString(), "x = 1;\r\n");
}

TEST(NodeSearch, FindNodeIsDepthFirstPreOrder) {
    TTestBuilder B;
    TQuillonCompositeNode Root(&B);
    auto* LNested = Root.AddNew<TQuillonCompositeNode>();
    LNested->SetId("nested");
    auto* LDeep = LNested->AddNew<TQuillonGLSLVariable>();
    LDeep->SetId("v");
    auto* LLater = Root.AddNew<TQuillonGLSLVariable>();
    LLater->SetId("v");

    // With false, only direct children are searched, so the later top-level "v" is found.
    EXPECT_EQ(Root.FindNode<TQuillonVariableNode>("v", false), LLater);
    // With true the search is depth-first pre-order: the nested composite's child comes before its
    // later sibling.
    EXPECT_EQ(Root.FindNode<TQuillonVariableNode>("v", true), LDeep);
    // An empty id matches the first node of the requested class.
    EXPECT_EQ(Root.FindNode<TQuillonCompositeNode>("", false), LNested);  // empty id: first of the class
    EXPECT_EQ(Root.FindNode<TQuillonVariableNode>("V", true), nullptr);   // case-sensitive
    // IndexOf counts direct children only: LLater is child 1, after the nested composite.
    EXPECT_EQ(Root.IndexOf(&QuillonNodeIs<TQuillonVariableNode>, "v"), 1);
    EXPECT_EQ(Root.IndexOf(&QuillonNodeIs<TQuillonReferenceNode>, ""), -1);

    // The reference id becomes the object's address, cast to uintptr_t for the lookup.
    LLater->SetReferenceIDByObject(&Root);
    EXPECT_EQ(Root.IndexOfReference(&QuillonNodeIs<TQuillonVariableNode>, reinterpret_cast<uintptr_t>(&Root)), 1);
    // The first child, whose reference id was never set, matches 0.
    EXPECT_EQ(Root.IndexOfReference(&QuillonNodeIs<TQuillonNodeEntity>, 0), 0);
}

TEST(NodeLists, IndexErrorsAreReportedNotFollowed) {
    TTestBuilder B;
    TQuillonCompositeNode Root(&B);
    Root.AddNew<TTextNode>("a");
    // With one child, only index 0 may be deleted; both 1 and -1 throw.
    EXPECT_THROW(Root.Delete(1), EArgumentOutOfRangeException);
    EXPECT_THROW(Root.Delete(-1), EArgumentOutOfRangeException);
    // Insert at 2 with a count of 1 throws, while insert at 0 puts "b" before "a".
    EXPECT_THROW(Root.Insert(2, std::make_unique<TTextNode>(&B, "b")), EArgumentOutOfRangeException);
    Root.Insert(0, std::make_unique<TTextNode>(&B, "b"));
    EXPECT_EQ(Root.ToString(), "ba");
    // Remove takes the node itself rather than an index.
    Root.Remove(Root.GetNode(1));
    EXPECT_EQ(Root.ToString(), "b");
}

TEST(Declarations, DuplicateMemberFailsAndKeepsTheFirst) {
    TTestBuilder B;
    TQuillonDeclarationNode D(&B);
    TQuillonVariableNode* LFirst = D.AddDeclaration("a", TQuillonShaderNodeVariableType::stFloat);
    // A duplicate name throws, and the first declaration keeps its type and position.
    EXPECT_EQ(ErrorOf([&] { D.AddDeclaration("a", TQuillonShaderNodeVariableType::stInt); }),
              "attribute a already exists");
    EXPECT_EQ(D.Count(), 1);
    EXPECT_EQ(D.GetDeclaration(0), LFirst);
    // Removing an unknown name does nothing.
    D.RemoveDeclaration("missing");
    D.RemoveDeclaration("a");
    EXPECT_EQ(D.Count(), 0);
}

TEST(Declarations, ConditionalValueFollowsItsDefine) {
    TTestBuilder B;
    TQuillonDeclarationNode D(&B);
    EXPECT_TRUE(D.GetConditionalValue().IsEmpty());
    D.SetConditionalValue("DEFERRED", TQuillonValue(2));
    // The value stays empty until its define exists.
    EXPECT_TRUE(D.GetConditionalValue().IsEmpty());
    B.AddDefine("DEFERRED");
    // TQuillonValue(2) holds an int32_t, so that alternative is read from the variant.
    EXPECT_EQ(std::get<int32_t>(D.GetConditionalValue().GetData()), 2);
}

struct TOperatorCase {
    TQuillonShaderNodeOperator Op;
    int Operands;
    const char* Expected;
};

TEST(Operations, EveryOperatorComposesFromItsOperands) {
    using Op = TQuillonShaderNodeOperator;
    const TOperatorCase kCases[] = {
        {Op::snopUndefined, 3, "abc"},
        {Op::snopGrouping, 3, "(a, b, c)"},
        {Op::snopArraySubscript, 3, "a[b, c]"},
        {Op::snopFuncCall, 3, "a(b, c)"},
        {Op::snopFuncCall, 1, "a()"},
        {Op::snopFieldSel, 2, "a.b"},
        {Op::snopPostInc, 1, "a++"},
        {Op::snopPostDec, 1, "a--"},
        {Op::snopPreInc, 1, "++a"},
        {Op::snopPreDec, 1, "--a"},
        {Op::snopADD, 2, "a + b"},
        {Op::snopSUB, 2, "a - b"},
        {Op::snopMUL, 2, "a * b"},
        {Op::snopDIV, 3, "a / b"},
        {Op::snopSignPos, 1, "+a"},
        {Op::snopSignNeg, 1, "-a"},
        {Op::snopNOT, 1, "!a"},
        {Op::snopEQ, 2, "a == b"},
        {Op::snopUNEQ, 2, "a != b"},
        {Op::snopGT, 2, "a > b"},
        {Op::snopGEQ, 2, "a >= b"},
        {Op::snopLT, 2, "a < b"},
        {Op::snopLEQ, 2, "a <= b"},
        {Op::snopLogAND, 2, "a && b"},
        {Op::snopLogOR, 2, "a || b"},
        {Op::snopLogXOR, 2, "a ^^ b"},
        {Op::snopSelection, 3, "a ? b : c"},
        {Op::snopAssign, 2, "a = b"},
        {Op::snopAddAssign, 2, "a += b"},
        {Op::snopSubAssign, 2, "a -= b"},
        {Op::snopMulAssign, 2, "a *= b"},
        {Op::snopDivAssign, 2, "a /= b"},
    };
    TTestBuilder B;
    for (const TOperatorCase& C : kCases) {
        TQuillonOperationNode N(&B);
        N.SetOperator(C.Op);
        // The operands are named a, b, c in order, so each expected text shows where every operand
        // lands.
        for (int I = 0; I < C.Operands; ++I) N.AddNew<TTextNode>(std::string(1, char('a' + I)));
        EXPECT_EQ(N.ToString(), C.Expected) << static_cast<int>(C.Op);
    }
}

TEST(Operations, ShortOperandListsAndUnknownOperatorsFail) {
    TTestBuilder B;
    // Selection needs three operands, so a two-node list fails on the first write.
    auto N = TQuillonOperationNode::Build(&B, TQuillonShaderNodeOperator::snopSelection,
                                          std::make_unique<TTextNode>(&B, "a"), std::make_unique<TTextNode>(&B, "b"));
    EXPECT_EQ(ErrorOf([&] { N->ToString(); }), "failed to build source code for operator - invalid nodes list size");
    // 31 matches no operator, so the list size passes and the operator check reports the error.
    N->SetOperator(static_cast<TQuillonShaderNodeOperator>(31));
    EXPECT_EQ(ErrorOf([&] { N->ToString(); }), "failed to build source code for operator - invalid operator found");
}

TEST(Operations, AssignOfAVariableWritesItsDeclaration) {
    TTestBuilder B;
    auto N = TQuillonOperationNode::Build(&B, TQuillonShaderNodeOperator::snopAssign,
                                          TQuillonGLSLVariable::Build(&B, "i", TQuillonShaderNodeVariableType::stInt),
                                          TQuillonGLSLConstantValue::Build(&B, "", TQuillonValue(0)));
    // A variable on the left of an assignment is written with its type, giving a declaration with
    // an initializer.
    EXPECT_EQ(N->ToString(), "int i = 0");
}

TEST(References, NeedAnOwnerAndWriteItsId) {
    TTestBuilder B;
    EXPECT_EQ(ErrorOf([&] { TQuillonReferenceNode::Build(&B, nullptr); }),
              "failed to create reference to different node - owner node not assigned");
    TQuillonGLSLVariable V(&B);
    V.SetId("_LightsCount");
    auto R = TQuillonReferenceNode::Build(&B, &V);
    EXPECT_EQ(R->ToString(), "_LightsCount");
    // After ClearOwner the reference writes "<undefined>" instead of failing.
    R->ClearOwner();
    EXPECT_EQ(R->ToString(), "<undefined>");
}

TEST(LanguageNeutralBuilds, AreOnlyPlaceholders) {
    TTestBuilder B;
    // Both language-neutral Build functions throw; the GLSL classes supply the working ones.
    EXPECT_EQ(ErrorOf([&] { TQuillonVariableNode::Build(&B, "x", TQuillonShaderNodeVariableType::stInt); }),
              "TQuillonVariableNode.Build needs to be overwritten");
    EXPECT_EQ(ErrorOf([&] { TQuillonConstantNode::Build(&B, "x", TQuillonValue(1)); }),
              "TQuillonConstantNode.Build needs to be overwritten");
}

TEST(SurfaceShader, ReplacingFreesTheOldNodeAndAppendsTheNew) {
    TTestBuilder B;
    TQuillonSurfaceShaderNode* LOld = B.GetSurfaceShader();
    LOld->AddNew<TTextNode>("old;");
    // SetSurfaceShader takes ownership of this raw pointer; the test never frees it.
    auto* LNew = new TQuillonSurfaceShaderNode(&B);
    LNew->AddNew<TTextNode>("new;");
    // The old node is removed from the entry point and the new one appended, so the entry point
    // keeps one child and only "new;" is written.
    B.SetSurfaceShader(LNew);
    EXPECT_EQ(B.GetSurfaceShader(), LNew);
    EXPECT_EQ(B.GetEntryPoint()->Count(), 1);
    EXPECT_EQ(B.ToString(), "new;");
    // nullptr is ignored, and the current surface node stays.
    B.SetSurfaceShader(nullptr);  // nothing
    EXPECT_EQ(B.GetSurfaceShader(), LNew);
}

// Setting the node that already is the surface node must neither free it nor append it a second time.
TEST(SurfaceShader, SettingTheCurrentNodeAgainChangesNothing) {
    TTestBuilder B;
    TQuillonSurfaceShaderNode* LCurrent = B.GetSurfaceShader();
    LCurrent->AddNew<TTextNode>("surface;");
    // Passing the current node again keeps it in place and writes its text once.
    B.SetSurfaceShader(LCurrent);
    EXPECT_EQ(B.GetSurfaceShader(), LCurrent);
    EXPECT_EQ(B.GetEntryPoint()->Count(), 1);
    EXPECT_EQ(B.ToString(), "surface;");
}

TEST(UserSnippets, KeepTheirLinesAndWriteThemWithCRLF) {
    TTestBuilder B;
    TQuillonSurfaceShaderFuncNode F(&B);
    // The default snippet is three lines with an empty middle line.
    EXPECT_EQ(F.GetSourceCode(), (std::vector<std::string>{"void SurfaceShader(inout TLocals DATA){", "", "}"}));
    EXPECT_EQ(F.ToString(), "void SurfaceShader(inout TLocals DATA){\r\n\r\n}\r\n");
    // SetText splits on LF or CRLF, and ToString ends every line, the last included, with CRLF.
    F.SetText("a\nb\r\nc");
    EXPECT_EQ(F.ToString(), "a\r\nb\r\nc\r\n");
}

TEST(Globals, SubNodesAreInDeclarationOrderAndClearable) {
    TTestBuilder B;
    TQuillonGlobalsNode* G = B.GetGlobals();
    // The globals hold seven sub-nodes in a fixed order, with the uniforms at index 3 and the
    // textures as the uniforms' first child.
    ASSERT_EQ(G->Count(), 7);
    EXPECT_EQ(G->GetNode(3), G->GetUniforms());
    EXPECT_EQ(G->GetUniforms()->GetNode(0), G->GetUniforms()->GetTextures());
    G->GetFunctions()->AddNew<TTextNode>("f;");
    G->GetTypes()->AddNew<TTextNode>("t;");
    // Types are written before functions whatever order their children were added in, because the
    // sub-nodes keep declaration order.
    EXPECT_EQ(G->ToString(), "t;f;");
    G->ClearTypes();
    EXPECT_EQ(G->ToString(), "f;");
    // Index 5 is the functions node; deleting it clears its shortcut to null.
    G->Delete(5);  // the functions node: its shortcut must not dangle
    EXPECT_EQ(G->GetFunctions(), nullptr);
    // ClearFunctions runs after that delete, with the shortcut already null.
    G->ClearFunctions();
}

}  // namespace
