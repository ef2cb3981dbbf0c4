/*
 * Overlays child widgets on a line edit without a layout: textChanged decides which of them show,
 * and resizeEvent computes where they stand. The clear button only empties the text; the
 * textChanged that follows hides the button and brings the labels back.
 */
#include "ui/main/ClearLineEdit.h"

#include <QLabel>
#include <QPixmap>
#include <QStyle>
#include <QToolButton>

ClearLineEdit::ClearLineEdit(QIcon clearIcon, QWidget *parent)
    : QLineEdit(parent)
{
    searchIconLabel = new QLabel(this);
    QPixmap magnifier(QStringLiteral(":/icons/search.png"));
    const qreal ratio = devicePixelRatioF();
    magnifier.setDevicePixelRatio(ratio);
    // In device pixels: at a ratio of 1.5 side is 24, which the pixmap's own ratio brings back to
    // 16 logical pixels.
    const int side = qRound(ratio * 16);
    if (!magnifier.isNull())
        magnifier = magnifier.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    searchIconLabel->setPixmap(magnifier);
    searchIconLabel->show();

    setStyleSheet(QStringLiteral("padding: 0px;"));

    placeHolderLabel = new QLabel(this);
    placeHolderLabel->setObjectName(QStringLiteral("placeHolderLabel"));
    QFont placeHolderFont = font();
    placeHolderFont.setPixelSize(14);
    placeHolderLabel->setFont(placeHolderFont);

    clearButton = new QToolButton(this);
    clearButton->setIcon(clearIcon);
    clearButton->setIconSize(QSize(16, 16));
    clearButton->setCursor(Qt::PointingHandCursor);
    clearButton->setObjectName(QStringLiteral("clearButton"));
    // No textChanged arrives for the initial empty text, so the starting state is set here.
    clearButton->hide();
    connect(clearButton, &QToolButton::clicked, this, &QLineEdit::clear);
    connect(this, &QLineEdit::textChanged, this, &ClearLineEdit::updateCloseButton);
}

void ClearLineEdit::setCustomPlaceHolderText(const QString &text)
{
    placeHolderLabel->setText(text);
}

void ClearLineEdit::updateCloseButton(const QString &text)
{
    clearButton->setVisible(!text.isEmpty());
    searchIconLabel->setVisible(text.isEmpty());
    placeHolderLabel->setVisible(text.isEmpty());
}

void ClearLineEdit::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int fw = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, nullptr);
    const int right = width() - 1;
    const int bottom = height() - 1;

    const QSize button = clearButton->sizeHint();
    clearButton->move(right - button.width() - fw, (bottom - button.height()) / 2 - fw);

    const QSize icon = searchIconLabel->sizeHint();
    // One icon width stays free on the left. With a hint 16 wide and fw 1 the icon runs from 17 to
    // 33, and the placeholder starts at 2 * 16 + 1 + 4 = 37.
    searchIconLabel->move(icon.width() + fw, (bottom - icon.height()) / 2 - fw);

    const QSize placeHolder = placeHolderLabel->sizeHint();
    placeHolderLabel->move(2 * icon.width() + fw + 4, (bottom - placeHolder.height()) / 2 - fw);
}
