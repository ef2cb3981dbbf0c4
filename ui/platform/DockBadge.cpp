#include "ui/platform/DockBadge.h"

#include <QCoreApplication>

DockBadge *DockBadge::instance()
{
    // Made on the GUI thread by the main window before anyone sets a badge.
    static DockBadge *badge = [] {
        auto *made = new DockBadge;
        if (QCoreApplication::instance())
            made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return badge;
}

void DockBadge::setBadgeLabelText(const QString &text)
{
    DockBadge *badge = instance();
    if (badge->text == text)
        return;
    badge->text = text;
    emit badge->badgeLabelTextChanged(text);
}

QString DockBadge::badgeLabelText()
{
    return instance()->text;
}
