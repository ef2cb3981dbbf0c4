#pragma once

#include <QDialog>
#include <QList>

// The sticker-pack configuration dialog.
//
// GUI thread.
class StickerConfigWidget : public QDialog
{
    Q_OBJECT

public:
    explicit StickerConfigWidget(QWidget *parent = nullptr);

signals:
    void changesAccepted(QList<quint32> ids);

public slots:
    void onStickersUpdated();
    void resort();
};
