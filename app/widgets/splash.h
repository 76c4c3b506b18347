#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

class QLabel;
class QLabelClick;
class QPushButton;
class QVBoxLayout;

// The splash screen, which is also the About box: title, logo, product link and copyright,
// "Licensing information" and the version line. The owner shows, hides and places it.
class OMBR_splash : public QDialog
{
    Q_OBJECT

public:
    OMBR_splash(int fontSize, QWidget *parent = nullptr);
    ~OMBR_splash() override;

    int fontSize = 12;
    QVBoxLayout *mainLayout = nullptr;
    QPushButton *okButton = nullptr;
    QLabel *titleLabel = nullptr;
    QLabel *logoLabel = nullptr;
    QLabel *linkLabel = nullptr;
    QLabel *versionLabel = nullptr;
    QLabelClick *eulaLabel = nullptr;

signals:
    void EULA_Clicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The texts of the labels with links, in the palette's link colour where it reads on the
    // ground, else in a text colour that does.
    void setLinkTexts();
};

// The line measured, in the bold measuring font, for the splash's width.
QString splashSampleLine();

// Fixed splash size for a sample advance ws (the sample line's width plus 40), a line height
// and the screen's width; screenWidth 0 (no screen) sets no upper bound.
QSize splashSize(int ws, int lineHeight, int screenWidth);

// Where the constructor puts a dialog of size on screen: centred when it is smaller than the
// screen both ways, else nowhere (false).
bool splashPosition(const QSize &size, const QRect &screen, QPoint *pos);

// "Version %1 Build %2 (%3)" of this build.
QString versionText();
