#include "platform/desktop/process_setup.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Qt's offscreen platform plugin never frees its screen: the plugin's own code allocates it, so
// the suppression names the plugin and leaks of our own code are still reported. The allocation
// stacks stay the sanitizer's fast ones: unwinding Qt's frames at every allocation made a window
// test many times slower, past its timeout beside a loaded machine.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}

namespace {

// On a real X server the tests run with no GL integration (QT_XCB_GL_INTEGRATION=none under
// CTest): a GL driver's allocations that it leaves at exit would fail a sanitizer run on one
// machine and pass on another. Checked once every test has run, when every window was made.
class NoGlDriverLoaded : public ::testing::Environment
{
public:
    void TearDown() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        QFile maps(QStringLiteral("/proc/self/maps"));
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        QByteArrayList loaded;
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const QByteArray path = line.mid(line.indexOf('/'));
            const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
            // Qt links GLVND's dispatchers (libGL, libGLX) always; a driver comes with a vendor
            // library, a DRI module and Qt's integration plugin, loaded for the first native window.
            const bool gl = name.startsWith("libGLX_") || name.startsWith("libEGL_") || name.endsWith("_dri.so")
                            || path.contains("/xcbglintegrations/");
            if (line.contains('/') && gl && !loaded.contains(name))
                loaded << name;
        }
        EXPECT_TRUE(loaded.isEmpty()) << "GL libraries loaded under xcb (QT_XCB_GL_INTEGRATION="
                                      << qgetenv("QT_XCB_GL_INTEGRATION").constData()
                                      << "): " << loaded.join(' ').constData();
    }
};

} // namespace

// GoogleTest main for widget tests: a QApplication (offscreen under CTest) owns the event loop.
// Each test process gets a settings store of its own, so tests running side by side never share one.
// The process is set up as the program sets up its own.
int main(int argc, char **argv)
{
    setUpProcess();
    QTemporaryDir config;
    if (config.isValid())
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel LLC"));
    QCoreApplication::setApplicationName(QStringLiteral("Ombrelix-tests"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new NoGlDriverLoaded);
    return RUN_ALL_TESTS();
}
