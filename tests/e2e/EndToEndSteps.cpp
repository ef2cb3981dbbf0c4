/*
 * Gates and names the steps of an end-to-end run through three shared members: missing, step and
 * failed. prepareDesktop fills missing, and beginStep turns it or an earlier failure into a skip
 * reason. Nothing here resets failed, so one failure skips the steps begun after it.
 */
#include "tests/e2e/EndToEndSteps.h"

#include "tests/testsupport/ClientProcess.h"

#include "ui/platform/MacApplication.h"
#include "ui/platform/NativeProxyObject.h"
#include "ui/main/Sound.h"

#include <QDir>
#include <QFile>
#include <QTest>

void EndToEndSteps::prepareDesktop(const QString &screensFolder, const QString &devCa)
{
    missing = DesktopDriver::missing();
    if (missing.isEmpty() && !QFile::exists(devCa + QStringLiteral("/server.pem")))
        missing = QStringLiteral("built with an outside CA: the stand-in server has no certificate the program trusts");
    if (!missing.isEmpty())
        return;
    QString error;
    if (!driver.startTray(&error)) {
        missing = error;
        return;
    }
    // Reached only when the run can go ahead: a skipped run leaves the previous screenshots in
    // place.
    QDir(screensFolder).removeRecursively();
    driver.setScreenshotFolder(screensFolder);
    // Twins of the clients' windows: styled alike, with nothing behind them.
    Sound::setPlayerForTests([](const QString &) {});
    MacApplication::applyStyleSheet(NativeProxyObject::isDarkMode());
}

QString EndToEndSteps::beginStep(const QString &name)
{
    // Stored before the checks, since shot and failStep build their texts from it.
    step = name;
    if (!missing.isEmpty())
        return missing;
    if (failed)
        return QStringLiteral("an earlier step failed");
    return {};
}

void EndToEndSteps::failStep(const QString &what, const char *file, int line)
{
    failed = true;
    driver.screenshotScreen(QStringLiteral("failed"));
    const QString text =
        QStringLiteral("step \"%1\": %2 (last screenshot: %3)").arg(step, what, driver.lastScreenshot());
    // qFail records the failure and returns; leaving the test function is up to the caller, as
    // STEP_CHECK does.
    QTest::qFail(qPrintable(text), file, line);
}

QString EndToEndSteps::shot(const QString &window, const QString &name)
{
    // The prefix is the step's name up to its first space: "3 sign in" with "login" gives
    // "3-login".
    return driver.screenshot(window, step.section(QLatin1Char(' '), 0, 0) + QLatin1Char('-') + name);
}

QString EndToEndSteps::shotScreen(const QString &name)
{
    return shot(QStringLiteral("0"), QStringLiteral("screen-") + name);
}

bool EndToEndSteps::quitFromTray(ClientProcess &client, QString *error)
{
    return driver.quitFromTray(client.pid(), [&client] { return !client.isRunning(); }, 20000, error);
}
