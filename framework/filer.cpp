/*
 * Stores and rebuilds component trees in a tagged binary form. Each component's DefineProperties
 * fills a TFiler with named read and write steps, and the typed Define helpers bind TReader and
 * TWriter methods to a value and a default test. TWriter writes the signature and then, for each
 * component, its registered class name, its name, name-value pairs ended by an empty name, and its
 * stored children, each behind a vaList tag and the list ended by vaNull. TReader walks the same
 * layout and creates each component through the class registry. Only after the whole tree is read
 * does it resolve the collected reference fixups and run EndLoading; any failure becomes one
 * EFilerError and the partly built tree is deleted.
 */
#include "framework/filer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <typeindex>

#include "framework/fmx_object.h"

namespace {

// The four bytes that open every stored form; ReadTree rejects a stream whose first four bytes
// differ.
constexpr char kSignature[4] = {'Q', 'S', 'F', '1'};
// Links to unnamed components are stored under this prefix and a number: no component name starts with it.
constexpr const char* kUnnamedLink = "@";
// Deeper trees than this are taken for corrupt data rather than risk the stack.
constexpr int kMaxDepth = 256;
// Strings are read in pieces of this size, so a corrupt length allocates no more than the stream really holds.
constexpr size_t kReadChunk = 64 * 1024;

// The two maps are kept in step: each registration adds to both, so a name has exactly one type
// and a type exactly one name. Lock serializes every access to them.
struct TClassRegistry {
    std::mutex Lock;
    std::map<std::string, std::pair<std::type_index, TComponentFactory>> ByName;
    std::map<std::type_index, std::string> ByType;
};

// As a function-local static, it is constructed on first use, so registrations made during static
// initialization of other files find it ready.
TClassRegistry& Registry() {
    static TClassRegistry registry;
    return registry;
}

std::string Quoted(const std::string& AText) {
    return "\"" + AText + "\"";
}

}  // namespace

// ================================ TFiler ================================

void TFiler::DefineProperty(const std::string& AName, TReaderProc AReadData, TWriterProc AWriteData, bool AHasData) {
    // The new declaration replaces an existing one in its old position. Writing follows
    // FProperties order, so properties keep the order of their first declaration.
    TProperty property{AName, std::move(AReadData), std::move(AWriteData), AHasData};
    const auto it = std::find_if(FProperties.begin(), FProperties.end(),
                                 [&](const TProperty& AEntry) { return AEntry.Name == AName; });
    if (it != FProperties.end())
        *it = std::move(property);
    else
        FProperties.push_back(std::move(property));
}

// The returned pointer points into FProperties, so a later DefineProperty that appends may
// invalidate it.
const TFiler::TProperty* TFiler::Find(const std::string& AName) const {
    const auto it = std::find_if(FProperties.begin(), FProperties.end(),
                                 [&](const TProperty& AEntry) { return AEntry.Name == AName; });
    return it != FProperties.end() ? &*it : nullptr;
}

namespace {

// The typed declarations share this shape: read through the setter, write the value when it is not the default.
template <class T, class TRead, class TWrite>
void DefineTyped(TFiler& AFiler, const std::string& AName, const T& AValue, std::function<void(const T&)> ASet,
                 const std::optional<T>& ADefault, TRead ARead, TWrite AWrite) {
    // The value is copied when DefineProperties runs, so the writer stores that snapshot. With a
    // default of 0 and a value of 0, HasData is false: nothing is written, and on reading the
    // setter is never called.
    AFiler.DefineProperty(
        AName, [set = std::move(ASet), ARead](TReader& AReader) { set((AReader.*ARead)()); },
        [value = AValue, AWrite](TWriter& AWriter) { (AWriter.*AWrite)(value); },
        !ADefault.has_value() || !(*ADefault == AValue));
}

}  // namespace

