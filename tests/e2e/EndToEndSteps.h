#pragma once

#include "tests/testsupport/DesktopDriver.h"

#include <QObject>
#include <QString>

class ClientProcess;

// The steps of an end-to-end test program: they build on each other and run in order, and
// after a failed one the rest is skipped. A failure names its step and the last screenshot
// taken; screenshots are named after the step's number.
//
// GUI thread of the test program.
class EndToEndSteps : public QObject
{
public:
    using QObject::QObject;

protected:
    // The desktop of a run: a tray, screenshots into the build folder's e2e-screens/screens (of
    // this run only), the twins styled like the clients; the development CA's certificate
    // (devCa) for the stand-in server. What is missing for that goes to missing.
    void prepareDesktop(const QString &screensFolder, const QString &devCa);
    // Why the step cannot run (missing, or an earlier step failed); empty when it can.
    QString beginStep(const QString &name);
    void failStep(const QString &what, const char *file, int line);
    // A screenshot of the window, "<number of the step>-<name>".
    QString shot(const QString &window, const QString &name);
    // A screenshot of the whole screen, window frames and tray included: where windows open.
    QString shotScreen(const QString &name);
    // Picks Quit in the client's tray menu; false with the reason when it did not end.
    bool quitFromTray(ClientProcess &client, QString *error);

    DesktopDriver driver;
    // Why no step can run here (no X server, no certificate); empty when they can.
    QString missing;
    QString step;
    bool failed = false;
};

// Opens a step of a test function: it is skipped while beginStep gives a reason.
#define BEGIN_STEP(name)                                                                           \
    do {                                                                                           \
        const QString skipped = beginStep(QStringLiteral(name));                                   \
        if (!skipped.isEmpty())                                                                    \
            QSKIP(qPrintable(skipped));                                                            \
    } while (false)

// Fails the step, and with it the rest, when the condition does not hold.
#define STEP_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            failStep(what, __FILE__, __LINE__);                                                    \
            return;                                                                                \
        }                                                                                          \
    } while (false)
