// Builds the PDF manual from its HTML text: make_manual IN.html OUT.pdf
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

int main(int argc, char **argv)
{
    // Text layout needs the application object for its fonts. It also removes the Qt options it
    // recognises from argv, so the arguments are counted afterwards.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_manual IN.html OUT.pdf\n");
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "make_manual: cannot read %s\n", argv[1]);
        return 1;
    }
    QTextDocument document;
    document.setHtml(QString::fromUtf8(in.readAll()));

    const QString outPath = QString::fromLocal8Bit(argv[2]);
    {
        QPdfWriter writer(outPath);
        writer.setTitle(QStringLiteral("Ombrelix User Manual"));
        writer.setCreator(QStringLiteral("Ombrelix"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
        document.print(&writer);
    }
    // print() returns no status, so success is judged by reopening the output and finding the PDF
    // signature in its first five bytes.
    QFile out(outPath);
    if (!out.open(QIODevice::ReadOnly) || !out.read(5).startsWith("%PDF-")) {
        std::fprintf(stderr, "make_manual: %s was not written\n", argv[2]);
        return 1;
    }
    return 0;
}
