/*
 * Builds each message in both encodings at construction, so what() only hands out a pointer and
 * converts nothing.
 */
#include "platform/Exceptions.h"

#include "platform/TextConv.h"

// mUtf8 is made from mMessage, not from the moved-from parameter, which relies on mMessage being
// declared first.
Exception::Exception(std::u16string message)
    : mMessage(std::move(message)), mUtf8(Utf16ToUtf8(mMessage)) {}

Exception::Exception(const char* asciiMessage)
    : mMessage(AsciiToUtf16(asciiMessage)), mUtf8(asciiMessage) {}

EReadError::EReadError() : EStreamError(kStreamReadError) {}
EWriteError::EWriteError() : EStreamError(kStreamWriteError) {}
EEncodingError::EEncodingError() : Exception(kNoMappingError) {}
