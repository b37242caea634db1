// Writes model definitions as .q3d files: a 32-byte header, then the document as BSON or JSON text, optionally
// zlib-compressed.
#pragma once

#include <cstdint>
#include <string>

#include "framework/stream.h"

class TModelDef;

enum class TQuillonQ3DFormat : int32_t { BSONFormat = 0, JSONFormat = 1 };

// Bit n of the header's option byte for ordinal n.
enum TQuillonQ3DOption : uint8_t {
    None = 1u << 0,
    Zipped = 1u << 1,
    Beautified = 1u << 2,
    FastestCompression = 1u << 3,
    MaxCompression = 1u << 4,
};
using TQuillonQ3DOptions = uint8_t;

#pragma pack(push, 1)
struct TQuillonQ3DHeader {
    char Exporter[12];  // "Quillon3D " and two zero bytes
    uint32_t Version;
    double Timestamp;  // local time in days since 1899-12-30
    int32_t Format;
    uint8_t Options;
    uint8_t Reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(TQuillonQ3DHeader) == 32);

inline constexpr uint32_t Q3DVersion = 4;

class TQuillonQ3DExporter {
public:
    // "Quillon3D ", version 4, the time now, JSON text, beautified.
    TQuillonQ3DExporter();

    TQuillonQ3DFormat GetFormat() const { return FFormat; }
    void SetFormat(TQuillonQ3DFormat AValue) { FFormat = AValue; }
    TQuillonQ3DOptions GetOptions() const { return FOptions; }
    void SetOptions(TQuillonQ3DOptions AValue) { FOptions = AValue; }
    bool GetZipped() const { return (FOptions & Zipped) != 0; }
    void SetZipped(bool AValue) { SetOption(Zipped, AValue); }
    bool GetBeautified() const { return (FOptions & Beautified) != 0; }
    void SetBeautified(bool AValue) { SetOption(Beautified, AValue); }
    const TQuillonQ3DHeader& GetHeader() const { return FHeader; }

    // Header and document from the stream's position on. A tree deeper than the readers take, or a value the
    // format cannot hold, raises before anything is written.
    void SaveToStream(const TModelDef& ADef, TStream& AStream);
    // Writes a file beside the target and puts it in place only once all is written: a failure keeps the old one.
    void SaveToFile(const TModelDef& ADef, const std::string& AFileName);
    static void SaveModelDefToFile(const TModelDef& ADef, const std::string& AFileName, TQuillonQ3DFormat AFormat,
                                   TQuillonQ3DOptions AOptions);

private:
    void SetOption(TQuillonQ3DOption AOption, bool AValue) {
        FOptions = AValue ? (FOptions | AOption) : (FOptions & ~AOption);
    }

    TQuillonQ3DHeader FHeader{};
    TQuillonQ3DFormat FFormat = TQuillonQ3DFormat::JSONFormat;
    TQuillonQ3DOptions FOptions = Beautified;
};
