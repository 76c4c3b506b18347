#pragma once

#include <cstdint>
#include <exception>
#include <string>

// Error codes of the kit's exceptions.
enum dng_error_code : int32_t {
    dng_error_none = 0,
    dng_error_unknown = 100000,          // general failure
    dng_error_memory = 100005,           // allocation failed or a size does not fit
    dng_error_bad_format = 100006,       // input is not the structure it claims to be
    dng_error_open_file = 100008,        // a file could not be opened
    dng_error_read_file = 100009,        // reading failed
    dng_error_write_file = 100010,       // writing, flushing or renaming failed
    dng_error_end_of_file = 100011,      // read past the end of a stream
};

class dng_exception : public std::exception
{
public:
    explicit dng_exception(int32_t code, std::string message = std::string());

    int32_t ErrorCode() const { return fCode; }
    const char *what() const noexcept override { return fMessage.c_str(); }

private:
    int32_t fCode;
    std::string fMessage;
};

[[noreturn]] void ThrowDngError(int32_t code, const std::string &message = std::string());
[[noreturn]] void ThrowProgramError(const std::string &message);
[[noreturn]] void ThrowMemoryFull(const std::string &message = "Memory full");
[[noreturn]] void ThrowBadFormat(const std::string &message = "Bad format");
// dng_error_end_of_file for a read of count bytes at offset from a stream of length bytes.
[[noreturn]] void ThrowEndOfFile(uint64_t offset, uint64_t count, uint64_t length);
