/*
 * Gives the importer library a file system that serves the model's own bytes from memory and other
 * files read-only from disk, but only inside the model's directory. Open decides per name: the
 * main name gets a TMemoryIOStream over the caller's span, and any other name must pass Resolve,
 * which refuses paths that leave the directory or are not regular files, before it gets a
 * TFileIOStream. Each refusal is recorded in FRefused and each opened file's size is added to
 * FBytes. Names are compared after backslashes become slashes and lexical normalization, so
 * "a\\b\\..\\m.obj" equals "a/m.obj". Streams are made with new and deleted by Close.
 */
#include "lib/formats/assimp/assimp_io.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "framework/exceptions.h"
#include "framework/stream.h"

namespace {

// Reads from bytes held elsewhere.
class TMemoryIOStream : public Assimp::IOStream {
public:
    // Only a view is kept; the bytes must outlive the stream.
    explicit TMemoryIOStream(std::span<const uint8_t> ABytes) : FBytes(ABytes) {}

    size_t Read(void* ABuffer, size_t ASize, size_t ACount) override {
        if (ASize == 0 || ACount == 0 || FPosition >= FBytes.size()) return 0;
        // Whole items only: with 10 bytes left, ASize 4 and ACount 5, it copies 2 items (8 bytes)
        // and the last 2 bytes stay unread.
        const size_t items = std::min(ACount, (FBytes.size() - FPosition) / ASize);
        std::memcpy(ABuffer, FBytes.data() + FPosition, items * ASize);
        FPosition += items * ASize;
        return items;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    // A target past the end fails and leaves the position unchanged; seeking exactly to the end is
    // allowed.
    aiReturn Seek(size_t AOffset, aiOrigin AOrigin) override {
        size_t target = 0;
        switch (AOrigin) {
            case aiOrigin_SET:
                target = AOffset;
                break;
            case aiOrigin_CUR:
                if (AOffset > SIZE_MAX - FPosition) return aiReturn_FAILURE;
                target = FPosition + AOffset;
                break;
            case aiOrigin_END:
                if (AOffset > FBytes.size()) return aiReturn_FAILURE;
                // The offset counts back from the end: 100 bytes with offset 10 give position 90.
                target = FBytes.size() - AOffset;
                break;
            default:
                return aiReturn_FAILURE;
        }
        if (target > FBytes.size()) return aiReturn_FAILURE;
        FPosition = target;
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override { return FPosition; }
    size_t FileSize() const override { return FBytes.size(); }
    void Flush() override {}

private:
    std::span<const uint8_t> FBytes;
    size_t FPosition = 0;
};

// A file opened read-only through our own stream.
class TFileIOStream : public Assimp::IOStream {
public:
    // The size is the one measured at open time and is not queried again; a failed open surfaces
    // from FStream, which Open catches as EStreamError.
    TFileIOStream(const std::string& AFileName, uint64_t ASize)
        : FStream(AFileName, TFileMode::fmOpenRead), FSize(ASize) {}

    size_t Read(void* ABuffer, size_t ASize, size_t ACount) override {
        if (ASize == 0 || ACount == 0) return 0;
        // Clamping the item count keeps items * ASize from overflowing size_t.
        const size_t items = std::min(ACount, SIZE_MAX / ASize);
        const int64_t got = FStream.Read(ABuffer, static_cast<int64_t>(items * ASize));
        // A trailing partial item is consumed from the file but not counted: 10 bytes read with
        // ASize 4 return 2 items.
        return got <= 0 ? 0 : static_cast<size_t>(got) / ASize;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t AOffset, aiOrigin AOrigin) override {
        int64_t target = 0;
        // An offset larger than the file fails for every origin, which also keeps the cast to
        // int64_t in range.
        if (AOffset > FSize) return aiReturn_FAILURE;
        const int64_t offset = static_cast<int64_t>(AOffset);
        switch (AOrigin) {
            case aiOrigin_SET:
                target = offset;
                break;
            case aiOrigin_CUR:
                target = static_cast<int64_t>(Tell()) + offset;
                break;
            case aiOrigin_END:
                target = static_cast<int64_t>(FSize) - offset;
                break;
            default:
                return aiReturn_FAILURE;
        }
        if (target < 0 || static_cast<uint64_t>(target) > FSize) return aiReturn_FAILURE;
        // Success only when the stream reports it reached the target.
        return FStream.Seek(target, TSeekOrigin::soBeginning) == target ? aiReturn_SUCCESS : aiReturn_FAILURE;
    }
    size_t Tell() const override {
        // Tell is const but GetPosition is called through const_cast; a negative position is
        // reported as 0.
        const int64_t position = const_cast<TFileStream&>(FStream).GetPosition();
        return position < 0 ? 0 : static_cast<size_t>(position);
    }
    size_t FileSize() const override { return static_cast<size_t>(FSize); }
    void Flush() override {}

private:
    TFileStream FStream;
    uint64_t FSize;
};

// Backslashes become slashes before normalizing, so "dir\\..\\a.obj" becomes "a.obj".
std::string Normal(const std::string& AName) {
    std::string name = AName;
    std::replace(name.begin(), name.end(), '\\', '/');
    return std::filesystem::path(name).lexically_normal().generic_string();
}

}  // namespace

TAssimpIOSystem::TAssimpIOSystem(std::string AMainName, std::span<const uint8_t> AMainBytes,
                                 std::filesystem::path ADirectory)
    : FMainName(std::move(AMainName)), FMainBytes(AMainBytes), FBytes(AMainBytes.size()) {
    // An empty directory stays empty, which makes Resolve refuse every name.
    if (!ADirectory.empty()) FDirectory = std::filesystem::absolute(ADirectory).lexically_normal();
}

bool TAssimpIOSystem::IsMain(const std::string& AName) const {
    // The plain comparison is tried first; normalizing is the fallback.
    return AName == FMainName || Normal(AName) == Normal(FMainName);
}

std::filesystem::path TAssimpIOSystem::Resolve(const std::string& AName) const {
    // A name with an embedded NUL is refused outright.
    if (FDirectory.empty() || AName.empty() || AName.find('\0') != std::string::npos) return {};
    std::string name = AName;
    std::replace(name.begin(), name.end(), '\\', '/');
    // The importer joins references to the model's own (absolute) folder; a bare name is taken relative to it.
    std::filesystem::path path(name);
    if (path.is_relative()) path = FDirectory / path;
    path = path.lexically_normal();
    const std::filesystem::path& directory = FDirectory;
    const std::filesystem::path inside = path.lexically_relative(directory);
    // "../x.png" in /m normalizes to /x.png, whose relative form starts with "..", so it is
    // refused; an empty result means no relation to the directory.
    if (inside.empty() || *inside.begin() == ".." || inside.is_absolute()) return {};
    std::error_code error;
    // A filesystem error is treated as the file not being there.
    if (!std::filesystem::is_regular_file(path, error)) return {};
    return path;
}

bool TAssimpIOSystem::Exists(const char* AFile) const {
    if (AFile == nullptr) return false;
    return IsMain(AFile) || !Resolve(AFile).empty();
}

Assimp::IOStream* TAssimpIOSystem::Open(const char* AFile, const char* AMode) {
    if (AFile == nullptr) return nullptr;
    // Nothing is ever written.
    if (AMode != nullptr && (std::strchr(AMode, 'w') != nullptr || std::strchr(AMode, 'a') != nullptr ||
                             std::strchr(AMode, '+') != nullptr))
        return nullptr;
    // Every open of the main name gets a fresh stream at position 0, and its bytes are not counted
    // again.
    if (IsMain(AFile)) return new TMemoryIOStream(FMainBytes);
    const std::filesystem::path path = Resolve(AFile);
    if (path.empty()) {
        // The name is recorded as it was asked for, for the error text and log.
        FRefused.emplace_back(AFile);
        return nullptr;
    }
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        FRefused.emplace_back(AFile);
        return nullptr;
    }
    try {
        auto* stream = new TFileIOStream(path.string(), size);
        // Counted per open, so a file opened twice adds its size twice.
        FBytes += size;
        return stream;
    } catch (const EStreamError&) {
        FRefused.emplace_back(AFile);
        return nullptr;
    }
}

// Deletes streams of either kind made by Open.
void TAssimpIOSystem::Close(Assimp::IOStream* AFile) {
    delete AFile;
}

bool TAssimpIOSystem::ComparePaths(const char* AOne, const char* ASecond) const {
    if (AOne == nullptr || ASecond == nullptr) return false;
    // Null names never compare equal; both names are normalized the same way as in IsMain.
    return Normal(AOne) == Normal(ASecond);
}
