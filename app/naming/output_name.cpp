/*
 * Joins the rule's three part values, the frame suffix and the extension into one file name, in
 * that order.
 */
#include "app/naming/output_name.h"

#include "app/naming/filename_part.h"
#include "app/naming/frame_suffix.h"

QString outputName(const OutputNameRule &rule, const QString &source, int frame, const QDateTime &date,
                   int sequence, int *sequenceParts)
{
    QString name;
    int count = 0;
    for (const NamePartChoice &part : rule.parts) {
        bool usesSequence = false;
        name += namePartValue(part.index, part.text, source, date, sequence, &usesSequence);
        count += usesSequence ? 1 : 0;
    }
    // Frames outside 0 and 1 are clamped: -1 takes suffix 0, 5 takes suffix 1.
    name += frameSuffix(rule.suffixStyle, frame < 0 ? 0 : (frame > 1 ? 1 : frame));
    name += rule.extension;
    if (sequenceParts)
        *sequenceParts = count;
    return name;
}