void TFiler::DefineBoolean(const std::string& AName, bool AValue, std::function<void(bool)> ASet,
                           std::optional<bool> ADefault) {
    // The wrapper adapts a by-value setter to the const-reference signature that DefineTyped
    // passes.
    DefineTyped<bool>(
        *this, AName, AValue, [set = std::move(ASet)](const bool& AValue) { set(AValue); }, ADefault,
        &TReader::ReadBoolean, &TWriter::WriteBoolean);
}

void TFiler::DefineInteger(const std::string& AName, int32_t AValue, std::function<void(int32_t)> ASet,
                           std::optional<int32_t> ADefault) {
    DefineTyped<int32_t>(
        *this, AName, AValue, [set = std::move(ASet)](const int32_t& AValue) { set(AValue); }, ADefault,
        &TReader::ReadInteger, &TWriter::WriteInteger);
}

void TFiler::DefineSingle(const std::string& AName, float AValue, std::function<void(float)> ASet,
                          std::optional<float> ADefault) {
    // The default test uses float ==, so -0.0 counts as equal to a default of 0.0 and is not
    // stored, while a NaN value never equals its default and is always stored.
    DefineTyped<float>(
        *this, AName, AValue, [set = std::move(ASet)](const float& AValue) { set(AValue); }, ADefault,
        &TReader::ReadSingle, &TWriter::WriteSingle);
}

void TFiler::DefineString(const std::string& AName, const std::string& AValue,
                          std::function<void(const std::string&)> ASet, std::optional<std::string> ADefault) {
    DefineTyped<std::string>(*this, AName, AValue, std::move(ASet), ADefault, &TReader::ReadString,
                             &TWriter::WriteString);
}

void TFiler::DefinePoint(const std::string& AName, const TPoint3D& AValue, std::function<void(const TPoint3D&)> ASet,
                         std::optional<TPoint3D> ADefault) {
    DefineTyped<TPoint3D>(*this, AName, AValue, std::move(ASet), ADefault, &TReader::ReadPoint, &TWriter::WritePoint);
}

void TFiler::DefineVector(const std::string& AName, const TVector3D& AValue, std::function<void(const TVector3D&)> ASet,
                          std::optional<TVector3D> ADefault) {
    // All four fields are compared, W included. A value that differs from the default only in W,
    // for example 1 against 0, is still stored.
    const auto same = [](const TVector3D& A, const TVector3D& B) {
        return A.X == B.X && A.Y == B.Y && A.Z == B.Z && A.W == B.W;
    };
    DefineProperty(
        AName, [set = std::move(ASet)](TReader& AReader) { set(AReader.ReadVector()); },
        [AValue](TWriter& AWriter) { AWriter.WriteVector(AValue); }, !ADefault.has_value() || !same(*ADefault, AValue));
}

void TFiler::DefineReference(const std::string& AName, const TComponent* AValue,
                             std::function<void(TComponent*)> ASet) {
    DefineProperty(
        AName,
        [set = std::move(ASet)](TReader& AReader) {
            // The target name is read now, but the setter runs only after the whole tree is read,
            // so a link may name a component that is stored later in the form.
            const std::string target = AReader.ReadString();
            AReader.AddFixup(target, set);
        },
        [AValue](TWriter& AWriter) { AWriter.WriteReference(*AValue); }, AValue != nullptr);
}

// ================================ class registry ================================

void RegisterComponentClass(const std::string& AName, const std::type_info& AType, TComponentFactory AFactory) {
    TClassRegistry& registry = Registry();
    const std::lock_guard lock(registry.Lock);
    const std::type_index type(AType);
    const auto byName = registry.ByName.find(AName);
    const auto byType = registry.ByType.find(type);
    // Registering type Foo under "A" twice returns at the next line. Registering another type
    // under "A", or Foo under "B", reaches the throw.
    if (byName != registry.ByName.end() || byType != registry.ByType.end()) {
        if (byName != registry.ByName.end() && byName->second.first == type) return;
        throw EFilerError("class " + Quoted(AName) + " is already registered");
    }
    registry.ByName.emplace(AName, std::make_pair(type, std::move(AFactory)));
    registry.ByType.emplace(type, AName);
}

