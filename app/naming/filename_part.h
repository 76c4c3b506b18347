#pragma once

#include <QComboBox>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QValidator>

// The fifteen items of a filename-part box, in order: three headers ("-- ") and twelve choices ("  ").
QStringList filenamePartItems();

// Value of one name part: the box's current item index and its current (edit) text. When the text
// is the item's own text the item's rule applies, otherwise the text itself is the part.
// *usesSequence tells whether the part is a sequence number.
QString namePartValue(int index, const QString &text, const QString &source, const QDateTime &date,
                      int sequence, bool *usesSequence);

// Keeps the characters that file names cannot hold out of typed name parts.
class OMBR_FolderValidator : public QValidator
{
    Q_OBJECT
public:
    explicit OMBR_FolderValidator(QObject *parent = nullptr) : QValidator(parent) {}

    State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
};

// One of the three editable boxes that choose a part of the output file names.
class OMBR_FilenamePart : public QComboBox
{
    Q_OBJECT
public:
    explicit OMBR_FilenamePart(QWidget *parent = nullptr);
    ~OMBR_FilenamePart() override;

    // Brings back a saved text: the item of that text, else the text as typed (forbidden
    // characters removed), else the default of the box (first box: "  Filename").
    void restoreSelection(const QString &text, bool stored, bool first);

private:
    OMBR_FolderValidator *validator;
};

QString filenamePartValue(const OMBR_FilenamePart &part, const QString &source, const QDateTime &date,
                          int sequence, bool &usesSequence);
