// Stored properties: a component declares what it stores in DefineProperties; a writer puts a component and its
// children into a stream in a small tagged binary form and a reader builds the tree again, creating each component
// through the class registry by its stored class name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "framework/component.h"
#include "framework/stream.h"
#include "framework/types.h"

class TFmxObject;
class TReader;
class TWriter;

// A stored form that cannot be read (truncated, corrupt, naming unknown classes or properties, holding values of the
// wrong kind) or a component that cannot be written.
class EFilerError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Every value of a stored form is one tag byte and its payload, little-endian.
enum class TValueType : uint8_t {
    vaNull = 0,  // ends a list
    vaList = 1,
    vaFalse = 2,
    vaTrue = 3,
    vaInt32 = 4,
    vaSingle = 5,
    vaString = 6,  // 32-bit length, then the bytes
    vaPoint = 7,   // three singles
    vaVector = 8,  // four singles
};

// The declarations of one component's stored values, collected by DefineProperties.
class TFiler {
public:
    using TReaderProc = std::function<void(TReader&)>;
    using TWriterProc = std::function<void(TWriter&)>;

    struct TProperty {
        std::string Name;
        TReaderProc ReadData;
        TWriterProc WriteData;
        bool HasData = false;
    };

    // A stored value with its own read and write steps: AReadData runs when a stored form carries the name,
    // AWriteData when AHasData. Declaring a name again replaces the earlier declaration in its place, so a class can
    // re-declare an inherited property with another default.
    void DefineProperty(const std::string& AName, TReaderProc AReadData, TWriterProc AWriteData, bool AHasData);

    // Plain typed properties, read through ASet. The current value is written when it differs from ADefault;
    // without a default it is always written.
    void DefineBoolean(const std::string& AName, bool AValue, std::function<void(bool)> ASet,
                       std::optional<bool> ADefault);
    void DefineInteger(const std::string& AName, int32_t AValue, std::function<void(int32_t)> ASet,
                       std::optional<int32_t> ADefault);
    void DefineSingle(const std::string& AName, float AValue, std::function<void(float)> ASet,
                      std::optional<float> ADefault);
    void DefineString(const std::string& AName, const std::string& AValue, std::function<void(const std::string&)> ASet,
                      std::optional<std::string> ADefault);
    void DefinePoint(const std::string& AName, const TPoint3D& AValue, std::function<void(const TPoint3D&)> ASet,
                     std::optional<TPoint3D> ADefault);
    void DefineVector(const std::string& AName, const TVector3D& AValue, std::function<void(const TVector3D&)> ASet,
                      std::optional<TVector3D> ADefault);
    // A link to another component (nothing for none), stored by the component's name and set once the whole tree is
    // read. A link to an unnamed component gets a key that only the writer's GetReferences knows; a reader without
    // an OnFindComponent that answers it leaves the link unset.
    void DefineReference(const std::string& AName, const TComponent* AValue, std::function<void(TComponent*)> ASet);

    const std::vector<TProperty>& GetProperties() const { return FProperties; }
    const TProperty* Find(const std::string& AName) const;

private:
    std::vector<TProperty> FProperties;
};

// --- class registry: stored class name -> factory ---

using TComponentFactory = std::function<TComponent*(TComponent* AOwner)>;

// Registers AType under AName. Registering the same pair again does nothing; another type under a registered name,
// or a registered type under another name, raises EFilerError.
void RegisterComponentClass(const std::string& AName, const std::type_info& AType, TComponentFactory AFactory);
template <class T>
void RegisterComponentClass(const std::string& AName) {
    RegisterComponentClass(AName, typeid(T),
                           [](TComponent* AOwner) -> TComponent* { return CreateComponent<T>(AOwner); });
}
// The factory registered under AName; empty when there is none.
TComponentFactory FindComponentClass(const std::string& AName);
// The name the component's exact class is registered under; empty when it is not registered.
std::string FindComponentClassName(const TComponent& AComponent);

