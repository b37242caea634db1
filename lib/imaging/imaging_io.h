// The library's I/O: three sets of functions (file, stream, memory) behind one handle type, and the buffered
// stream that the file set reads and writes through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/stream.h"

using TImagingHandle = void*;

// Origins of Seek: 0 start, 1 current, 2 end.
struct TIOFunctions {
    // ASource: a file name (const char*), a TStream*, or a TMemoryIORec* by set. Null when it cannot be opened.
    TImagingHandle (*OpenRead)(const void* ASource);
    TImagingHandle (*OpenWrite)(const void* ATarget);
    void (*Close)(TImagingHandle AHandle);
    bool (*Eof)(TImagingHandle AHandle);
    int64_t (*Seek)(TImagingHandle AHandle, int64_t AOffset, int AOrigin);
    int64_t (*Tell)(TImagingHandle AHandle);
    int64_t (*Read)(TImagingHandle AHandle, void* ABuffer, int64_t ACount);
    int64_t (*Write)(TImagingHandle AHandle, const void* ABuffer, int64_t ACount);
};

// A block of memory; reads and writes are clamped to Size.
struct TMemoryIORec {
    uint8_t* Data;
    int64_t Position;
    int64_t Size;
};

extern const TIOFunctions FileIO;
extern const TIOFunctions StreamIO;
extern const TIOFunctions MemoryIO;

// Bytes from the current position to the end (0 when the handle cannot tell).
int64_t GetRemainingBytes(const TIOFunctions& AIO, TImagingHandle AHandle);
// Reads exactly ACount bytes or raises EImagingError "Unexpected end of data while reading <AWhat> ...".
void ReadExact(const TIOFunctions& AIO, TImagingHandle AHandle, void* ABuffer, int64_t ACount, const char* AWhat);
// Why the file set last failed to open a file on this thread ("No such file or directory"; "Is a directory" for a
// folder).
const std::string& FileOpenFailure();
// Writes out what a file set handle still buffers, raising EImagingError with the reason when that fails; closing
// writes it too, but cannot report.
void CommitFile(TImagingHandle AHandle);
// Writes exactly ACount bytes or raises EImagingError.
void WriteExact(const TIOFunctions& AIO, TImagingHandle AHandle, const void* ABuffer, int64_t ACount);

// Buffers a stream in windows of FBufSize bytes that start at multiples of the window size.
class TBufferedStream {
public:
    explicit TBufferedStream(TStream* AStream);
    // Commits and puts the wrapped stream at the buffered position.
    ~TBufferedStream();
    TBufferedStream(const TBufferedStream&) = delete;
    TBufferedStream& operator=(const TBufferedStream&) = delete;

    int64_t Read(void* ABuffer, int64_t ACount);
    int64_t Write(const void* ABuffer, int64_t ACount);
    // Raises "TBufferedStream.Seek: invalid origin" for an origin other than 0, 1, 2; the position stays in 0 .. size.
    int64_t Seek(int64_t AOffset, int AOrigin);
    void Commit();

    int64_t GetPosition() const { return FBufStart + FBufPos; }
    int64_t GetSize() const { return FSize; }

private:
    void FillWindow();
    void NextWindow();

    std::vector<uint8_t> FBuffer;
    int64_t FBufSize = 16384;
    int64_t FBufStart = 0;
    int64_t FBufPos = 0;
    int64_t FBytesInBuf = 0;
    int64_t FSize = 0;
    bool FDirty = false;
    TStream* FStream;
};
