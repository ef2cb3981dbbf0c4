#include "tests/testsupport/gallery/Gallery.h"

#include "ui/main/MainWindow.h"
#include "ui/main/Sound.h"
#include "ui/main/TrayPopupWidget.h"

#include <QVariant>

void addMainShell(Gallery &gallery)
{
    // Pictures only: no audio device (a sound torn down while PulseAudio is unreachable can hang).
    Sound::setPlayerForTests([](const QString &) {});
    // Before any log-in: the main page with an empty contact list.
    gallery.add(QStringLiteral("mainwindow"), [] { return new MainWindow; });

    gallery.add(QStringLiteral("popups"), [] {
        auto *column = new TrayPopupWidget;
        column->addPopup(QStringLiteral("Alice"), QStringLiteral("Are we still on for tomorrow?"), QString(), 101,
                         QVariant(uint(7)));
        column->addPopup(QStringLiteral("Weekend plans"), QStringLiteral("I booked the cabin, see the link"),
                         QStringLiteral("Bob Marley"), 102, QVariant(uint(8)));
        column->addPopup(QStringLiteral("Дмитрий"), QStringLiteral("Incoming file"), QString(), 103,
                         QVariant(uint(9)));
        return column;
    });
}
