/*
 * Ties the libde265 context and its worker threads to the object's lifetime.
 */
#include "engine/thumbnail/hevc_decoder.h"

HevcDecoder::HevcDecoder()
    : m_context(de265_new_decoder())
{
    de265_start_worker_threads(m_context, 4);
}

HevcDecoder::~HevcDecoder()
{
    de265_free_decoder(m_context);
}
