// Exceptions of the platform layer. Every error carries a fixed English
// message meant for the user; Message() gives it as UTF-16, what() as UTF-8.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::u16string message);
    explicit Exception(const char* asciiMessage);

    const std::u16string& Message() const noexcept { return mMessage; }
    const char* what() const noexcept override { return mUtf8.c_str(); }

private:
    std::u16string mMessage;
    std::string mUtf8;
};

// Base of the stream errors below.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// A file that cannot be opened for reading: names the full path and the reason.
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// A file that cannot be created.
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Fewer bytes than needed were available: "Stream read error".
class EReadError : public EStreamError {
public:
    EReadError();
};

// A write delivered fewer bytes than asked: "Stream write error".
class EWriteError : public EStreamError {
public:
    EWriteError();
};

// Bytes that are not well-formed UTF-8.
class EEncodingError : public Exception {
public:
    EEncodingError();
};

// Errors of the string-list classes.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

// Fixed messages.
inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kStreamWriteError = "Stream write error";
inline constexpr const char* kNoMappingError =
    "No mapping for the Unicode character exists in the target multi-byte code page";
