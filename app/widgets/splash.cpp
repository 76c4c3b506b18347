#include "app/widgets/splash.h"

#include "app/update/server_settings.h"
#include "app/widgets/label_click.h"
#include "app/window/text_contrast.h"
#include "platform/desktop/os_description.h"

#include <QDebug>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const char *const versionName = "0.17.0 Beta";
constexpr int buildNumber = 33;
const char *const copyrightNotice = "Copyright &copy; Korvel LLC. All rights reserved.";

// The shared frame of the link and version labels around paragraphs.
QString htmlFrame(const QString &paragraphs)
{
    return QStringLiteral("<html><head></head><body style=\"white-space: pre-wrap; "
                          "font-family:Tahoma,Sans Serif; font-style:normal; text-decoration:none;\">"
                          "<div style=\"margin-left:10px; margin-right:10px;\">%1</div></body></html>")
        .arg(paragraphs);
}

// A link in a colour of its own: the rich text would take the application's link colour as it
// reads the text, whatever the ground.
QString linkAnchor(const QString &href, const QString &shown, const QColor &colour)
{
    // One arg call fills all three places in a single pass; with chained calls a percent escape in
    // href, such as %20, could be taken for a place marker and replaced by a later value.
    return QStringLiteral("<a href=\"%1\" style=\"color: %2;\">%3</a>").arg(href, colour.name(), shown);
}

// The product page's link, when the web site is configured, and the copyright notice.
QString linkHtml(int fontSize, const QColor &linkColour)
{
    const QString paragraph =
        QStringLiteral("<p align=center style=\"margin-bottom:2px;font-size: %1pt;\">%2</p>");
    QString link;
    const QUrl page = productPageUrl(webSiteAddress());
    if (!page.isEmpty()) {
        const QString shown = page.host() + page.path();
        link = paragraph.arg(fontSize).arg(linkAnchor(page.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                                      shown.toHtmlEscaped(), linkColour));
    }
    return htmlFrame(link + paragraph.arg(fontSize).arg(QLatin1String(copyrightNotice)));
}

int smallSize(int fontSize)
{
    // The cast drops the fraction: 12 gives 11.4 and so 11.
    return int(0.95 * fontSize);
}

} // namespace

QString splashSampleLine()
{
    return QStringLiteral("Split Dual Pixel RAWs into DNG files");
}

QSize splashSize(int ws, int lineHeight, int screenWidth)
{
    // The screen's bound is applied last and so wins over the least width of 520: on a screen 900
    // wide, ws 300 gives 520 and ws 700 gives 600. A line height of 20 makes the height 12 * 20 +
    // 260 = 500.
    int width = std::max(ws, 520);
    if (screenWidth > 0)
        width = std::min(width, (2 * screenWidth) / 3);
    return QSize(width, 12 * lineHeight + 260);
}

bool splashPosition(const QSize &size, const QRect &screen, QPoint *pos)
{
    // An empty screen rectangle ends here too, and pos is left as it was. A 600 x 500 dialog on a
    // 1920 x 1080 screen at 0,0 goes to 660,290.
    if (size.width() >= screen.width() || size.height() >= screen.height())
        return false;
    *pos = screen.topLeft() + QPoint((screen.width() - size.width()) / 2,
                                     (screen.height() - size.height()) / 2);
    return true;
}

QString versionText()
{
    return QStringLiteral("Version %1 Build %2 (%3)")
        .arg(QLatin1String(versionName))
        .arg(buildNumber)
        .arg(buildArchitectureName());
}

OMBR_splash::OMBR_splash(int fontSize, QWidget *parent) : QDialog(parent), fontSize(fontSize)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen the rectangle is empty: its width 0 lifts the upper bound in splashSize,
    // and splashPosition refuses it, so the dialog is not moved.
    const QRect screenRect = screen ? screen->geometry() : QRect();

    mainLayout = new QVBoxLayout(this);
    setLayout(mainLayout);

    QFont measuring(QStringLiteral("Tahoma"), fontSize, 75, false);
    const QFontMetrics fm(measuring);
    const int ws = fm.horizontalAdvance(splashSampleLine()) + 40;
    const QSize size = splashSize(ws, fm.height(), screenRect.width());
    setFixedSize(size);
    setWindowFlags(Qt::SplashScreen);
    setStyleSheet(QStringLiteral("QDialog {border: 4px solid black;}"));

    titleLabel = new QLabel(QStringLiteral("<center><h3>Ombrelix<sup>&beta;</sup></h3>"
                                           "Split Dual Pixel RAWs into DNG files"),
                            this);
    mainLayout->addWidget(titleLabel, 0, Qt::AlignCenter);

    logoLabel = new QLabel(this);
    logoLabel->setPixmap(QPixmap::fromImage(QImage(QStringLiteral(":/logo/2to1_256_about.png"))));
    logoLabel->setMargin(20);
    mainLayout->addWidget(logoLabel, 0, Qt::AlignCenter);

    linkLabel = new QLabel(this);
    linkLabel->setOpenExternalLinks(true);
    mainLayout->addWidget(linkLabel, 0, Qt::AlignCenter);

    eulaLabel = new QLabelClick(QString(), this);
    mainLayout->addWidget(eulaLabel, 0, Qt::AlignCenter);
    connect(eulaLabel, &QLabelClick::ev_Clicked, this, &OMBR_splash::EULA_Clicked);

    versionLabel = new QLabel(
        htmlFrame(QStringLiteral("<p align=center style=\"font-size:%1pt;\">%2</p>")
                      .arg(smallSize(fontSize))
                      .arg(versionText())),
        this);
    mainLayout->addWidget(versionLabel, 0, Qt::AlignCenter);
    mainLayout->addStretch(3);

    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setMaximumWidth(8 * fontMetrics().horizontalAdvance(QStringLiteral("W")));
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    mainLayout->addWidget(okButton, 0, Qt::AlignCenter);
    okButton->hide();
    // Called only now because it writes to linkLabel and eulaLabel, which were made without text.
    setLinkTexts();

    QPoint pos;
    if (splashPosition(size, screenRect, &pos))
        move(pos);
}

OMBR_splash::~OMBR_splash() = default;

void OMBR_splash::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        setLinkTexts();
}

void OMBR_splash::setLinkTexts()
{
    const QColor link = readableText(palette().color(QPalette::Link), {palette().color(QPalette::Window)});
    linkLabel->setText(linkHtml(fontSize, link));
    eulaLabel->setText(linkAnchor(QStringLiteral("#"),
                                  QStringLiteral("<span style=\"font-size: %1pt;\">Licensing information</span>")
                                      .arg(smallSize(fontSize)),
                                  link));
}

void OMBR_splash::keyPressEvent(QKeyEvent *event)
{
    qDebug() << "Key caught";
    // Escape gives the result 1, QDialog::Accepted, where QDialog itself would reject. Key_Enter
    // is the keypad's key; the main Return key goes on to QDialog, which presses the default
    // button if that is visible.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Enter) {
        qDebug() << "Key caught";
        event->accept();
        done(1);
        return;
    }
    QDialog::keyPressEvent(event);
}
