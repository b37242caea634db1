// Counts the calls of one GL entry point while alive, by swapping libepoxy's pointer for a wrapper: shows whether a
// call reached GL where the driver's state alone cannot tell (the same value set again, a name GL handed out anew).
#pragma once

#include <epoxy/gl.h>

#include <type_traits>

template <auto& AEntry>
class TGLCallCount {
public:
    TGLCallCount() {
        FCalls = 0;
        FSaved = AEntry;
        AEntry = &TWrapper<TProc>::Call;
    }
    ~TGLCallCount() { AEntry = FSaved; }
    TGLCallCount(const TGLCallCount&) = delete;
    TGLCallCount& operator=(const TGLCallCount&) = delete;

    int Calls() const { return FCalls; }
    void Reset() { FCalls = 0; }

private:
    using TProc = std::remove_reference_t<decltype(AEntry)>;

    template <class T>
    struct TWrapper;
    template <class R, class... TArgs>
    struct TWrapper<R (*)(TArgs...)> {
        static R Call(TArgs... AArgs) {
            ++FCalls;
            // Until its first call the pointer is the loader's stub, which resolves only while the pointer still
            // names it and then writes the resolved function there: the call goes through the pointer as it was,
            // and the wrapper takes over what the pointer holds afterwards.
            AEntry = FSaved;
            struct TTakeOver {
                ~TTakeOver() {
                    FSaved = AEntry;
                    AEntry = &Call;
                }
            } takeOver;
            return AEntry(AArgs...);
        }
    };

    inline static int FCalls = 0;
    inline static TProc FSaved = nullptr;
};
