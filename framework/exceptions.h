// The framework's exception classes. Messages are fixed texts; callers that format them do so before raising.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& AMessage) : std::runtime_error(AMessage) {}
    std::string Message() const { return what(); }
};

class EArgumentException : public Exception {
public:
    using Exception::Exception;
};

class EArgumentOutOfRangeException : public EArgumentException {
public:
    using EArgumentException::EArgumentException;
};

class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

// Index errors of lists and collections.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// An object asked to copy settings from one it cannot take them from.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class EThreadException : public Exception {
public:
    using Exception::Exception;
};

// Raised when a platform service the caller depends on is not offered; the message names the service.
class EUnsupportedPlatformService : public Exception {
public:
    explicit EUnsupportedPlatformService(std::string_view AServiceName);
    const std::string& ServiceName() const { return FServiceName; }

private:
    std::string FServiceName;
};

// File and stream failures (missing file, read or write error).
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// Image data that cannot be decoded or encoded (bad signature, truncated data, oversized dimensions).
class EInvalidImage : public Exception {
public:
    using Exception::Exception;
};

// Failures of a 3D context (its objects, programs, buffers and textures).
class EContext3DException : public Exception {
public:
    using Exception::Exception;
};
