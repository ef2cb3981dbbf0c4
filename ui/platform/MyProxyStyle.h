#pragma once

#include <QProxyStyle>

// Wraps the application's default style and makes every icon-size metric 16
// pixels; the main window sets it on its profile menu.
//
// GUI thread.
class MyProxyStyle : public QProxyStyle
{
    Q_OBJECT

public:
    MyProxyStyle() = default;

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
};
