/*
 * Offers the choices for one part of an output file name and turns a choice into text. The box
 * passes its index and its edit text to namePartValue, which applies the chosen item's rule or
 * takes the text literally. Typed and restored texts go through one validator, so both lose the
 * same forbidden characters. The item list, the index constants and the date layouts depend on
 * each other's order and must be changed together.
 */
#include "app/naming/filename_part.h"

#include <QRegExp>
#include <QStandardItemModel>

namespace {

// Positions in filenamePartItems(); 0, 4 and 8 are the headers.
enum : int {
    ItemFilename = 1,
    ItemUpper = 2,
    ItemLower = 3,
    ItemTwoDigits = 5,
    ItemFourDigits = 7,
    ItemFirstDate = 9,
    ItemLast = 14,
};

// Backslash, slash, vertical bar, colon, >, <, ?, " and *.
QRegExp forbiddenCharacters()
{
    return QRegExp(QStringLiteral("[\\\\/|:\\>\\<\\?\\\"\\*]"), Qt::CaseSensitive);
}

// Indexed by item minus ItemFirstDate, so item 11 ("  ddMMYY") takes entry 2, "ddMMyy".
const char *const dateLayouts[] = {"ddMM", "MMdd", "ddMMyy", "MMddyy", "ddMMyyyy", "MMddyyyy"};

} // namespace

QStringList filenamePartItems()
{
    return {QStringLiteral("-- Source filename"), QStringLiteral("  Filename"), QStringLiteral("  FILENAME"),
            QStringLiteral("  filename"),         QStringLiteral("-- Sequence number"), QStringLiteral("  2 digit"),
            QStringLiteral("  3 digit"),          QStringLiteral("  4 digit"), QStringLiteral("-- EXIF date"),
            QStringLiteral("  ddMM"),             QStringLiteral("  MMdd"),    QStringLiteral("  ddMMYY"),
            QStringLiteral("  MMddYY"),           QStringLiteral("  ddMMYYYY"), QStringLiteral("  MMddYYYY")};
}

QString namePartValue(int index, const QString &text, const QString &source, const QDateTime &date,
                      int sequence, bool *usesSequence)
{
    *usesSequence = false;
    // Clamped so that at() stays in range; -1, a box without a current item, is compared with the
    // first header.
    const int item = index < 0 ? 0 : (index > ItemLast ? ItemLast : index);
    // The index of an item may remain while the text has been edited, so the item's rule holds
    // only as long as the texts are equal.
    if (text != filenamePartItems().at(item))
        return text;

    if (index >= ItemTwoDigits && index <= ItemFourDigits) {
        *usesSequence = true;
        // Item 6 gives width 3, so sequence 7 becomes "007". The width is a minimum: 1234 with two
        // digits stays "1234".
        const int width = 2 + index - ItemTwoDigits;
        return QStringLiteral("%1").arg(sequence, width, 10, QLatin1Char('0'));
    }
    switch (index) {
    case ItemFilename:
        return source;
    case ItemUpper:
        return source.toUpper();
    case ItemLower:
        return source.toLower();
    default:
        break;
    }
    // A source without a valid date gets an empty part rather than a failure.
    if (index >= ItemFirstDate && index <= ItemLast)
        return date.isValid() ? date.toString(QLatin1String(dateLayouts[index - ItemFirstDate])) : QString();
    return QString();
}

QValidator::State OMBR_FolderValidator::validate(QString &input, int &pos) const
{
    const int at = forbiddenCharacters().indexIn(input);
    if (at < 0)
        return Acceptable;
    pos = at;
    return Invalid;
}

void OMBR_FolderValidator::fixup(QString &input) const
{
    input.remove(forbiddenCharacters());
}

OMBR_FilenamePart::OMBR_FilenamePart(QWidget *parent) : QComboBox(parent)
{
    addItems(filenamePartItems());
    // Headers can be neither selected nor activated: their item flags are cleared.
    for (int header : {0, 4, 8})
        setItemData(header, 0, Qt::UserRole - 1);
    setEditable(true);
    // An empty text equals no item, so an untouched box yields an empty part.
    setEditText(QString());
    validator = new OMBR_FolderValidator(this);
    setValidator(validator);
}

OMBR_FilenamePart::~OMBR_FilenamePart() = default;

void OMBR_FilenamePart::restoreSelection(const QString &text, bool stored, bool first)
{
    const int item = filenamePartItems().indexOf(text);
    if (item >= 0) {
        setCurrentIndex(item);
        return;
    }
    // A stored text is outside input: it gets the same filtering as typed text.
    QString typed = text;
    // "a:b" comes back as "ab"; a text that filtering leaves empty falls to the defaults below.
    validator->fixup(typed);
    if (!typed.isEmpty())
        setEditText(typed);
    else if (first)
        setCurrentIndex(ItemFilename);
    else if (stored)
        setEditText(QString());
}

QString filenamePartValue(const OMBR_FilenamePart &part, const QString &source, const QDateTime &date,
                          int sequence, bool &usesSequence)
{
    return namePartValue(part.currentIndex(), part.currentText(), source, date, sequence, &usesSequence);
}
