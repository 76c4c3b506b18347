#pragma once

#include <QDateTime>
#include <QString>
#include <array>

// The state of one filename-part box: its current item and its current text.
struct NamePartChoice
{
    int index = 0;
    QString text;
};

// Everything an output file name is made of besides the source file.
struct OutputNameRule
{
    std::array<NamePartChoice, 3> parts;
    int suffixStyle = 0;
    QString extension = QStringLiteral(".dng");
};

// The three parts, the frame suffix and the extension, with nothing between them. frame is 0 for
// the first frame's DNG and 1 for the second's; *sequenceParts receives how many parts are
// sequence numbers.
QString outputName(const OutputNameRule &rule, const QString &source, int frame, const QDateTime &date,
                   int sequence, int *sequenceParts = nullptr);
