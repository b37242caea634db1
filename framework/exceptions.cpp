/*
 * Builds the unsupported-service message from the service name and also keeps the name on its own.
 */
#include "framework/exceptions.h"

EUnsupportedPlatformService::EUnsupportedPlatformService(std::string_view AServiceName)
    : Exception("Unsupported platform service: " + std::string(AServiceName)), FServiceName(AServiceName) {}
