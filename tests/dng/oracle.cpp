/*
 * Runs external programs through the shell and turns what they print into values that tests can
 * compare. run() carries all the others: those that take a path pass it through quote(), then
 * parse or return the captured text. No state is kept between calls. Error output is dropped where
 * stdout is parsed as PGM or JSON, and merged in where the text itself is the result.
 */
#include "oracle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <sys/wait.h>

namespace oracle {

bool haveTool(const char *name)
{
    int code = 0;
    run(std::string("command -v ") + name + " >/dev/null 2>&1", &code);
    return code == 0;
}

std::string run(const std::string &command, int *exitCode)
{
    std::string out;
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) {
        if (exitCode)
            *exitCode = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    // Reads to the end before pclose() and appends by length, so binary output with zero bytes
    // stays whole.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = ::pclose(p);
    // A command ended by a signal has no exit status and gives -1, as a failed popen() does.
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string quote(const QString &path)
{
    std::string s = path.toStdString();
    std::string q = "'";
    // A single quote can't be escaped inside single quotes, so it closes, escapes and reopens
    // them: it's becomes 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool dcrawRaw(const QString &path, Pgm &out)
{
    int code = 0;
    const std::string data = run("dcraw -D -4 -c " + quote(path) + " 2>/dev/null", &code);
    if (code != 0)
        return false;
    unsigned w = 0, h = 0, max = 0;
    int consumed = 0;
    if (std::sscanf(data.c_str(), "P5 %u %u %u%n", &w, &h, &max, &consumed) != 3)
        return false;
    // One whitespace byte ends the header: "P5 4 2 65535" sets consumed to 12, so samples start at
    // 13 and 29 bytes are needed.
    const size_t start = size_t(consumed) + 1;
    if (data.size() < start + size_t(w) * h * 2)
        return false;
    out.width = w;
    out.height = h;
    out.samples.resize(size_t(w) * h);
    // High byte first: 0x12 0x34 gives 0x1234. The uint8_t casts keep a signed char from extending
    // its sign.
    for (size_t i = 0; i < out.samples.size(); ++i)
        out.samples[i] = uint16_t(uint8_t(data[start + 2 * i]) << 8 | uint8_t(data[start + 2 * i + 1]));
    return true;
}

std::string exiftoolValidate(const QString &path)
{
    return run("exiftool -validate -warning -error -a -G1 " + quote(path) + " 2>&1");
}

bool validatesClean(const QString &path)
{
    const std::string report = exiftoolValidate(path);
    if (report.find("Validate                        : OK") != std::string::npos)
        return report.find("Warning") == std::string::npos;
    size_t warnings = 0, skipped = 0, pos = 0;
    while ((pos = report.find("Warning                         :", pos)) != std::string::npos) {
        ++warnings;
        const size_t end = report.find('\n', pos);
        if (report.substr(pos, end - pos).find("Not decoding some large array") != std::string::npos)
            ++skipped;
        // Without a final newline end is npos, so the next find() fails and the loop stops.
        pos = end;
    }
    // Equal counts alone would also accept 0 and 0, as in an empty report, so the summary line is
    // required too.
    return warnings == skipped && report.find("Validate                        : 1 Warning (minor)") != std::string::npos;
}

std::string exiftoolTag(const QString &path, const std::string &tag, const std::string &extra)
{
    std::string s = run("exiftool -s3 -n " + extra + " -" + tag + " " + quote(path) + " 2>&1");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::map<std::string, std::string> exiftoolTags(const QString &path, const std::vector<std::string> &tags,
                                                const std::string &extra)
{
    std::string command = "exiftool -j -n " + extra;
    for (const auto &t : tags)
        command += " -" + t;
    const std::string json = run(command + " " + quote(path) + " 2>/dev/null");
    std::map<std::string, std::string> out;
    const QJsonArray files = QJsonDocument::fromJson(QByteArray::fromStdString(json)).array();
    if (files.isEmpty())
        return out;
    const QJsonObject obj = files.at(0).toObject();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        QString text;
        // Keeps ten significant digits: 1/3 becomes 0.3333333333.
        if (it.value().isDouble())
            text = QString::number(it.value().toDouble(), 'g', 10);
        else
            text = it.value().toVariant().toString();
        out[it.key().toStdString()] = text.toStdString();
    }
    return out;
}

} // namespace oracle
