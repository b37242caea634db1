// What the common-format fuzz targets share: one quiet reader, a load from memory that opens no other file, and the
// library's own leaks kept out of the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "framework/log.h"
#include "lib/formats/assimp/assimp_loader.h"
#include "lib/formats/model_def.h"

// Leaks inside the library (its importers drop objects on some damaged files) are its own: reported, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libassimp.so\n";
}

// Loads the bytes as a model file of that name's extension; a refusal is an answer, not a finding.
inline int FuzzCommonFormat(const uint8_t* AData, size_t ASize, const std::string& AFileName) {
    static TQuillonLoaderAssimp* reader = [] {
        SetLogSink([](std::string_view) {});
        return new TQuillonLoaderAssimp();
    }();
    const TQuillonLoadOptions options = TQuillonLoadOptions::ForPath(AFileName);
    try {
        reader->LoadModelDefFromMemory(std::span<const uint8_t>(AData, ASize), options, false);
    } catch (const std::exception&) {
    }
    return 0;
}
