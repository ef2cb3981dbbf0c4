#pragma once

#include "services/StickerManager.h"

#include <QHash>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <atomic>

class QButtonGroup;
class QGridLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// The sticker picker of a chat window: one page of stickers per installed pack, a row of
// pack buttons and a settings button below. The pack of the last sticker sent is kept in
// settings.ini (group "StickerWidget", key "CurrentPack"), shared by every window.
//
// GUI thread, except iconMapInit.
class StickerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit StickerWidget(QWidget *parent = nullptr);

signals:
    // A sticker was chosen, with its code; empty when the panel was closed without a choice.
    void smileClicked(QString text = QString());
    // The settings button, at a point in global coordinates.
    void showSettings(QPoint position);

public slots:
    // Builds the pages and pack buttons from the packs: enabled ones, by their order.
    void addStickerPacks(StickerManager::PackMap map);
    // The sticker manager has loaded its packs: pickers made from now on fill at once.
    // Any thread.
    static void iconMapInit();
    void saveCurrentPack(uint pack_id);
    // Selects the remembered pack when it has a button.
    void loadCurrentPack();

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void reshapeWidgets(QSize size);

private:
    // The width the columns are counted from: the parent's, or the panel's own without one.
    int hostWidth() const;
    void showHeader(int id);

    static std::atomic<bool> fInit;

    QScrollArea *scrollArea = nullptr;
    QLabel *headerLabel = nullptr;
    QButtonGroup *packButtons = nullptr;
    QGridLayout *packGrid = nullptr;
    QStackedWidget *pages = nullptr;
    int stickerCount = 0;
    QVBoxLayout *mainLayout = nullptr;
    QHash<int, QString> packTitles;
};