// Writes a component tree: the component's class name, name and stored properties, then each of its children
// (TFmxObject children) the same way, leaving out the children that are not stored (GetStored) with their subtrees.
class TWriter {
public:
    explicit TWriter(TStream& AStream) : FStream(AStream) {}

    // The form's signature and the tree. A component of an unregistered class raises EFilerError.
    void WriteRootComponent(TComponent& AComponent);
    // The components written, in writing order (the order in which a reader creates them).
    const std::vector<TComponent*>& GetWritten() const { return FWritten; }
    // A link to AComponent: its name, or a key of its own when it has none.
    void WriteReference(const TComponent& AComponent);
    // Stored name or key -> component, for every link written (the first one under a name).
    const std::map<std::string, const TComponent*>& GetReferences() const { return FReferences; }

    void WriteBoolean(bool AValue);
    void WriteInteger(int32_t AValue);
    void WriteSingle(float AValue);
    void WriteString(const std::string& AValue);
    void WritePoint(const TPoint3D& AValue);
    void WriteVector(const TVector3D& AValue);
    void WriteListBegin();
    void WriteListEnd();

private:
    void WriteComponent(TComponent& AComponent);
    void WriteTag(TValueType AType);
    void WriteRawString(const std::string& AValue);
    void WriteBytes(const void* AData, size_t ACount);

    TStream& FStream;
    std::vector<TComponent*> FWritten;
    std::map<std::string, const TComponent*> FReferences;
};

// Reads a tree that TWriter wrote. Every failure, in a constructor, a setter, a link or a Loaded step alike, is an
// EFilerError naming what was wrong (and the property, where one was being read or linked); only a failed allocation
// passes as it is. A failed read leaves nothing behind.
class TReader {
public:
    explicit TReader(TStream& AStream) : FStream(AStream) {}

    // Creates the tree: every component is owned by AOwner; the root goes under AParent (none: no parent), the others
    // under their stored parents. References are then resolved and Loaded runs on each component in reading order.
    TComponent* ReadRootComponent(TComponent* AOwner, TFmxObject* AParent = nullptr);
    // The components created, in reading order.
    const std::vector<TComponent*>& GetRead() const { return FRead; }

    // Finds the component a stored reference names. By default AOwner's components, then those of its owners.
    std::function<TComponent*(const std::string& AName)> OnFindComponent;
    // Gives a new component its stored name. By default SetName.
    std::function<void(TComponent& AComponent, const std::string& AName)> OnSetName;

    bool ReadBoolean();
    int32_t ReadInteger();
    float ReadSingle();
    std::string ReadString();
    TPoint3D ReadPoint();
    TVector3D ReadVector();
    void ReadListBegin();
    // True when the next value ends the list.
    bool EndOfList();
    void ReadListEnd();

    // Called by reference properties: AName is resolved and handed to ASet once the tree is read.
    void AddFixup(const std::string& AName, std::function<void(TComponent*)> ASet);

private:
    struct TFixup {
        std::string Name;
        std::string Property;
        std::function<void(TComponent*)> Set;
    };

    TComponent* ReadTree(TComponent* AOwner, TFmxObject* AParent);
    TComponent* ReadComponent(TComponent* AOwner, TFmxObject* AParent, int ADepth);
    void SetLink(const TFixup& AFixup, TComponent& ATarget);
    void ReadProperty(TComponent& AComponent, const TFiler& AFiler, const std::string& AClassName,
                      const std::string& AName);
    TValueType ReadTag();
    TValueType PeekTag();
    void Expect(TValueType AType);
    std::string ReadRawString();
    void ReadBytes(void* AData, size_t ACount);
    [[noreturn]] void Fail(const std::string& AWhat) const;

    TStream& FStream;
    std::vector<TComponent*> FRead;
    std::vector<TFixup> FFixups;
    std::string FProperty;  // the property being read, for error messages
    TComponent* FOwner = nullptr;
};
