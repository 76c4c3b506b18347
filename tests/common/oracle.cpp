/*
 * Runs dcraw, exiftool and the test tools as separate programs and turns their output into frames
 * and tag records that tests can compare. Frames from either reader go through readPgm, and an
 * empty Pgm stands for a failure along the way, which samplesMatch then reports as a failed
 * assertion. Tags come from exiftool's JSON, one object per requested file, and are turned into
 * text only when a value is asked for. Nothing is kept between calls.
 */
#include "common/oracle.h"

#include "common/run_program.h"

#include <QChar>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QLocale>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace oracle {

namespace {

// A program's output read through a temporary file: a pipe is slow for frames of tens of
// megabytes.
QByteArray runToFile(const QString &program, const QStringList &args, int *status)
{
    // Open it before asking for its name, since a QTemporaryFile has none until then. It is
    // deleted when the function returns, so the output must be read in full here.
    QTemporaryFile out;
    if (!out.open()) {
        *status = -1;
        return QByteArray();
    }
    runProgram(program, args, status, ProgramOutput{out.fileName()});
    QFile in(out.fileName());
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Lists recurse, so [8, 0.5] becomes "8 0.5".
QString textOf(const QJsonValue &v)
{
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers are printed as integers, with every digit and no exponent. The bound lies
        // just below 2^53 (about 9.007e15), up to which a double holds each whole number exactly,
        // and it keeps the cast within qint64.
        if (std::fabs(d) < 9.0e15 && d == std::floor(d))
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    if (v.isArray()) {
        QStringList parts;
        for (const QJsonValue &item : v.toArray())
            parts << textOf(item);
        return parts.join(' ');
    }
    return v.toVariant().toString();
}

// Gives one object per file even when the output is not JSON, so callers with a single file may
// take front(). Objects are placed by their SourceFile, which must equal the path as passed; a
// file with no match keeps an empty object.
std::vector<QJsonObject> exiftoolJson(const QStringList &files, const QStringList &args)
{
    const QByteArray out = runProgram("exiftool", QStringList{"-j", "-n"} + args + QStringList{"--"} + files);
    const QJsonArray read = QJsonDocument::fromJson(out).array();
    std::vector<QJsonObject> objects(size_t(files.size()));
    for (const QJsonValue &v : read) {
        const QJsonObject o = v.toObject();
        const int i = files.indexOf(o.value("SourceFile").toString());
        if (i >= 0)
            objects[size_t(i)] = o;
    }
    return objects;
}

} // namespace

QString toolsDir() { return QStringLiteral(OMBRELIX_TEST_TOOLS_DIR); }

bool haveTool(const char *name) { return haveProgram(name); }

QByteArray runTool(const QString &tool, const QStringList &args, int *status)
{
    return runProgram(toolsDir() + "/" + tool, args, status, ProgramOutput{QString(), true});
}

// Reads four header words split by whitespace (magic, width, height, maximum), then two bytes per
// sample. For "P5 4 2 65535" the count is 8, so at least 16 bytes must follow.
Pgm readPgm(const QByteArray &bytes)
{
    Pgm pgm;
    QList<QByteArray> header;
    int pos = 0;
    while (header.size() < 4 && pos < bytes.size()) {
        while (pos < bytes.size() && QChar(bytes[pos]).isSpace())
            ++pos;
        const int start = pos;
        while (pos < bytes.size() && !QChar(bytes[pos]).isSpace())
            ++pos;
        header << bytes.mid(start, pos - start);
    }
    // Skips exactly one whitespace byte after the maximum. Skipping more could swallow samples
    // whose bytes happen to look like whitespace.
    ++pos;
    // A maximum below 256 means one byte per sample, which the loop below would misread.
    if (header.size() < 4 || header[0] != "P5" || header[3].toInt() < 256)
        return pgm;
    const qint64 count = qint64(header[1].toInt()) * header[2].toInt();
    if (count <= 0 || bytes.size() - pos < count * 2)
        return pgm;
    pgm.width = header[1].toInt();
    pgm.height = header[2].toInt();
    pgm.samples.resize(size_t(count));
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData() + pos);
    // PGM stores the high byte first: 0x12 0x34 gives 0x1234 whatever the host's byte order.
    for (qint64 i = 0; i < count; ++i)
        pgm.samples[size_t(i)] = uint16_t(p[2 * i] << 8 | p[2 * i + 1]);
    return pgm;
}

