/*
 * Serves the Help actions: the About box, the licence, the debug log, the web pages and the PDF
 * manual. Web pages and the manual go through the replaceable openWithDesktop, and only a failure
 * with the manual is reported to the user. The splash doubles as the About box, and its modal flag
 * is what keeps splashOff from hiding it then.
 */
#include "app/window/main_window.h"

#include "app/update/server_settings.h"
#include "app/window/help_texts.h"
#include "app/widgets/scroll_dialog.h"
#include "app/widgets/splash.h"
#include "resources/resources.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QPushButton>
#include <QSize>
#include <QUrl>

QPoint OMBR_MainWindow::centredTopLeft(const QRect &window, const QSize &dialog)
{
    // A 400x300 dialog over an 800x600 window at (100, 50) lands at (300, 200).
    return QPoint(window.width() / 2 + window.x() - dialog.width() / 2,
                  window.height() / 2 + window.y() - dialog.height() / 2);
}

QString OMBR_MainWindow::licenceText()
{
    // The resources must be registered before the ":/" path can be opened; on failure the text is
    // empty.
    ombrelixInitResources();
    QFile file(QStringLiteral(":/EULA.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll());
}

void OMBR_MainWindow::enableWebPageActions()
{
    // The same address builders serve the slots that open the pages, so an action is enabled just
    // when its slot has an address to open.
    const QString site = webSiteAddress();
    if (QAction *website = actions.value(QStringLiteral("Website")))
        website->setEnabled(!productPageUrl(site).isEmpty());
    if (QAction *support = actions.value(QStringLiteral("TechSupport")))
        support->setEnabled(!supportFormUrl(site).isEmpty());
}

// The splash again, as a modal box with its OK button, centred over the window.
void OMBR_MainWindow::showAbout()
{
    const QPoint topLeft = centredTopLeft(geometry(), splash->geometry().size());
    splash->setModal(true);
    splash->okButton->setVisible(true);
    splash->move(topLeft);
    splash->show();
}

// From the splash's licence link, in either of its roles: the splash goes, the licence comes.
void OMBR_MainWindow::showEULA()
{
    splash->hide();
    eulaDialog->setModal(true);
    eulaDialog->show();
    eulaDialog->raise();
    // Placed after show(), so that the size used for centring is the one the dialog has once
    // shown.
    eulaDialog->move(centredTopLeft(geometry(), eulaDialog->geometry().size()));
}

void OMBR_MainWindow::technicalSupportForm()
{
    const QUrl url = supportFormUrl(webSiteAddress());
    if (!url.isEmpty())
        openWithDesktop(url);
}

void OMBR_MainWindow::openWebsite()
{
    const QUrl url = productPageUrl(webSiteAddress());
    if (!url.isEmpty())
        openWithDesktop(url);
}

void OMBR_MainWindow::showDebug()
{
    if (debugDialog)
        debugDialog->show();
}

void OMBR_MainWindow::showHelp()
{
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Ombrelix-Manual.pdf"));
    const QString where = QDir::toNativeSeparators(path);
    // False for a missing file as well, so both cases get the same warning and the desktop is not
    // asked.
    if (!QFileInfo(path).isReadable()) {
        showWarning(QStringLiteral("PDF Manual"), manualMissingText(where));
        return;
    }
    if (!openWithDesktop(QUrl::fromLocalFile(path)))
        showWarning(QStringLiteral("PDF Manual"), manualNotOpenedText(where));
}
