#pragma once

#include <QString>
#include <lcms2.h>

#include <cstdint>
#include <vector>

// A worker's Little CMS context and its transform of 8-bit RGB pixels from Rec. 2100 PQ
// to sRGB. Both are made on first need and then kept until the object is destroyed.
class PqToSrgbTransform
{
public:
    // The built-in PQ profile.
    static const char *const defaultProfilePath;

    explicit PqToSrgbTransform(const QString &profilePath = QString::fromLatin1(defaultProfilePath));
    ~PqToSrgbTransform();
    PqToSrgbTransform(const PqToSrgbTransform &) = delete;
    PqToSrgbTransform &operator=(const PqToSrgbTransform &) = delete;

    // Builds the transform unless it exists; a failed build leaves it null and is tried again next time.
    void createPqTransform();
    bool hasTransform() const { return m_transform != nullptr; }
    bool hasContext() const { return m_context != nullptr; }
    // Converts packed RGB bytes in place (every whole pixel of the buffer); false without a transform.
    bool apply(std::vector<uint8_t> &rgbPixels) const;

private:
    QString m_profilePath;
    cmsContext m_context = nullptr;
    cmsHTRANSFORM m_transform = nullptr;
};
