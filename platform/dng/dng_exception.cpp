/*
 * Builds and throws the kit's exception: each Throw function pairs an error code with a message
 * and hands both to the dng_exception constructor, which fills in a default text when the message
 * is empty.
 */
#include "dng_exception.h"

namespace {

const char *defaultMessage(int32_t code)
{
    switch (code) {
    case dng_error_memory: return "Memory full";
    case dng_error_bad_format: return "Bad format";
    case dng_error_open_file: return "Cannot open file";
    case dng_error_read_file: return "Cannot read file";
    case dng_error_write_file: return "Cannot write file";
    case dng_error_end_of_file: return "Unexpected end of file";
    // Also reached by dng_error_unknown, dng_error_none and any number outside the enum, since
    // code is a plain int32_t.
    default: return "DNG kit error";
    }
}

} // namespace

// ThrowDngError(dng_error_read_file) passes an empty message and so reports "Cannot read file"; a
// message with text is kept.
dng_exception::dng_exception(int32_t code, std::string message)
    : fCode(code), fMessage(message.empty() ? std::string(defaultMessage(code)) : std::move(message))
{
}

void ThrowDngError(int32_t code, const std::string &message)
{
    throw dng_exception(code, message);
}

void ThrowProgramError(const std::string &message)
{
    throw dng_exception(dng_error_unknown, message);
}

void ThrowMemoryFull(const std::string &message)
{
    throw dng_exception(dng_error_memory, message);
}

void ThrowBadFormat(const std::string &message)
{
    throw dng_exception(dng_error_bad_format, message);
}

void ThrowEndOfFile(uint64_t offset, uint64_t count, uint64_t length)
{
    throw dng_exception(dng_error_end_of_file, "Unexpected end of file: " + std::to_string(count) + " bytes at " +
                                                   std::to_string(offset) + " of a " + std::to_string(length) +
                                                   "-byte stream");
}
