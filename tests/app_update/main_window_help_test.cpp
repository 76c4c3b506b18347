#include "app/widgets/scroll_dialog.h"
#include "update_window_fixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTextEdit>

TEST(HelpCentring, TopLeftOverTheWindow)
{
    struct Case
    {
        QRect window;
        QSize dialog;
        QPoint topLeft;
    };
    const Case cases[] = {
        {{100, 50, 801, 600}, {300, 400}, {350, 150}},
        {{100, 50, 801, 600}, {301, 400}, {350, 150}},
        {{100, 50, 400, 300}, {1000, 900}, {-200, -250}},
        {{-50, 0, 3, 3}, {0, 0}, {-49, 1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OMBR_MainWindow::centredTopLeft(c.window, c.dialog), c.topLeft);
}

using HelpWindow = UpdateWindowTest;

TEST_F(HelpWindow, ManualOpensAsALocalFileWhenPresent)
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath("Ombrelix-Manual.pdf");
    QFile::remove(beside);
    window->showHelp();
    EXPECT_TRUE(urls.opened.isEmpty());

    QFile built(OMBRELIX_MANUAL_PDF);
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    EXPECT_TRUE(built.read(5) == "%PDF-");
    ASSERT_TRUE(QFile::copy(OMBRELIX_MANUAL_PDF, beside));
    window->actions.value("Manual")->trigger();
    QFile::remove(beside);
    EXPECT_EQ(urls.opened, QList<QUrl>{QUrl::fromLocalFile(beside)});
}

TEST_F(HelpWindow, LicenceWindowIsModalAndCentred)
{
    window->setGeometry(120, 80, 900, 700);
    window->show();
    window->showEULA();
    OMBR_ScrollDialog *licence = window->eulaDialog;
    EXPECT_TRUE(licence->isVisible());
    EXPECT_TRUE(licence->isModal());
    EXPECT_EQ(licence->windowTitle(), "Ombrelix End User License Agreement");
    EXPECT_EQ(licence->pos(), OMBR_MainWindow::centredTopLeft(window->geometry(), licence->size()));
    EXPECT_TRUE(licence->saveButton == nullptr || licence->saveButton->isHidden());

    QFile resource(":/EULA.txt");
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const QByteArray text = resource.readAll();
    EXPECT_TRUE(text.contains("\r\n"));
    const QString shown = licence->textView->toPlainText();
    EXPECT_EQ(shown.toStdString(), QString::fromLatin1(text).replace("\r\n", "\n").toStdString());
    licence->close();
}

TEST_F(HelpWindow, WebPagesOpenOnTheConfiguredSiteOnly)
{
    window->actions.value("Website")->trigger();
    window->actions.value("TechSupport")->trigger();
    EXPECT_EQ(urls.opened,
              (QList<QUrl>{QUrl("https://www.example.org/Ombrelix?utm_source=program&utm_medium=splash&utm_campaign=Ombrelix"),
                           QUrl("https://www.example.org/contact/Ombrelix?utm_source=program&utm_medium=support&utm_campaign=Ombrelix")}));

    qunsetenv("OMBRELIX_WEBSITE");
    OMBR_MainWindow unconfigured;
    EXPECT_FALSE(unconfigured.actions.value("Website")->isEnabled());
    EXPECT_FALSE(unconfigured.actions.value("TechSupport")->isEnabled());
    EXPECT_TRUE(window->actions.value("Website")->isEnabled());
    urls.opened.clear();
    unconfigured.openWebsite();
    unconfigured.technicalSupportForm();
    EXPECT_TRUE(urls.opened.isEmpty());
}
