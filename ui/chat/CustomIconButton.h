#pragma once

#include <QByteArray>
#include <QPushButton>
#include <QSize>

// A push button that draws a PNG picture at its top-left corner, scaled once, at the first
// paint, to customIconSize at the screen's pixel ratio.
//
// GUI thread.
class CustomIconButton : public QPushButton
{
public:
    CustomIconButton(const QByteArray &image, const QSize &iconSize, QWidget *parent = nullptr);

    // The picture as PNG; after the first paint, the scaled one.
    QByteArray picture() const { return imageData; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool scaled = false;
    QSize customIconSize;
    // The picture as PNG; after the first paint, the scaled one.
    QByteArray imageData;
};
