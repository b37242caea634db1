// Writing a component tree into its stored form and reading it back, as the stored-form tests do everywhere.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/filer.h"
#include "framework/stream.h"

inline std::vector<uint8_t> Store(TComponent& AComponent) {
    TMemoryStream stream;
    TWriter(stream).WriteRootComponent(AComponent);
    return stream.GetData();
}

inline TComponent* Load(const std::vector<uint8_t>& AData, TComponent* AOwner) {
    TMemoryStream stream(AData);
    return TReader(stream).ReadRootComponent(AOwner);
}