TComponentFactory FindComponentClass(const std::string& AName) {
    TClassRegistry& registry = Registry();
    const std::lock_guard lock(registry.Lock);
    const auto it = registry.ByName.find(AName);
    // The factory is returned as a copy, so the caller invokes it after the lock is released.
    return it != registry.ByName.end() ? it->second.second : TComponentFactory();
}

std::string FindComponentClassName(const TComponent& AComponent) {
    TClassRegistry& registry = Registry();
    const std::lock_guard lock(registry.Lock);
    // The lookup uses the exact dynamic type. An unregistered subclass of a registered class
    // yields an empty name, which WriteComponent refuses.
    const auto it = registry.ByType.find(std::type_index(typeid(AComponent)));
    return it != registry.ByType.end() ? it->second : std::string();
}

// ================================ TWriter ================================

void TWriter::WriteRootComponent(TComponent& AComponent) {
    // Clearing both maps lets a reused writer start fresh: unnamed-link numbering begins again at
    // "@0".
    FWritten.clear();
    FReferences.clear();
    WriteBytes(kSignature, sizeof(kSignature));
    WriteComponent(AComponent);
}

void TWriter::WriteComponent(TComponent& AComponent) {
    const std::string className = FindComponentClassName(AComponent);
    if (className.empty())
        throw EFilerError("cannot store " + Quoted(AComponent.GetName()) + ": its class " +
                          Quoted(typeid(AComponent).name()) + " is not registered");
    // The component is recorded before its children, giving pre-order, the same order in which
    // ReadComponent appends to FRead.
    FWritten.push_back(&AComponent);
    WriteRawString(className);
    WriteRawString(AComponent.GetName());
    TFiler filer;
    AComponent.DefineProperties(filer);
    for (const TFiler::TProperty& property : filer.GetProperties()) {
        // A property with no data or no write step is left out entirely, and its setter is not
        // called when the form is read.
        if (!property.HasData || !property.WriteData) continue;
        WriteRawString(property.Name);
        property.WriteData(*this);
    }
    WriteRawString({});  // the empty name ends the properties
    // Only TFmxObject components carry children. Every component still gets the closing vaNull,
    // which ReadComponent's child loop consumes.
    if (auto* object = dynamic_cast<TFmxObject*>(&AComponent)) {
        // Looping over a copy keeps the iteration valid if writing a child changes the parent's
        // child list.
        for (TFmxObject* child : std::vector<TFmxObject*>(object->GetChildren())) {
            // A child that is not stored is skipped together with its whole subtree.
            if (!child->GetStored()) continue;
            WriteTag(TValueType::vaList);
            WriteComponent(*child);
        }
    }
    WriteTag(TValueType::vaNull);
}

void TWriter::WriteBoolean(bool AValue) {
    // A boolean lives entirely in its tag and has no payload.
    WriteTag(AValue ? TValueType::vaTrue : TValueType::vaFalse);
}

void TWriter::WriteInteger(int32_t AValue) {
    WriteTag(TValueType::vaInt32);
    // The four bytes are written in the order they are held in memory.
    WriteBytes(&AValue, sizeof(AValue));
}

void TWriter::WriteSingle(float AValue) {
    WriteTag(TValueType::vaSingle);
    WriteBytes(&AValue, sizeof(AValue));
}

void TWriter::WriteString(const std::string& AValue) {
    WriteTag(TValueType::vaString);
    WriteRawString(AValue);
}

void TWriter::WritePoint(const TPoint3D& AValue) {
    WriteTag(TValueType::vaPoint);
    const float values[3] = {AValue.X, AValue.Y, AValue.Z};
    WriteBytes(values, sizeof(values));
}

void TWriter::WriteVector(const TVector3D& AValue) {
    WriteTag(TValueType::vaVector);
    const float values[4] = {AValue.X, AValue.Y, AValue.Z, AValue.W};
    WriteBytes(values, sizeof(values));
}

