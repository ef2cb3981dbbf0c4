#pragma once

#include <QObject>
#include <QString>

// Stands in for the dock's badge label: keeps the text and announces it, so the
// tray can show the unread count where there is no dock.
//
// GUI thread.
class DockBadge : public QObject
{
    Q_OBJECT

public:
    static DockBadge *instance();

    // The badge text; an empty text removes the badge.
    static void setBadgeLabelText(const QString &text);
    static QString badgeLabelText();

signals:
    void badgeLabelTextChanged(const QString &text);

private:
    DockBadge() = default;
    QString text;
};
