// Fuzz target: the stored-form reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "tests/support/stored_part.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    // The static initializer runs RegisterStoredPart once, before the first input is read.
    static const bool registered = (RegisterStoredPart(), true);
    (void)registered;
    TComponent owner(nullptr);
    TMemoryStream stream(std::vector<uint8_t>(AData, AData + ASize));
    try {
        // EFilerError is the only exception caught here. Any other exception leaves this function.
        TReader(stream).ReadRootComponent(&owner);
    } catch (const EFilerError&) {
    }
    return 0;
}