void TWriter::WriteReference(const TComponent& AComponent) {
    std::string key = AComponent.GetName();
    if (key.empty()) {
        const auto known = std::find_if(FReferences.begin(), FReferences.end(),
                                        [&](const auto& AEntry) { return AEntry.second == &AComponent; });
        // An unnamed component reuses its earlier key if it was linked before. Otherwise it gets
        // "@" plus the map size; with two named links already present, that is "@2". The size only
        // grows, so each new key differs from all earlier ones.
        key = known != FReferences.end() ? known->first : kUnnamedLink + std::to_string(FReferences.size());
    }
    // emplace does not overwrite an existing key, so the first component stored under a name stays
    // in the map.
    FReferences.emplace(key, &AComponent);
    WriteString(key);
}

void TWriter::WriteListBegin() {
    WriteTag(TValueType::vaList);
}

void TWriter::WriteListEnd() {
    WriteTag(TValueType::vaNull);
}

void TWriter::WriteTag(TValueType AType) {
    const auto tag = static_cast<uint8_t>(AType);
    WriteBytes(&tag, 1);
}

void TWriter::WriteRawString(const std::string& AValue) {
    // The length prefix is 32 bits, so a longer string raises an error instead of storing a
    // wrapped length.
    if (AValue.size() > UINT32_MAX) throw EFilerError("stored string too long");
    const auto length = static_cast<uint32_t>(AValue.size());
    WriteBytes(&length, sizeof(length));
    WriteBytes(AValue.data(), AValue.size());
}

void TWriter::WriteBytes(const void* AData, size_t ACount) {
    // A zero count sends nothing to the stream; an empty string therefore costs only its four
    // length bytes.
    if (ACount == 0) return;
    if (FStream.Write(AData, static_cast<int64_t>(ACount)) != static_cast<int64_t>(ACount))
        throw EFilerError("stream write error while storing a component");
}

// ================================ TReader ================================

TComponent* TReader::ReadRootComponent(TComponent* AOwner, TFmxObject* AParent) {
    // Per-read state is cleared so that one reader can load several forms in turn.
    FRead.clear();
    FFixups.clear();
    FProperty.clear();
    FOwner = AOwner;
    try {
        return ReadTree(AOwner, AParent);
    } catch (const EFilerError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // Whatever a constructor, a parent or a loading step raised: the caller sees one kind of read fault.
        Fail(e.what());
    }
}

TComponent* TReader::ReadTree(TComponent* AOwner, TFmxObject* AParent) {
    char signature[sizeof(kSignature)];
    ReadBytes(signature, sizeof(signature));
    // The signature is checked before any component is created, so a foreign stream fails having
    // built nothing.
    if (std::memcmp(signature, kSignature, sizeof(kSignature)) != 0) Fail("not a stored component form");
    TComponent* root = ReadComponent(AOwner, AParent, 0);
    try {
        for (const TFixup& fixup : FFixups) {
            // The fixup's property is made current so that Fail names it in the message.
            FProperty = fixup.Property;
            // When OnFindComponent is set, its answer is final: a null result does not fall back
            // to searching the owner chain.
            TComponent* target = OnFindComponent ? OnFindComponent(fixup.Name) : nullptr;
            if (!OnFindComponent)
                for (TComponent* owner = AOwner; owner != nullptr && target == nullptr; owner = owner->GetOwner())
                    target = owner->FindComponent(fixup.Name);
            // A link to an unnamed component is kept only where the caller knows it (a copy in the same process).
            if (target == nullptr && fixup.Name.starts_with(kUnnamedLink)) continue;
            if (target == nullptr)
                Fail("property " + Quoted(fixup.Property) + " names the unknown component " + Quoted(fixup.Name));
            SetLink(fixup, *target);
        }
        // Cleared before EndLoading, so a failure there names no stale property.
        FProperty.clear();
        FFixups.clear();
        // FRead is in pre-order, so each parent finishes loading before its children.
        for (TComponent* component : FRead) {
            try {
                component->EndLoading();
            } catch (const EFilerError&) {
                throw;
            } catch (const std::exception& e) {
                Fail("cannot finish loading " + Quoted(component->GetName()) + ": " + e.what());
            }
        }
    } catch (...) {
        // FRead is emptied before root is deleted so that GetRead never lists freed components.
        // Deleting root frees every component read, since any non-root component is a descendant
        // of it.
        FRead.clear();
        FFixups.clear();
        delete root;
        throw;
    }
    return root;
}

