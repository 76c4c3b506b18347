#pragma once

#include <libde265/de265.h>

// Owns one libde265 decoder context with its four decoding threads. One per worker.
class HevcDecoder
{
public:
    HevcDecoder();
    ~HevcDecoder();
    HevcDecoder(const HevcDecoder &) = delete;
    HevcDecoder &operator=(const HevcDecoder &) = delete;

    de265_decoder_context *context() const { return m_context; }

private:
    de265_decoder_context *m_context;
};
