#include "ui/main/TrayWidget.h"

#include "ui/platform/DockBadge.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>

TrayWidget::TrayWidget(QWidget *parent)
    : QWidget(parent)
{
    quitting = false;
    quitAction = new QAction(tr("Quit"), this);
    minimizeAction = new QAction(tr("Minimize"), this);
    restoreAction = new QAction(tr("Restore"), this);

    trayMenu = new QMenu;
    trayMenu->addAction(minimizeAction);
    trayMenu->addAction(restoreAction);
    trayMenu->addAction(quitAction);

    connect(minimizeAction, &QAction::triggered, this, &QWidget::hide);
    // Through the virtual call, so the main window's own activation runs.
    connect(restoreAction, &QAction::triggered, this, [this] { activate(); });
    connect(quitAction, &QAction::triggered, this, &TrayWidget::realClose);

    showTrayIcon();
}

TrayWidget::~TrayWidget()
{
    // The menu has no parent; the icon (a child) still points at it until here.
    if (trayIcon)
        trayIcon->setContextMenu(nullptr);
    delete trayMenu;
}

void TrayWidget::showTrayIcon()
{
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setToolTip(QStringLiteral("Zelvo"));
    trayIcon->setIcon(QIcon(QStringLiteral(":/icons/tray-offline.png")));
    trayIcon->setContextMenu(trayMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &TrayWidget::trayIconActivated);
    // No dock here: the unread count shows in the tool tip.
    connect(DockBadge::instance(), &DockBadge::badgeLabelTextChanged, trayIcon, [this](const QString &text) {
        trayIcon->setToolTip(text.isEmpty() ? QStringLiteral("Zelvo") : QStringLiteral("Zelvo (%0)").arg(text));
    });
    trayIcon->setVisible(true);
}

void TrayWidget::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::DoubleClick)
        return;
    if (isHidden())
        activate();
    else
        hide();
}

void TrayWidget::activate()
{
    if (quitting)
        return;
    if (isMinimized())
        showNormal();
    else
        show();
    activateWindow();
    raise();
}

void TrayWidget::realClose()
{
    quitting = true;
    close();
}

void TrayWidget::setIcon(const QIcon &icon)
{
    trayIcon->setIcon(icon);
}

void TrayWidget::closeEvent(QCloseEvent *event)
{
    if (quitting) {
        // A second Quit before the process ends must not start the shut-down twice.
        if (!closedEmitted) {
            closedEmitted = true;
            emit closed();
        }
        event->accept();
        return;
    }
    hide();
    event->ignore();
}
