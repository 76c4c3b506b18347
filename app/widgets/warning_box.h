#pragma once

#include <QFontMetrics>
#include <QMessageBox>
#include <QString>

class QLabel;

// The text with a zero-width break opportunity wherever a word of it is wider than the given
// width: after each folder separator of such a word, and between the characters of a part that
// is wider still. Words that fit are left as they are.
QString breakableText(const QString &text, const QFontMetrics &metrics, int width);

// The warning box: a standard message box with one OK button whose text label is at least 45
// "W" wide where its screen has room, and whose text is always whole within it, wrapped at the
// room the box has.
class OMBR_WarningBox : public QMessageBox
{
    Q_OBJECT

public:
    OMBR_WarningBox(const QString &title, const QString &text, QWidget *parent = nullptr);
    ~OMBR_WarningBox() override;

    // The label of the text, or none.
    QLabel *textLabel() const;

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Sizes the box: the label within the box and the screen, the text wrapped to it. At the show
    // it follows the message box's own sizing; once shown, it stands in for it.
    void fitText();

    QString givenText;
    bool fitting = false;
};