Pgm dcrawFrame(const QString &file, int frame)
{
    int status = 0;
    const QByteArray bytes = runToFile("dcraw", {"-D", "-4", "-t", "0", "-c", "-s", QString::number(frame), file}, &status);
    return status == 0 ? readPgm(bytes) : Pgm();
}

Pgm rawdumpFrame(const QString &file, int frame)
{
    QTemporaryDir dir;
    const QString pgm = dir.filePath("frame.pgm");
    int status = 0;
    runTool("rawdump", {file, "--frame", QString::number(frame), "--pgm", pgm}, &status);
    QFile in(pgm);
    if (status != 0 || !in.open(QIODevice::ReadOnly))
        return Pgm();
    return readPgm(in.readAll());
}

::testing::AssertionResult samplesMatch(const Pgm &written, const Pgm &source, const Placement &at)
{
    if (written.empty())
        return ::testing::AssertionFailure() << "the written frame is empty";
    if (source.empty())
        return ::testing::AssertionFailure() << "the source frame is empty";
    // Must come before the loop, since Pgm::at does not check its indices.
    if (at.top < 0 || at.left < 0 || at.top + written.height > source.height || at.left + written.width > source.width)
        return ::testing::AssertionFailure() << written.width << " x " << written.height << " at " << at.left << ","
                                             << at.top << " does not fit in " << source.width << " x " << source.height;
    size_t mismatches = 0;
    int firstRow = -1, firstCol = -1, got = 0, want = 0;
    for (int r = 0; r < written.height; ++r)
        for (int c = 0; c < written.width; ++c) {
            const int sr = r + at.top, sc = c + at.left;
            // Parity is taken in the source, so with top 1 and left 0 the first written sample
            // uses black[1][0]. The subtraction is signed: 500 less 512 gives 0 and does not wrap.
            const int expected = std::max(int(source.at(sr, sc)) - at.black[sr & 1][sc & 1], 0);
            if (written.at(r, c) == expected)
                continue;
            if (mismatches++ == 0) {
                firstRow = r;
                firstCol = c;
                got = written.at(r, c);
                want = expected;
            }
        }
    if (mismatches)
        return ::testing::AssertionFailure() << mismatches << " samples differ, the first at row " << firstRow
                                             << " column " << firstCol << ": " << got << " where " << want;
    return ::testing::AssertionSuccess();
}

QString Tags::value(const QString &name) const
{
    return object.contains(name) ? textOf(object.value(name)) : QString();
}

std::string Tags::operator[](const std::string &name) const
{
    return value(QString::fromStdString(name)).toStdString();
}

std::vector<Tags> exiftoolTags(const QStringList &files, const QStringList &tags, const QStringList &extra)
{
    QStringList args = extra;
    for (const QString &t : tags)
        args << "-" + t;
    std::vector<Tags> out;
    for (QJsonObject &o : exiftoolJson(files, args))
        out.emplace_back(std::move(o));
    return out;
}

Tags exiftoolTags(const QString &file, const QStringList &tags, const QStringList &extra)
{
    return exiftoolTags(QStringList{file}, tags, extra).front();
}

Tags exiftoolAll(const QString &file, const QStringList &extra)
{
    return Tags(exiftoolJson({file}, extra).front());
}

QByteArray exiftoolBinary(const QString &file, const QString &tag)
{
    int status = 0;
    return runToFile("exiftool", {"-b", "-" + tag, "--", file}, &status);
}

std::string exiftoolValidate(const QString &file)
{
    return runProgram("exiftool", {"-validate", "-warning", "-error", "-a", "-G1", "--", file}, nullptr,
                      ProgramOutput{QString(), true})
        .toStdString();
}

// Accepts either an OK summary with no warning anywhere, or a summary of one minor warning where
// each warning line is the large-array note. One such note gives 1 == 1 and passes; another kind
// beside it gives 2 against 1 and fails. The padding in the searched labels must match exiftool's
// columns exactly.
bool validatesClean(const QString &file)
{
    const std::string report = exiftoolValidate(file);
    if (report.find("Validate                        : OK") != std::string::npos)
        return report.find("Warning") == std::string::npos;
    size_t warnings = 0, skipped = 0, pos = 0;
    while ((pos = report.find("Warning                         :", pos)) != std::string::npos) {
        ++warnings;
        const size_t end = report.find('\n', pos);
        if (report.substr(pos, end - pos).find("Not decoding some large array") != std::string::npos)
            ++skipped;
        // On a last line without a newline this is npos, from which the next find also returns
        // npos, ending the loop.
        pos = end;
    }
    return warnings == skipped && report.find("Validate                        : 1 Warning (minor)") != std::string::npos;
}

} // namespace oracle
