#include "MacApplication.h"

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
    const QString path = dark ? QStringLiteral(":/qss/mainstyle_dark.css") : QStringLiteral(":/qss/mainstyle.css");
    QFile file(path);
    QString text;
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());
    else
        qWarning() << "Style sheet missing:" << path;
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
            qDebug() << "UPDATE STYLEDHEETS";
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
