#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

// The pixel columns of an image that hold dark ink.
struct Ink
{
    int left = -1, right = -1;
    int width() const { return left < 0 ? 0 : right - left + 1; }
};

inline Ink inkOf(const QImage &image)
{
    Ink ink;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) < 140) {
                if (ink.left < 0)
                    ink.left = x;
                ink.right = x;
                break;
            }
    return ink;
}

// The ink of text drawn whole, in the font, on a wide white strip.
inline Ink wholeTextInk(const QString &text, const QFont &font)
{
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 40, metrics.height() + 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(20, 4 + metrics.ascent()), text);
    painter.end();
    return inkOf(image);
}
