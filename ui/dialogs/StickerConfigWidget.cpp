#include "ui/dialogs/StickerConfigWidget.h"

// The pack rows come with the sticker issue, together with onStickersInit, which
// takes the sticker manager's pack records.
StickerConfigWidget::StickerConfigWidget(QWidget *parent)
    : QDialog(parent)
{
}

void StickerConfigWidget::onStickersUpdated()
{
}

void StickerConfigWidget::resort()
{
}
