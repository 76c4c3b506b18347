#pragma once
// Why a stream read, a container parser or a codec refused its input: a short text naming the
// check that failed, with the numbers that did not fit. The result code stays what it was; the
// reason travels beside it. The first reason recorded is kept, since the refusals further up the
// call chain only follow from it, so every level may record its own as a fallback.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace korvel {

class Refusal {
public:
    // Records the reason (printf format) unless one is already recorded; returns result, so that
    // a check reads `return why.refuse(KORVEL_ERROR_CORRUPT, "...", ...)`.
    template <typename Result>
    __attribute__((format(printf, 3, 4))) Result refuse(Result result, const char *format, ...)
    {
        va_list args;
        va_start(args, format);
        record(format, args);
        va_end(args);
        return result;
    }

    // The va_list form of refuse.
    void record(const char *format, va_list args)
    {
        if (!reason_.empty())
            return;
        char text[256];
        const int n = std::vsnprintf(text, sizeof text, format, args);
        reason_.assign(text, n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof text - 1));
    }

    bool empty() const { return reason_.empty(); }
    const std::string &reason() const { return reason_; }
    void clear() { reason_.clear(); }
    // Takes another refusal's reason when this one has none yet.
    void take(const Refusal &other)
    {
        if (reason_.empty())
            reason_ = other.reason_;
    }

private:
    std::string reason_;
};

// The same for steps whose caller may pass no refusal, because it gets over the failure.
template <typename Result>
Result refuse(Refusal *why, Result result, const char *format, ...) __attribute__((format(printf, 3, 4)));

template <typename Result>
Result refuse(Refusal *why, Result result, const char *format, ...)
{
    if (why) {
        va_list args;
        va_start(args, format);
        why->record(format, args);
        va_end(args);
    }
    return result;
}

} // namespace korvel
