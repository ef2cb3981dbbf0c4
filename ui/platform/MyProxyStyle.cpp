/*
 * Answers 16 for the icon-size metrics listed and passes every other metric to the wrapped style,
 * whose value stands unchanged.
 */
#include "MyProxyStyle.h"

int MyProxyStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ToolBarIconSize:
    case PM_ListViewIconSize:
    case PM_IconViewIconSize:
    case PM_SmallIconSize:
    case PM_LargeIconSize:
    case PM_TabBarIconSize:
        return 16;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}
