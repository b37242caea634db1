/*
 * Provides the byte-transfer layer behind image loading and saving: a windowed write-back buffer
 * over a TStream, and three TIOFunctions sets that read and write files, caller streams or memory
 * records through an opaque handle. TBufferedStream keeps one window aligned to a multiple of
 * FBufSize. Reads fill the window lazily. Writes mark it dirty, and it is written back when it
 * fills, when a seek or read leaves it, on Commit or in the destructor. The file set wraps an
 * unbuffered FILE in that buffer, the stream set passes the caller's stream straight through, and
 * the memory set works on a private copy of the caller's record. ReadExact and WriteExact turn
 * short transfers into EImagingError.
 */
#include "lib/imaging/imaging_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "lib/imaging/imaging_types.h"

// The window start is rounded down to a multiple of FBufSize and a negative position counts as 0;
// were the window 4096 bytes, position 5000 gives FBufStart 4096 and FBufPos 904.
TBufferedStream::TBufferedStream(TStream* AStream) : FStream(AStream) {
    FBuffer.resize(size_t(FBufSize));
    FSize = FStream->GetSize();
    const int64_t position = std::max<int64_t>(0, FStream->GetPosition());
    FBufStart = position / FBufSize * FBufSize;
    FBufPos = position - FBufStart;
}

// Seeking the wrapped stream to the logical position leaves it where this reader or writer
// stopped, not at the end of the last committed window.
TBufferedStream::~TBufferedStream() {
    try {
        Commit();
    } catch (...) {
        // A destructor cannot report; the failed write leaves the file short, which a reader detects.
    }
    FStream->Seek(GetPosition(), TSeekOrigin::soBeginning);
}

// Loads only an empty window that starts inside the data, and at most up to FSize; a window at or
// past the end stays empty, so Read stops there and Write fills it from nothing.
void TBufferedStream::FillWindow() {
    if (FBytesInBuf > 0 || FBufStart >= FSize) return;
    const int64_t wanted = std::min(FBufSize, FSize - FBufStart);
    if (FStream->Seek(FBufStart, TSeekOrigin::soBeginning) != FBufStart)
        throw EImagingError("TBufferedStream.ReadBuffer: seek failed");
    if (FStream->Read(FBuffer.data(), wanted) != wanted) throw EImagingError("TBufferedStream.ReadBuffer: read failed");
    FBytesInBuf = wanted;
}

// The current window is committed before moving on, because the next FillWindow would overwrite
// its buffer.
void TBufferedStream::NextWindow() {
    Commit();
    FBufStart += FBufSize;
    FBufPos = 0;
    FBytesInBuf = 0;
}

// The count is clamped to the bytes between the position and FSize, so a negative count or a
// position at the end returns 0; take <= 0 stops the loop if the window holds fewer bytes than
// expected.
int64_t TBufferedStream::Read(void* ABuffer, int64_t ACount) {
    int64_t left = std::clamp<int64_t>(ACount, 0, FSize - GetPosition());
    uint8_t* target = static_cast<uint8_t*>(ABuffer);
    int64_t done = 0;
    while (left > 0) {
        if (FBufPos >= FBufSize) NextWindow();
        FillWindow();
        const int64_t take = std::min(left, FBytesInBuf - FBufPos);
        if (take <= 0) break;
        std::memcpy(target + done, FBuffer.data() + FBufPos, size_t(take));
        FBufPos += take, done += take, left -= take;
    }
    return done;
}

// FBytesInBuf grows to the furthest byte written, so Commit writes the window up to there, and
// FSize grows with the position so later reads see the new bytes.
int64_t TBufferedStream::Write(const void* ABuffer, int64_t ACount) {
    const uint8_t* source = static_cast<const uint8_t*>(ABuffer);
    int64_t done = 0;
    while (done < ACount) {
        if (FBufPos >= FBufSize) NextWindow();
        FillWindow();  // a window inside the stream is read first, so its other bytes survive
        const int64_t take = std::min(ACount - done, FBufSize - FBufPos);
        std::memcpy(FBuffer.data() + FBufPos, source + done, size_t(take));
        FBufPos += take, done += take;
        FBytesInBuf = std::max(FBytesInBuf, FBufPos);
        FDirty = true;
        FSize = std::max(FSize, GetPosition());
        if (FBufPos == FBufSize) Commit();
    }
    return done;
}

// Origins 0, 1 and 2 are beginning, current and end. The result is clamped to 0 .. FSize, so a
// seek past the end lands on the end. Staying inside the same window keeps its buffer; any other
// window commits the old one and starts empty.
int64_t TBufferedStream::Seek(int64_t AOffset, int AOrigin) {
    int64_t base;
    switch (AOrigin) {
        case 0:
            base = 0;
            break;
        case 1:
            base = GetPosition();
            break;
        case 2:
            base = FSize;
            break;
        default:
            throw EImagingError("TBufferedStream.Seek: invalid origin");
    }
    const int64_t position = std::clamp<int64_t>(base + AOffset, 0, FSize);
    const int64_t start = position / FBufSize * FBufSize;
    if (start != FBufStart) {
        Commit();
        FBufStart = start;
        FBytesInBuf = 0;
    }
    FBufPos = position - FBufStart;
    return position;
}

