#pragma once

#include <QApplication>

// The application object: notices a repeated activation of the already active
// application (the dock click of the original platform; here a second start
// or the tray leads to the same main-window activation through their own
// paths) and swaps the application style sheet when the appearance switches
// between light and dark.
//
// GUI thread.
class MacApplication : public QApplication
{
    Q_OBJECT

public:
    // Registers the compiled-in resources and records the current appearance.
    MacApplication(int &argc, char **argv);
    ~MacApplication() override;

    // Makes ":/qss/mainstyle.css" followed by ":/qss/mainstyle_dark.css" or
    // ":/qss/mainstyle_light.css" the application style sheet; a missing sheet leaves an
    // empty one (logged).
    static void applyStyleSheet(bool dark);

    // The appearance the current style sheet was chosen for.
    bool darkFlag() const { return dark; }

signals:
    // The application was activated while it was already active.
    void clickedOnDock();

protected:
    bool event(QEvent *event) override;

private:
    // Starts as not active, so the first activation is never taken for a click.
    Qt::ApplicationState lastState = Qt::ApplicationInactive;
    bool dark = false;
};
