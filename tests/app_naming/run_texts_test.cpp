// Progress messages, statistics categories and the texts of the analysis summary and result line.

#include "app/window/run_texts.h"
#include "engine/progress_codes.h"

#include <gtest/gtest.h>

namespace {

// Covers the codes with a message and their neighbours without one, including -1 and 0 below the
// range and 23 and 24 at its upper end. Both functions must answer for such codes with an empty
// text and CR2_StatNone. A new code needs a row here and, if it has a message, a new total below.
TEST(ProgressTable, MessagesAndCategoriesOfEveryCode)
{
    struct Case
    {
        int code;
        QString message; // for the text argument "IMG_1.CR2"
        int category;
    };
    // The category decides which total a report adds to. Starting a file counts as processed and
    // finishing an output as written, so one file with two frames adds 1 to the first and 2 to the
    // second.
    const Case cases[] = {
        {-1, "", CR2_StatNone},
        {0, "", CR2_StatNone},
        {1, "Processing started", CR2_StatProcessed},
        {2, "Output to: IMG_1.CR2", CR2_StatNone},
        {3, "Decoding IMG_1.CR2 (#1)", CR2_StatNone},
        {4, "Decoded IMG_1.CR2 (#1)", CR2_StatNone},
        {5, "Decoding IMG_1.CR2 (#2)", CR2_StatNone},
        {6, "Decoded IMG_1.CR2 (#2)", CR2_StatNone},
        {7, "Writing #1: IMG_1.CR2", CR2_StatNone},
        {8, "Writing #2: IMG_1.CR2", CR2_StatNone},
        {9, "Done #1: IMG_1.CR2", CR2_StatWritten},
        {10, "Done #2: IMG_1.CR2", CR2_StatWritten},
        {11, "", CR2_StatNone},
        {12, "", CR2_StatNone},
        {13, "Bad output folder IMG_1.CR2", CR2_StatSkipped},
        {14, "IMG_1.CR2 not overexposed", CR2_StatSkipped},
        {15, "IMG_1.CR2 not overexposed", CR2_StatSkipped},
        {16, "IMG_1.CR2 already exists", CR2_StatSkipped},
        {17, "Output filename generation failed", CR2_StatErrors},
        {18, "Could not create IMG_1.CR2", CR2_StatErrors},
        {19, "Could not write IMG_1.CR2", CR2_StatErrors},
        {20, "Could not open IMG_1.CR2", CR2_StatErrors},
        {21, "Could not decode IMG_1.CR2", CR2_StatErrors},
        {22, "Could not allocate memory for decode", CR2_StatErrors},
        {23, "", CR2_StatNone},
        {24, "", CR2_StatNone},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(progressMessage(c.code, "IMG_1.CR2"), c.message) << c.code;
        EXPECT_EQ(statsCategory(c.code), c.category) << c.code;
    }
    // Codes 1 to 10 and 13 to 22 have messages, 20 in total. The size check catches an entry for a
    // code that the table above does not list.
    EXPECT_EQ(progressMessages.size(), 20);
}

// The window shows a message only for codes the engine has, and a message that shows a text
// argument only for a code whose reports carry one.
TEST(ProgressTable, EveryMessageIsOfAnEngineCodeThatCarriesItsArgument)
{
    for (auto it = progressMessages.cbegin(); it != progressMessages.cend(); ++it) {
        // ProgressCodeEnd is an exclusive bound: it is one of the values that carry no argument,
        // as checked after the loop.
        EXPECT_GE(it.key(), int(ProgressStarted));
        EXPECT_LT(it.key(), int(ProgressCodeEnd));
        // Without this rule a message could show a gap where the name belongs, since its reports
        // would bring no text for the placeholder.
        if (it.value().contains(QLatin1String("%1"))) {
            EXPECT_NE(progressArgument(it.key()), ProgressArgNone) << it.key();
        }
    }
    EXPECT_EQ(progressArgument(ProgressCodeEnd), ProgressArgNone);
    EXPECT_EQ(progressArgument(0), ProgressArgNone);
}

// File names may contain percent signs followed by digits. The inserted name must not be searched
// for placeholders again, and a message without a placeholder drops its argument.
TEST(ProgressTable, TextArgumentIsShownAsItIs)
{
    EXPECT_EQ(progressMessage(16, "a%1b%2.dng"), "a%1b%2.dng already exists");
    EXPECT_EQ(progressMessage(2, ""), "Output to: ");
    EXPECT_EQ(progressMessage(22, "ignored"), "Could not allocate memory for decode");
}

TEST(RunTexts, ElapsedTime)
{
    // Decimals shrink as the time grows: three below 1000 ms, two below 10000, one below 100000,
    // then none. The step is chosen before rounding, so 9999 reads "10.00 sec" and not "10.0 sec",
    // and 99999 reads "100.0 sec". Negative times fall into the first step, and long ones stay in
    // seconds.
    const std::pair<qint64, const char *> cases[] = {
        {0, "0.000 sec"},      {-5, "-0.005 sec"},      {999, "0.999 sec"},      {1000, "1.00 sec"},
        {1005, "1.00 sec"},    {9999, "10.00 sec"},     {10000, "10.0 sec"},     {12345, "12.3 sec"},
        {99999, "100.0 sec"},  {100000, "100 sec"},     {3600000, "3600 sec"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(elapsedText(c.first), c.second) << c.first;
}

TEST(RunTexts, SummaryAndResultLines)
{
    // The number of DualPixel files picks "file" or "files", with 0 taking the plural. The
    // processed count does not change its noun in this line.
    EXPECT_EQ(analysisSummaryText(57, 3, 12345), "57 files processed in 12.3 sec, 3 DualPixel RAW files found");
    EXPECT_EQ(analysisSummaryText(1, 1, 5), "1 files processed in 0.005 sec, 1 DualPixel RAW file found");
    EXPECT_EQ(analysisSummaryText(4, 0, 1000), "4 files processed in 1.00 sec, 0 DualPixel RAW files found");

    // What the folder scan left out goes on a second line.
    struct LeftOut
    {
        int files, folders;
        const char *line;
    };
    // A kind with a count of 0 is not mentioned. The ending follows the sum of both kinds: one
    // file and one folder make 2, so it reads "their names are" although each noun is singular.
    const LeftOut leftOut[] = {
        {1, 0, "1 raw file left out: its name is not valid UTF-8"},
        {3, 0, "3 raw files left out: their names are not valid UTF-8"},
        {0, 1, "1 folder left out: its name is not valid UTF-8"},
        {1, 1, "1 raw file and 1 folder left out: their names are not valid UTF-8"},
        {2, 5, "2 raw files and 5 folders left out: their names are not valid UTF-8"},
    };
    for (const LeftOut &c : leftOut) {
        UndecodableNames names;
        names.rawFiles = c.files;
        names.folders = c.folders;
        EXPECT_EQ(analysisSummaryText(2, 2, 5, names),
                  QStringLiteral("2 files processed in 0.005 sec, 2 DualPixel RAW files found\n") + c.line);
    }
    // With nothing left out there is no second line and no trailing line break, so passing empty
    // counts equals leaving the argument out.
    EXPECT_EQ(analysisSummaryText(2, 2, 5, UndecodableNames()), analysisSummaryText(2, 2, 5));

    // CR2_StatSkipped is absent on purpose: a category that never occurred has no entry and must
    // read as "0 skipped".
    const QMap<CR2_Processing_Stats, int> stats = {
        {CR2_StatProcessed, 3}, {CR2_StatWritten, 6}, {CR2_StatErrors, 1}};
    EXPECT_EQ(conversionResultText(stats, 12345),
              "<b>Conversion finished</b>: 3 files processed in 12.3 sec, 6 written, 0 skipped, 1 errors");
    // Here the processed count does pick the noun, "1 file", and 100000 ms shows without decimals
    // as in elapsedText.
    EXPECT_EQ(conversionResultText({{CR2_StatProcessed, 1}, {CR2_StatSkipped, 2}}, 100000),
              "<b>Conversion finished</b>: 1 file processed in 100 sec, 0 written, 2 skipped, 0 errors");
}

// The widest message a run can show, here with one unit a character: each code's message with
// the text arguments its reports carry, numbered output names under the numbered policy only,
// and no folder.
TEST(RunTexts, WidestStatusTextOfARun)
{
    // Builds a job as the run would get it: an empty first name means that only the second frame
    // is written.
    const auto job = [](const QString &source, const QString &first, const QString &second, quint32 policy) {
        CR2_job_item j;
        j.sourcePath = source;
        j.firstOutputName = first;
        j.secondOutputName = second;
        j.options = policy | (first.isEmpty() ? CR2_OptSecondFrameOnly : CR2_OptBothFrames);
        // "Bad output folder " is longer than "Could not decode ", so this path would win in each
        // case if folders were measured.
        j.outputFolder = "/a/folder/whose/path/is/longer/than/any/name/of/the/run/and/every/message";
        return j;
    };
    struct Case
    {
        const char *what;
        CR2_job_list jobs;
        QString widest;
    };
    // "Could not allocate memory for decode" has 36 characters, while "Could not decode
    // IMG_1-2.dng" has 28, so a fixed message wins for short names. Numbering puts "-(1)" before
    // the extension. In the mixed case the longer name belongs to a job that skips existing files,
    // so it must appear without a number even though another job numbers its names.
    const Case cases[] = {
        {"short names: the longest fixed message", {job("/p/IMG_1.CR2", "", "IMG_1-2.dng", CR2_OptSkipExisting)},
         "Could not allocate memory for decode"},
        {"a long output name", {job("/p/IMG_1.CR2", "", "IMG_1-2.dng", CR2_OptSkipExisting),
                                job("/p/R6M2_0004_wedding.CR2", "", "R6M2_0004_wedding-2.dng", CR2_OptOverwrite)},
         "Could not decode R6M2_0004_wedding-2.dng"},
        {"a long source name", {job("/p/R6M2_0004_wedding_ceremony.CR3", "", "R6-2.dng", CR2_OptSkipExisting)},
         "Could not decode R6M2_0004_wedding_ceremony.CR3"},
        {"numbered names", {job("/p/R6M2_0004_wedding.CR2", "", "R6M2_0004_wedding-2.dng", CR2_OptNumbered)},
         "Could not decode R6M2_0004_wedding-2-(1).dng"},
        {"the first frame's name", {job("/p/X.CR2", "X_VERY_LONG_FIRST_NAME_A.dng", "X_B.dng", CR2_OptNumbered)},
         "Could not decode X_VERY_LONG_FIRST_NAME_A-(1).dng"},
        {"numbered only where the policy numbers",
         {job("/p/A.CR2", "", "A_SHORTER_NAME_2.dng", CR2_OptNumbered),
          job("/p/B.CR2", "", "B_MUCH_LONGER_NAME_OF_ALL_2.dng", CR2_OptSkipExisting)},
         "Could not decode B_MUCH_LONGER_NAME_OF_ALL_2.dng"},
        {"no job", {}, ""},
    };
    // Counting characters instead of measuring a font keeps the expected winner the same on each
    // machine. The function takes the measure as an argument, which makes this possible.
    const auto chars = [](const QString &text) { return int(text.size()); };
    // With no job the result is empty, even though fixed messages need no name.
    for (const Case &c : cases)
        EXPECT_EQ(widestStatusText(c.jobs, chars), c.widest) << c.what;
}

} // namespace
