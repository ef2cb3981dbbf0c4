#pragma once

#include "services/StickerManager.h"

#include <QSharedPointer>
#include <QWidget>

class QPushButton;

// One pack row of the sticker-pack settings: move handle, title icon, English title,
// sticker count and the install/remove toggle.
//
// GUI thread.
class StickerConfigItemWidget : public QWidget
{
    Q_OBJECT
public:
    StickerConfigItemWidget(const QSharedPointer<StickerManager::StickerPack> &pack, QWidget *parent = nullptr);

    bool getIsInstalled() const { return isInstalled; }
    int getOrder() const { return order; }
    void setOrder(int value) { order = value; }
    uint getId() const { return id; }

signals:
    void moveButtonPressed(uint id);
    void moveButtonReleased(uint id);

public slots:
    // Flips the installed mark and its icon; sends nothing.
    void changeInstalled();
    // Takes order and the installed state from the sticker manager's record of the pack.
    void updatePackData();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private slots:
    void onMoveButtonPressed();
    void onMoveButtonReleased();

private:
    void showInstalledIcon();

    QPushButton *installButton = nullptr;
    QPushButton *moveButton = nullptr;
    bool isInstalled = false;
    int order = 0;
    uint id = 0;
};