// errno is cleared first so the message carries only a reason set by this write; on failure FDirty
// stays set and a later Commit writes the window again.
void TBufferedStream::Commit() {
    if (!FDirty) return;
    if (FStream->Seek(FBufStart, TSeekOrigin::soBeginning) != FBufStart)
        throw EImagingError("TBufferedStream.WriteBuffer: seek failed");
    errno = 0;
    if (FStream->Write(FBuffer.data(), FBytesInBuf) != FBytesInBuf) {
        const int error = errno;
        throw EImagingError(std::string("TBufferedStream.WriteBuffer: write failed") +
                            (error ? std::string(". ") + std::strerror(error) : ""));
    }
    FDirty = false;
}

namespace {

// Every value other than 0 and 1 maps to soEnd.
TSeekOrigin ToOrigin(int AOrigin) {
    return AOrigin == 0 ? TSeekOrigin::soBeginning : AOrigin == 1 ? TSeekOrigin::soCurrent : TSeekOrigin::soEnd;
}

// ---- file set: a file behind a buffered stream ----

// A file without a buffer of its own (the buffered stream is one), so that a failed write fails at once and leaves
// its reason in errno.
class TUnbufferedFile : public TStream {
public:
    explicit TUnbufferedFile(std::FILE* AFile) : FFile(AFile) { std::setvbuf(FFile, nullptr, _IONBF, 0); }
    ~TUnbufferedFile() override { std::fclose(FFile); }
    int64_t Read(void* ABuffer, int64_t ACount) override {
        return ACount > 0 ? int64_t(std::fread(ABuffer, 1, size_t(ACount), FFile)) : 0;
    }
    int64_t Write(const void* ABuffer, int64_t ACount) override {
        return ACount > 0 ? int64_t(std::fwrite(ABuffer, 1, size_t(ACount), FFile)) : 0;
    }
    // Returns -1 when fseeko fails, otherwise the new position reported by ftello.
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
        const int whence = AOrigin == TSeekOrigin::soBeginning ? SEEK_SET
                           : AOrigin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                               : SEEK_END;
        if (fseeko(FFile, off_t(AOffset), whence) != 0) return -1;
        return int64_t(ftello(FFile));
    }

private:
    std::FILE* FFile;
};

// Buffered is declared after File, so it is destroyed first and its final commit still has an open
// file.
struct TFileHandle {
    std::unique_ptr<TUnbufferedFile> File;
    std::unique_ptr<TBufferedStream> Buffered;
};

// Per thread, the strerror text of the most recent failed OpenFile, read through FileOpenFailure.
thread_local std::string LastOpenFailure;

// Create mode uses "w+b", which truncates the file and also allows reading back what was written;
// read mode uses "rb".
TImagingHandle OpenFile(const void* AName, TFileMode AMode) {
    const char* name = static_cast<const char*>(AName);
    std::FILE* file = std::fopen(name, AMode == TFileMode::fmCreate ? "w+b" : "rb");
    struct stat status;
    if (file && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        file = nullptr;
        errno = EISDIR;  // a folder opens for reading, but holds no bytes
    }
    if (!file) {
        LastOpenFailure = std::strerror(errno);
        return nullptr;
    }
    auto handle = std::make_unique<TFileHandle>();
    handle->File = std::make_unique<TUnbufferedFile>(file);
    handle->Buffered = std::make_unique<TBufferedStream>(handle->File.get());
    return handle.release();
}

TBufferedStream& Buffered(TImagingHandle AHandle) {
    return *static_cast<TFileHandle*>(AHandle)->Buffered;
}

// End of data means the buffered position has reached the buffered size, which includes bytes not
// yet committed.
const TIOFunctions FileSet{
    [](const void* AName) { return OpenFile(AName, TFileMode::fmOpenRead); },
    [](const void* AName) { return OpenFile(AName, TFileMode::fmCreate); },
    [](TImagingHandle AHandle) {
        auto* handle = static_cast<TFileHandle*>(AHandle);
        handle->Buffered.reset();  // commits before the file closes
        delete handle;
    },
    [](TImagingHandle AHandle) { return Buffered(AHandle).GetPosition() >= Buffered(AHandle).GetSize(); },
    [](TImagingHandle AHandle, int64_t AOffset, int AOrigin) { return Buffered(AHandle).Seek(AOffset, AOrigin); },
    [](TImagingHandle AHandle) { return Buffered(AHandle).GetPosition(); },
    [](TImagingHandle AHandle, void* ABuffer, int64_t ACount) { return Buffered(AHandle).Read(ABuffer, ACount); },
    [](TImagingHandle AHandle, const void* ABuffer, int64_t ACount) {
        return Buffered(AHandle).Write(ABuffer, ACount);
    },
};

// ---- stream set: the stream itself ----

TStream& Stream(TImagingHandle AHandle) {
    return *static_cast<TStream*>(AHandle);
}

