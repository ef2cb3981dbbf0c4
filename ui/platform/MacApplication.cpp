#include "MacApplication.h"

#include "core/Logging.h"
#include "ui/platform/NativeProxyObject.h"
#include "resources/AppResources.h"

#include <QDebug>
#include <QFile>
#include <QApplicationStateChangeEvent>

MacApplication::MacApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    AppResources::init();
    dark = NativeProxyObject::isDarkMode();
}

MacApplication::~MacApplication() = default;

void MacApplication::applyStyleSheet(bool dark)
{
    // The appearance's own sheet holds only what it changes, so it goes after the shared one.
    const QString paths[] = {QStringLiteral(":/qss/mainstyle.css"),
                             dark ? QStringLiteral(":/qss/mainstyle_dark.css") : QStringLiteral(":/qss/mainstyle_light.css")};
    QString text;
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcApp) << "Style sheet missing:" << path;
            // Half a sheet would style some windows and not others: none at all.
            text.clear();
            break;
        }
        text += QString::fromUtf8(file.readAll());
    }
    qApp->setStyleSheet(text);
}

bool MacApplication::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange: {
        // Palette changes also come without an appearance switch; only a real
        // switch replaces the sheet, which restyles every widget.
        const bool nowDark = NativeProxyObject::isDarkMode();
        if (nowDark != dark) {
            dark = nowDark;
            applyStyleSheet(dark);
            qCDebug(lcApp) << "Appearance switched: style sheet replaced";
        }
        break;
    }
    case QEvent::ApplicationStateChange: {
        const Qt::ApplicationState state = static_cast<QApplicationStateChangeEvent *>(event)->applicationState();
        if (lastState == Qt::ApplicationActive && state == Qt::ApplicationActive)
            emit clickedOnDock();
        lastState = state;
        break;
    }
    default:
        break;
    }
    return QApplication::event(event);
}
