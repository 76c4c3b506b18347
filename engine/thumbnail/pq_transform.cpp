/*
 * Turns 8-bit PQ pixels into sRGB through Little CMS. createPqTransform has to succeed before
 * apply can convert; until then apply leaves the pixels alone. The object owns the context and the
 * transform, while the two profiles are open only during a build.
 */
#include "engine/thumbnail/pq_transform.h"

#include "resources/resources.h"

#include <QFile>
#include <algorithm>

const char *const PqToSrgbTransform::defaultProfilePath = ":/icc/ITUR_2100_PQ_FULL.ICC";

PqToSrgbTransform::PqToSrgbTransform(const QString &profilePath)
    : m_profilePath(profilePath)
{
}

PqToSrgbTransform::~PqToSrgbTransform()
{
    // The transform goes first because it was created inside the context.
    if (m_transform)
        cmsDeleteTransform(m_transform);
    if (m_context)
        cmsDeleteContext(m_context);
}

void PqToSrgbTransform::createPqTransform()
{
    if (m_transform)
        return;
    ombrelixInitResources();
    QFile file(m_profilePath);
    const QByteArray profile = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // A file that cannot be opened gives an empty array and so ends here too.
    if (profile.size() < 100)
        return;
    // A context left by an earlier failed build is used again.
    if (!m_context)
        m_context = cmsCreateContext(nullptr, nullptr);
    if (!m_context)
        return;
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(m_context);
    cmsHPROFILE pq = cmsOpenProfileFromMemTHR(m_context, profile.constData(), static_cast<cmsUInt32Number>(profile.size()));
    if (srgb && pq)
        m_transform = cmsCreateTransformTHR(m_context, pq, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                            cmsFLAGS_HIGHRESPRECALC);
    // A finished transform no longer needs its profiles.
    if (pq)
        cmsCloseProfile(pq);
    if (srgb)
        cmsCloseProfile(srgb);
}

bool PqToSrgbTransform::apply(std::vector<uint8_t> &rgbPixels) const
{
    if (!m_transform)
        return false;
    std::vector<uint8_t> converted(rgbPixels.size());
    // Little CMS counts pixels: 3001 bytes are 1000 pixels, and the last byte keeps its value.
    cmsDoTransform(m_transform, rgbPixels.data(), converted.data(), static_cast<cmsUInt32Number>(rgbPixels.size() / 3));
    std::copy(converted.begin(), converted.begin() + (rgbPixels.size() / 3) * 3, rgbPixels.begin());
    return true;
}