// The handle is the caller's TStream pointer itself; closing does nothing, so the stream stays
// owned by the caller.
const TIOFunctions StreamSet{
    [](const void* AStream) { return TImagingHandle(const_cast<void*>(AStream)); },
    [](const void* AStream) { return TImagingHandle(const_cast<void*>(AStream)); },
    [](TImagingHandle) {},
    [](TImagingHandle AHandle) { return Stream(AHandle).GetPosition() >= Stream(AHandle).GetSize(); },
    [](TImagingHandle AHandle, int64_t AOffset, int AOrigin) {
        return Stream(AHandle).Seek(AOffset, ToOrigin(AOrigin));
    },
    [](TImagingHandle AHandle) { return Stream(AHandle).GetPosition(); },
    [](TImagingHandle AHandle, void* ABuffer, int64_t ACount) { return Stream(AHandle).Read(ABuffer, ACount); },
    [](TImagingHandle AHandle, const void* ABuffer, int64_t ACount) { return Stream(AHandle).Write(ABuffer, ACount); },
};

// ---- memory set: a copy of the caller's record ----

TMemoryIORec& Memory(TImagingHandle AHandle) {
    return *static_cast<TMemoryIORec*>(AHandle);
}

// The record is copied, so position changes through the handle never reach the caller's record;
// the copy is deleted on close.
TImagingHandle OpenMemory(const void* ARecord) {
    return new TMemoryIORec(*static_cast<const TMemoryIORec*>(ARecord));
}

// Seek and both transfers clamp to 0 .. Size, so writing never grows the memory; a short count is
// what lets WriteExact report a full target.
const TIOFunctions MemorySet{
    OpenMemory,
    OpenMemory,
    [](TImagingHandle AHandle) { delete static_cast<TMemoryIORec*>(AHandle); },
    [](TImagingHandle AHandle) { return Memory(AHandle).Position >= Memory(AHandle).Size; },
    [](TImagingHandle AHandle, int64_t AOffset, int AOrigin) {
        TMemoryIORec& m = Memory(AHandle);
        const int64_t base = AOrigin == 0 ? 0 : AOrigin == 1 ? m.Position : m.Size;
        m.Position = std::clamp<int64_t>(base + AOffset, 0, m.Size);
        return m.Position;
    },
    [](TImagingHandle AHandle) { return Memory(AHandle).Position; },
    [](TImagingHandle AHandle, void* ABuffer, int64_t ACount) {
        TMemoryIORec& m = Memory(AHandle);
        const int64_t count = std::clamp<int64_t>(ACount, 0, m.Size - m.Position);
        if (count > 0) std::memcpy(ABuffer, m.Data + m.Position, size_t(count));
        m.Position += count;
        return count;
    },
    [](TImagingHandle AHandle, const void* ABuffer, int64_t ACount) {
        TMemoryIORec& m = Memory(AHandle);
        const int64_t count = std::clamp<int64_t>(ACount, 0, m.Size - m.Position);
        if (count > 0) std::memcpy(m.Data + m.Position, ABuffer, size_t(count));
        m.Position += count;
        return count;
    },
};

}  // namespace

const TIOFunctions FileIO = FileSet;
const TIOFunctions StreamIO = StreamSet;
const TIOFunctions MemoryIO = MemorySet;

// Seeks to the end and back; for position 10 and end 100 it returns 90, and it returns 0 when Tell
// fails or the end lies before the position.
int64_t GetRemainingBytes(const TIOFunctions& AIO, TImagingHandle AHandle) {
    const int64_t position = AIO.Tell(AHandle);
    const int64_t end = AIO.Seek(AHandle, 0, 2);
    AIO.Seek(AHandle, position, 0);
    return position < 0 || end < position ? 0 : end - position;
}

// A count of zero or less reads nothing and passes; a short read throws with both counts, for
// example 40 of 64 bytes.
void ReadExact(const TIOFunctions& AIO, TImagingHandle AHandle, void* ABuffer, int64_t ACount, const char* AWhat) {
    const int64_t read = ACount > 0 ? AIO.Read(AHandle, ABuffer, ACount) : 0;
    if (read != std::max<int64_t>(ACount, 0))
        throw EImagingError("Unexpected end of data while reading " + std::string(AWhat) + ": " + std::to_string(read) +
                            " of " + std::to_string(ACount) + " bytes");
}

const std::string& FileOpenFailure() {
    return LastOpenFailure;
}

// The handle must come from FileIO, since it is cast to TFileHandle. Committing here lets a write
// error throw, where the destructor would swallow it.
void CommitFile(TImagingHandle AHandle) {
    Buffered(AHandle).Commit();
}

// Any short write is reported as a full target, whatever the cause.
void WriteExact(const TIOFunctions& AIO, TImagingHandle AHandle, const void* ABuffer, int64_t ACount) {
    if (ACount > 0 && AIO.Write(AHandle, ABuffer, ACount) != ACount)
        throw EImagingError("Cannot write " + std::to_string(ACount) + " bytes: the target is full");
}
