/*
 * Implements the byte streams: a memory stream over a growable byte vector with its own position,
 * and a file stream over a C stdio handle. GetSize works on any stream through the virtual Seek
 * alone, seeking to the end and back. Reads return short counts at the end instead of failing, and
 * seeks that cannot be made answer -1. The file stream raises EStreamError with the system's error
 * text when opening or flushing fails, while Write only returns the count stdio accepted.
 */
#include "framework/stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/exceptions.h"

int64_t TStream::GetSize() {
    // Remembers the position first so GetSize leaves it unchanged: at 5 in a 12-byte stream it
    // answers 12 and goes back to 5.
    const int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

int64_t TMemoryStream::Read(void* ABuffer, int64_t ACount) {
    // A seek may leave the position past the end, so available is floored at 0: with 10 bytes and
    // position 14, Read answers 0.
    const int64_t available = std::max<int64_t>(0, int64_t(FData.size()) - FPosition);
    const int64_t count = std::clamp<int64_t>(ACount, 0, available);
    if (count > 0) std::memcpy(ABuffer, FData.data() + FPosition, size_t(count));
    FPosition += count;
    return count;
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
    if (ACount <= 0) return 0;
    // Writing past the end grows the vector and zero-fills any gap: writing 4 bytes at position 14
    // of a 10-byte stream resizes it to 18, and bytes 10 to 13 become 0.
    if (FPosition + ACount > int64_t(FData.size())) FData.resize(size_t(FPosition + ACount));
    std::memcpy(FData.data() + FPosition, ABuffer, size_t(ACount));
    FPosition += ACount;
    return ACount;
}

int64_t TMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
    const int64_t base = AOrigin == TSeekOrigin::soBeginning ? 0
                         : AOrigin == TSeekOrigin::soCurrent ? FPosition
                                                             : int64_t(FData.size());
    // Only negative targets are refused, and the position stays where it was; targets past the end
    // are accepted.
    if (base + AOffset < 0) return -1;
    FPosition = base + AOffset;
    return FPosition;
}

TFileStream::TFileStream(const std::string& AFileName, TFileMode AMode) : FFileName(AFileName) {
    // fmCreate creates or truncates the file for reading and writing; any other mode opens it
    // read-only.
    FFile = std::fopen(AFileName.c_str(), AMode == TFileMode::fmCreate ? "w+b" : "rb");
    if (!FFile)
        throw EStreamError((AMode == TFileMode::fmCreate ? "Cannot create file \"" : "Cannot open file \"") +
                           AFileName + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
    std::fclose(FFile);
}

int64_t TFileStream::Read(void* ABuffer, int64_t ACount) {
    if (ACount <= 0) return 0;
    return int64_t(std::fread(ABuffer, 1, size_t(ACount), FFile));
}

int64_t TFileStream::Write(const void* ABuffer, int64_t ACount) {
    if (ACount <= 0) return 0;
    return int64_t(std::fwrite(ABuffer, 1, size_t(ACount), FFile));
}

void TFileStream::Flush() {
    // fflush only passes buffered bytes to the system; fsync then asks for them on disk, and a
    // failure of either raises with errno's text.
    if (std::fflush(FFile) != 0 || fsync(fileno(FFile)) != 0)
        throw EStreamError("Cannot write file \"" + FFileName + "\". " + std::strerror(errno));
}

int64_t TFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
    const int whence = AOrigin == TSeekOrigin::soBeginning ? SEEK_SET
                       : AOrigin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                           : SEEK_END;
    if (fseeko(FFile, off_t(AOffset), whence) != 0) return -1;
    return int64_t(ftello(FFile));
}
