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
        // Joined emoji show as one, on the text's baseline, as in the chat's history.
        column->addPopup(QStringLiteral("Carol"),
                         QString::fromUtf8("Flags \U0001F3F3\uFE0F\u200D\U0001F308 \U0001F1E9\U0001F1EA, keycap "
                                           "1\uFE0F\u20E3, family \U0001F468\u200D\U0001F469\u200D\U0001F467 "
                                           "and \U0001F44D\U0001F3FD done"),
                         QString(), 104, QVariant(uint(10)));
        return column;
    });
}
