/*
 * Opens the entries of the main window's Help menu and checks what the user gets: the manual, the
 * licence window, the web pages and the About box. A test triggers an action or calls the window's
 * method, then reads the addresses collected in urls.opened or the state of the widgets. A message
 * box blocks in its own event loop, so its ModalAnswer is set up before the call that may open it.
 * The manual's file is shared between test processes, so a test that touches it takes a file lock
 * first.
 */
#include "app/widgets/label_click.h"
#include "app/widgets/scroll_dialog.h"
#include "app/widgets/splash.h"
#include "common/modal.h"
#include "update_window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>
#include <QTest>
#include <QTextEdit>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The entry of the window's "Help" menu with the given text.
QAction *helpEntry(const OMBR_MainWindow &window, const QString &text)
{
    // Title and text are compared whole, so an entry that is renamed or gets a mnemonic "&" is not
    // found and the result is null. Callers check for that or would crash on the trigger.
    for (const QMenu *menu : window.menus) {
        if (menu->title() != QLatin1String("Help"))
            continue;
        for (QAction *action : menu->actions())
            if (action->text() == text)
                return action;
    }
    return nullptr;
}

} // namespace

TEST(HelpCentring, TopLeftOverTheWindow)
{
    struct Case
    {
        QRect window;
        QSize dialog;
        QPoint topLeft;
    };
    // Half of the spare room is rounded towards zero and added to the window's corner: (801 - 300)
    // / 2 = 250, so x is 100 + 250 = 350, and a width of 301 gives the same. A dialog larger than
    // the window gets a negative offset: (400 - 1000) / 2 = -300, so x is -200. The last row tells
    // this from halving a sum: -50 + 3 / 2 is -49, while (-100 + 3) / 2 would be -48.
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

// The manual lies beside the test program, where each test that lays it there or takes it away
// holds this lock: ctest runs the tests of one program side by side, each in a process of its own.
class ManualBeside
{
public:
    ManualBeside() : path(QDir(QCoreApplication::applicationDirPath()).filePath("Ombrelix-Manual.pdf"))
    {
        // The lock is taken on a file of its own, because the manual itself is removed and copied
        // anew, and a lock on a removed file would not stop a process that opens the new one.
        // flock() blocks until the other holder has closed its descriptor. O_CLOEXEC keeps a
        // started program from inheriting the descriptor and with it the lock.
        fd = ::open(QFile::encodeName(path + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::flock(fd, LOCK_EX);
    }
    // A copy would close the same descriptor a second time and give up the lock early.
    ManualBeside(const ManualBeside &) = delete;
    ManualBeside &operator=(const ManualBeside &) = delete;
    ~ManualBeside()
    {
        // Closing the descriptor releases the lock. The lock file stays, so that later processes
        // lock the same file.
        if (fd >= 0)
            ::close(fd);
    }
    const QString path;

private:
    int fd = -1;
};

TEST_F(HelpWindow, ManualOpensAsALocalFileWhenPresent)
{
    const ManualBeside manual;
    const QString &beside = manual.path;
    // A run that was broken off can have left a copy, and the first half of the test needs the
    // manual to be absent.
    QFile::remove(beside);
    ModalAnswer<QMessageBox> told([](QMessageBox *box) { box->accept(); });
    window->showHelp();
    EXPECT_TRUE(told.answered());
    EXPECT_TRUE(urls.opened.isEmpty());

    // The built manual is checked first, so that a missing or empty build product is not taken for
    // a fault of the menu entry.
    QFile built(OMBRELIX_MANUAL_PDF);
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    EXPECT_TRUE(built.read(5) == "%PDF-");
    ASSERT_TRUE(QFile::copy(OMBRELIX_MANUAL_PDF, beside));
    // No event loop runs between this and the check of urls.opened, so the address has to be
    // recorded before trigger() returns.
    window->actions.value("Manual")->trigger();
    QFile::remove(beside);
    EXPECT_EQ(urls.opened, QList<QUrl>{QUrl::fromLocalFile(beside)});
}

// A manual the system cannot show is not passed over in silence: a warning says so and where
// the file lies. A missing manual is told the same way, with where it should lie.
TEST_F(HelpWindow, ManualTheSystemCannotOpenIsToldWithWhereItLies)
{
    const ManualBeside manual;
    const QString &beside = manual.path;
    // A null "says" means that no box may appear. In the "missing" row the desktop would succeed
    // in opening, so the warning there can come only from the absent file.
    struct Case
    {
        const char *name;
        bool present;
        bool opens;
        const char *says;
    };
    const Case cases[] = {
        {"no program for it", true, false, "could not open"},
        {"missing", false, true, "is missing"},
        {"opened", true, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(beside);
        if (c.present) {
            ASSERT_TRUE(QFile::copy(OMBRELIX_MANUAL_PDF, beside));
        }
        QList<QUrl> asked;
        // Stands in for the desktop and notes what it was asked to open. It refers to this round's
        // variables, so each round sets a new one.
        window->openWithDesktop = [&](const QUrl &url) {
            asked << url;
            return c.opens;
        };
        // A warning box runs its own event loop, in which it is answered.
        QString shown;
        ModalAnswer<QMessageBox> answer([&](QMessageBox *box) {
            shown = box->text();
            box->accept();
        });
        window->actions.value("Manual")->trigger();
        QFile::remove(beside);
        // A missing manual must not even be handed to the desktop: the list of requests stays
        // empty.
        EXPECT_EQ(asked, c.present ? QList<QUrl>{QUrl::fromLocalFile(beside)} : QList<QUrl>{});
        EXPECT_EQ(answer.answered(), c.says != nullptr) << shown.toStdString();
        if (!c.says)
            continue;
        EXPECT_TRUE(shown.contains(QLatin1String(c.says))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QDir::toNativeSeparators(beside))) << shown.toStdString();
    }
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
    // The place is computed from the window's geometry without its frame, and from the size the
    // licence has once it is shown.
    EXPECT_EQ(licence->pos(), OMBR_MainWindow::centredTopLeft(window->geometry(), licence->size()));
    EXPECT_TRUE(licence->saveButton == nullptr || licence->saveButton->isHidden());

    QFile resource(":/EULA.txt");
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const QByteArray text = resource.readAll();
    // Makes sure that the resource does have CR LF line ends; the text view gives back plain "\n",
    // which is why they are replaced before the comparison.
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

    // The variable goes away before the second window is built. That window has its entries
    // disabled, while the fixture's window, built earlier, keeps them enabled.
    qunsetenv("OMBRELIX_WEBSITE");
    OMBR_MainWindow unconfigured;
    EXPECT_FALSE(unconfigured.actions.value("Website")->isEnabled());
    EXPECT_FALSE(unconfigured.actions.value("TechSupport")->isEnabled());
    EXPECT_TRUE(window->actions.value("Website")->isEnabled());
    urls.opened.clear();
    // Called past the disabled entries, the methods themselves must open nothing either.
    unconfigured.openWebsite();
    unconfigured.technicalSupportForm();
    EXPECT_TRUE(urls.opened.isEmpty());
}

TEST_F(HelpWindow, AboutIsTheSplashModalWithItsOkButtonCentredOverTheWindow)
{
    window->setGeometry(120, 80, 900, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QAction *about = helpEntry(*window, "About");
    ASSERT_NE(about, nullptr);
    OMBR_splash *box = window->splash;

    enum class Close { Ok, Return, Escape, KeypadEnter };
    for (Close how : {Close::Ok, Close::Return, Close::Escape, Close::KeypadEnter}) {
        SCOPED_TRACE(int(how));
        // The same splash object is shown in each round, so the result 1 of the round before would
        // otherwise satisfy the check below.
        box->setResult(0);
        about->trigger();
        ASSERT_TRUE(box->isVisible());
        EXPECT_TRUE(box->isModal());
        EXPECT_EQ(QApplication::activeModalWidget(), box);
        EXPECT_TRUE(box->okButton->isVisible());
        EXPECT_EQ(box->pos(), OMBR_MainWindow::centredTopLeft(window->geometry(), box->size()));
        EXPECT_EQ(box->size(), box->minimumSize());  // the splash's fixed size is kept
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));

        switch (how) {
        case Close::Ok: QTest::mouseClick(box->okButton, Qt::LeftButton); break;
        case Close::Return: QTest::keyClick(box, Qt::Key_Return); break;
        case Close::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
        case Close::KeypadEnter: QTest::keyClick(box, Qt::Key_Enter, Qt::KeypadModifier); break;
        }
        EXPECT_FALSE(box->isVisible());
        // Escape gives 1 as well, unlike QDialog's own handling, which rejects with 0.
        EXPECT_EQ(box->result(), 1);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->eulaDialog->isVisible());
    }

    EXPECT_EQ(box->titleLabel->text(),
              "<center><h3>Ombrelix<sup>&beta;</sup></h3>Split Dual Pixel RAWs into DNG files");
    EXPECT_TRUE(box->eulaLabel->text().contains(">Licensing information<"));
    EXPECT_TRUE(box->linkLabel->text().contains(">www.example.org/Ombrelix</a>")) << box->linkLabel->text().toStdString();
    EXPECT_TRUE(box->versionLabel->text().contains(versionText()));
    // The full version line names the architecture, so it is compared only in a build for x86_64.
    if (QSysInfo::buildCpuArchitecture() == QLatin1String("x86_64")) {
        EXPECT_TRUE(box->versionLabel->text().contains(">Version 0.17.0 Beta Build 33 (x64)<"));
    }
}

TEST_F(HelpWindow, LicenceLinkHidesTheSplashInEitherRole)
{
    // As the start-up splash of a window started without arguments, and as the About box.
    OMBR_MainWindow started(true);
    struct Case
    {
        const char *name;
        OMBR_MainWindow *window;
        bool about;
    };
    // The start-up splash is already up once its window is shown, is not modal and hides its OK
    // button. The About box is the other way round, so one flag serves both checks.
    for (const Case &c : {Case{"start-up splash", &started, false}, Case{"About box", window.get(), true}}) {
        SCOPED_TRACE(c.name);
        OMBR_MainWindow *w = c.window;
        w->setGeometry(200, 100, 800, 600);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        if (c.about)
            helpEntry(*w, "About")->trigger();
        ASSERT_TRUE(w->splash->isVisible());
        EXPECT_EQ(w->splash->isModal(), c.about);
        EXPECT_EQ(w->splash->okButton->isVisible(), c.about);

        // Only a press is sent, without a release: the label has to act on the press.
        QTest::mousePress(w->splash->eulaLabel, Qt::LeftButton);
        EXPECT_FALSE(w->splash->isVisible());
        OMBR_ScrollDialog *licence = w->eulaDialog;
        ASSERT_TRUE(licence->isVisible());
        EXPECT_TRUE(licence->isModal());
        EXPECT_EQ(QApplication::activeModalWidget(), licence);
        EXPECT_EQ(licence->pos(), OMBR_MainWindow::centredTopLeft(w->geometry(), licence->size()));

        // Closing the licence brings neither role back, nor does the start-up hide later.
        licence->close();
        w->programInit();
        // Leaves time for what programInit() may have put off, so that a late show or hide falls
        // before the last checks.
        QTest::qWait(450);
        EXPECT_FALSE(licence->isVisible());
        EXPECT_FALSE(w->splash->isVisible());
        w->hide();
    }
}
