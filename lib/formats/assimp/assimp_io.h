// The file access the importer library gets: the model's own bytes from memory, and the files it references (material
// libraries, buffers) opened read-only through our streams, only from the model's directory and below. Every byte
// handed out is counted, so that the size limits of a load follow everything the model consists of.
#pragma once

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TAssimpIOSystem : public Assimp::IOSystem {
public:
    // AMainName names the model itself (its bytes are AMainBytes, not copied: they must outlive the importer).
    // ADirectory is where referenced files are looked up (it and its subfolders); empty: no other file is ever
    // opened.
    TAssimpIOSystem(std::string AMainName, std::span<const uint8_t> AMainBytes, std::filesystem::path ADirectory);

    bool Exists(const char* AFile) const override;
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* AFile, const char* AMode = "rb") override;
    void Close(Assimp::IOStream* AFile) override;
    bool ComparePaths(const char* AOne, const char* ASecond) const override;

    // The model's bytes plus the size of every other file opened so far.
    uint64_t GetBytesRead() const { return FBytes; }
    // Referenced files that were asked for but refused or missing, for the log.
    const std::vector<std::string>& GetRefused() const { return FRefused; }

private:
    bool IsMain(const std::string& AName) const;
    // The file AName stands for, inside the directory; empty when it is not allowed or not there.
    std::filesystem::path Resolve(const std::string& AName) const;

    std::string FMainName;
    std::span<const uint8_t> FMainBytes;
    std::filesystem::path FDirectory;
    uint64_t FBytes = 0;
    std::vector<std::string> FRefused;
};
