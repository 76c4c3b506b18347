#include "engine/records.h"

#include <QElapsedTimer>
#include <cstdio>

// Cost of copying a file record, as every queue, queued call and row update does.
int main()
{
    CR2_data_item item;
    item.filePath = QStringLiteral("/photos/2026/IMG_0001.CR3");
    item.make = QStringLiteral("Canon");
    item.model = QStringLiteral("EOS R5");
    const int rounds = 5'000'000;
    QElapsedTimer timer;
    timer.start();
    qint64 sum = 0;
    for (int i = 0; i < rounds; ++i) {
        CR2_data_item copy(item);
        sum += copy.groupId;
    }
    const double ns = double(timer.nsecsElapsed()) / rounds;
    std::printf("record copy: %.1f ns per copy (%d copies, checksum %lld)\n", ns, rounds, (long long)sum);
    return 0;
}
