/*
 * Shared set-up for the file list tests: loadAnalysed fills a model by the route real reports
 * take, setFiles and then updateItem for each row, and TesterFailures counts warnings while it is
 * alive. Eligibility is left to the caller, who has to call markDualPixelGroups afterwards.
 */
#pragma once

#include "app/files/files_list.h"

#include <QAbstractItemModelTester>
#include <QStringList>
#include <QtGlobal>
#include <vector>

// A file list of one row per detection state, each row analysed as a worker reports it.
inline void loadAnalysed(OMBR_FilesList &model, const std::vector<int> &states)
{
    QStringList paths;
    // Pads the row number to four digits, so row 7 becomes /raw/IMG_0007.CR2.
    for (size_t i = 0; i < states.size(); ++i)
        paths << QStringLiteral("/raw/IMG_%1.CR2").arg(i, 4, 10, QLatin1Char('0'));
    model.setFiles(paths);
    for (size_t i = 0; i < states.size(); ++i) {
        CR2_data_item item = model.items.at(int(i));
        item.detectionState = states[i];
        item.make = QStringLiteral("Canon");
        item.model = QStringLiteral("EOS R5");
        item.serial = QStringLiteral("0123");
        item.rawWidth = 8192;
        item.rawHeight = 5464;
        item.shotDate = QDateTime(QDate(2024, 3, 7), QTime(14, 5, 9));
        model.updateItem(item);
    }
}

// Counts the model tester's complaints, which it reports as warnings.
class TesterFailures
{
public:
    TesterFailures() : previous(qInstallMessageHandler(&TesterFailures::handler)) { count() = 0; }
    ~TesterFailures() { qInstallMessageHandler(previous); }
    int failures() const { return count(); }

private:
    // Static because Qt's message handler is a plain function without an object. Counters alive
    // together would share it, and each new one sets it back to zero.
    static int &count()
    {
        static int n = 0;
        return n;
    }
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &msg)
    {
        // Anything above debug and info counts, whoever sent it, not just the model tester.
        if (type != QtDebugMsg && type != QtInfoMsg) {
            ++count();
            fprintf(stderr, "%s\n", qPrintable(msg));
        }
    }
    QtMessageHandler previous;
};