void TReader::SetLink(const TFixup& AFixup, TComponent& ATarget) {
    try {
        AFixup.Set(&ATarget);
    } catch (const EFilerError&) {
        throw;
    } catch (const std::exception& e) {
        Fail("cannot set property " + Quoted(AFixup.Property) + " to " + Quoted(AFixup.Name) + ": " + e.what());
    }
}

TComponent* TReader::ReadComponent(TComponent* AOwner, TFmxObject* AParent, int ADepth) {
    // The root has depth 0, so a form may hold at most 256 nested levels.
    if (ADepth >= kMaxDepth) Fail("components nested too deeply");
    FProperty.clear();
    const std::string className = ReadRawString();
    const std::string name = ReadRawString();
    const TComponentFactory factory = FindComponentClass(className);
    if (!factory) Fail("class " + Quoted(className) + " not found");
    // Every component gets the same owner AOwner, children included.
    TComponent* component = factory(AOwner);
    // Entries appended from this point on belong to this component and its subtree; the catch
    // block trims FRead back to this size.
    const size_t readBefore = FRead.size();
    try {
        component->BeginLoading();
        FRead.push_back(component);
        if (AParent != nullptr) {
            auto* object = dynamic_cast<TFmxObject*>(component);
            // Only reachable for the root when the caller passed AParent; a child whose class is
            // not a TFmxObject fails in the loop below.
            if (object == nullptr) Fail("class " + Quoted(className) + " cannot have a parent");
            AParent->AddObject(object);
        }
        // An empty stored name leaves the component with whatever name the factory gave it.
        if (!name.empty()) {
            try {
                if (OnSetName)
                    OnSetName(*component, name);
                else
                    component->SetName(name);
            } catch (const EFilerError&) {
                throw;
            } catch (const std::exception& e) {
                Fail("cannot set the name " + Quoted(name) + ": " + e.what());
            }
        }
        TFiler filer;
        component->DefineProperties(filer);
        // Each non-empty name is followed by that property's value; the first empty name ends the
        // properties.
        for (std::string property = ReadRawString(); !property.empty(); property = ReadRawString())
            ReadProperty(*component, filer, className, property);
        FProperty.clear();
        // Children continue while the next tag is vaList; the first tag of any other kind ends
        // them.
        while (ReadTag() == TValueType::vaList) {
            auto* object = dynamic_cast<TFmxObject*>(component);
            if (object == nullptr) Fail("class " + Quoted(className) + " cannot have children");
            ReadComponent(AOwner, object, ADepth + 1);
        }
    } catch (...) {
        // The children read so far go with their parent.
        FRead.resize(readBefore);
        delete component;
        throw;
    }
    return component;
}

void TReader::ReadProperty(TComponent& AComponent, const TFiler& AFiler, const std::string& AClassName,
                           const std::string& AName) {
    FProperty = AName;
    const TFiler::TProperty* property = AFiler.Find(AName);
    // A stored name that the class does not declare, or declares without a read step, is rejected,
    // not skipped.
    if (property == nullptr || !property->ReadData)
        Fail("property " + Quoted(AName) + " does not exist in " + AClassName);
    try {
        property->ReadData(*this);
    } catch (const EFilerError&) {
        throw;
    } catch (const std::exception& e) {
        // The message already quotes the property name, so Fail adds no "(property ...)" suffix.
        Fail("cannot set property " + Quoted(AName) + " of " + Quoted(AComponent.GetName()) + ": " + e.what());
    }
}

void TReader::AddFixup(const std::string& AName, std::function<void(TComponent*)> ASet) {
    // The current FProperty is recorded with the fixup, so a failure while linking names the
    // property that held the reference.
    FFixups.push_back({AName, FProperty, std::move(ASet)});
}

