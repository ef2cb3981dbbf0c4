#pragma once

#include "services/StickerManager.h"

#include <QDialog>
#include <QList>
#include <QPoint>

class QBoxLayout;
class QScrollArea;
class StickerConfigItemWidget;

// The sticker-pack settings: a frameless dialog with one row per known pack, in which the
// user installs and removes packs and orders the installed ones by dragging their handle.
// "DONE" hands the installed pack ids in row order to changesAccepted. Built at the sticker
// manager's first announcement; each later one adds the rows of packs that arrived since.
//
// GUI thread.
class StickerConfigWidget : public QDialog
{
    Q_OBJECT

public:
    explicit StickerConfigWidget(QWidget *parent = nullptr);

    // True when the first belongs after the second: installed rows first, then by order.
    bool compareStickerPack(const StickerConfigItemWidget *first, const StickerConfigItemWidget *second) const;
    // The pack rows as shown, top to bottom.
    QList<StickerConfigItemWidget *> rows() const;

signals:
    void changesAccepted(QList<quint32> ids);

public slots:
    // The first call builds the rows; later calls add the rows of new packs and refresh all.
    void onStickersInit(StickerManager::PackMap map);
    // Puts every row back to the sticker manager's state and sorts; nothing before the first build.
    void onStickersUpdated();
    void resort();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private slots:
    void onMoveButtonPressed(uint id);
    void onMoveButtonReleased(uint id);

private:
    void build(const StickerManager::PackMap &map);
    void addRow(const QSharedPointer<StickerManager::StickerPack> &pack);
    void bubleSort(QBoxLayout *layout);
    // Moves the moving row to the hovered row's place and exchanges their orders.
    void swapStickerPacks(QBoxLayout *layout, uint hoveredId, uint movingId);
    void acceptChanges();

    QPoint dragOffset;
    bool windowDragging = false;
    bool rowMoving = false;
    uint movingPackId = 0;
    bool built = false;
    QBoxLayout *rowsLayout = nullptr;
    QScrollArea *rowsArea = nullptr;
};