bool TReader::ReadBoolean() {
    const TValueType type = ReadTag();
    if (type != TValueType::vaFalse && type != TValueType::vaTrue) Fail("a boolean value was expected");
    return type == TValueType::vaTrue;
}

int32_t TReader::ReadInteger() {
    Expect(TValueType::vaInt32);
    int32_t value;
    ReadBytes(&value, sizeof(value));
    return value;
}

float TReader::ReadSingle() {
    Expect(TValueType::vaSingle);
    float value;
    ReadBytes(&value, sizeof(value));
    return value;
}

std::string TReader::ReadString() {
    Expect(TValueType::vaString);
    return ReadRawString();
}

TPoint3D TReader::ReadPoint() {
    Expect(TValueType::vaPoint);
    float values[3];
    ReadBytes(values, sizeof(values));
    return {values[0], values[1], values[2]};
}

TVector3D TReader::ReadVector() {
    Expect(TValueType::vaVector);
    float values[4];
    ReadBytes(values, sizeof(values));
    return {values[0], values[1], values[2], values[3]};
}

void TReader::ReadListBegin() {
    Expect(TValueType::vaList);
}

bool TReader::EndOfList() {
    // The tag is peeked without being consumed; ReadListEnd still has to read it.
    return PeekTag() == TValueType::vaNull;
}

void TReader::ReadListEnd() {
    Expect(TValueType::vaNull);
}

TValueType TReader::ReadTag() {
    uint8_t tag;
    ReadBytes(&tag, 1);
    // Rejecting tags above vaVector also keeps Expect's index into kNames within its nine entries.
    if (tag > static_cast<uint8_t>(TValueType::vaVector)) Fail("unknown value type " + std::to_string(tag));
    return static_cast<TValueType>(tag);
}

TValueType TReader::PeekTag() {
    const TValueType type = ReadTag();
    // Stepping back one byte requires a stream that can seek.
    FStream.Seek(-1, TSeekOrigin::soCurrent);
    return type;
}

void TReader::Expect(TValueType AType) {
    const TValueType type = ReadTag();
    if (type == AType) return;
    // kNames is indexed by tag value, and vaFalse and vaTrue share one name. Expect(vaInt32)
    // meeting vaString fails with "an integer value was expected, not a string".
    static const char* const kNames[] = {"an end of list", "a list",   "a boolean", "a boolean", "an integer",
                                         "a single",       "a string", "a point",   "a vector"};
    Fail(std::string(kNames[static_cast<size_t>(AType)]) + " value was expected, not " +
         kNames[static_cast<size_t>(type)]);
}

std::string TReader::ReadRawString() {
    uint32_t length;
    ReadBytes(&length, sizeof(length));
    std::string result;
    // Grown piece by piece: a corrupt length fails at the stream's end without a huge allocation first.
    for (size_t done = 0; done < length;) {
        // A length of 150000 is read in pieces of 65536, 65536 and 18928 bytes.
        const size_t piece = std::min<size_t>(kReadChunk, length - done);
        result.resize(done + piece);
        ReadBytes(result.data() + done, piece);
        done += piece;
    }
    return result;
}

void TReader::ReadBytes(void* AData, size_t ACount) {
    // A short read of any size, including a truncated length prefix, fails as an unexpected end of
    // stream.
    if (FStream.Read(AData, static_cast<int64_t>(ACount)) != static_cast<int64_t>(ACount))
        Fail("unexpected end of stream");
}

void TReader::Fail(const std::string& AWhat) const {
    std::string message = "invalid stored form: " + AWhat;
    // With FProperty "Width" and AWhat "unexpected end of stream", the message becomes: invalid
    // stored form: unexpected end of stream (property "Width").
    if (!FProperty.empty() && AWhat.find(Quoted(FProperty)) == std::string::npos)
        message += " (property " + Quoted(FProperty) + ")";
    throw EFilerError(message);
}
