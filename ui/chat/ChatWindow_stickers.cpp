// The sticker picker in the lower pane, sending stickers and the images of sticker codes.
#include "ui/chat/ChatWindow.h"

#include "services/StickerManager.h"
#include "ui/chat/ChatWindowServices.h"
#include "ui/chat/CustomTextEdit.h"
#include "ui/chat/StickerWidget.h"

#include <QSplitter>
#include <QStyle>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const int historyBottomMargin = 15;

void setHistoryBottomMargin(QSplitter *splitter, int margin)
{
    if (QLayout *layout = splitter->widget(0)->layout()) {
        QMargins margins = layout->contentsMargins();
        margins.setBottom(margin);
        layout->setContentsMargins(margins);
    }
}

void setSplitterColor(QSplitter *splitter, const QString &color)
{
    splitter->setProperty("color", color);
    splitter->style()->unpolish(splitter);
    splitter->style()->polish(splitter);
    splitter->update();
}

} // namespace

void ChatWindow::showStickerWidget()
{
    if (!stickerWidget) {
        stickerWidget = new StickerWidget(this);
        // Between the search bar and the input box.
        if (auto *lower = qobject_cast<QBoxLayout *>(inputPanel->layout()))
            lower->insertWidget(1, stickerWidget);
        connect(stickerWidget, &StickerWidget::smileClicked, this, &ChatWindow::hideStickerWidget);
        connect(stickerWidget, &StickerWidget::smileClicked, this, &ChatWindow::insertSmile);
        connect(stickerWidget, &StickerWidget::showSettings, this, &ChatWindow::showStickerSettings);
    }
    stickerWidget->loadCurrentPack();
    stickerWidget->show();
    stickerWidget->setFocus();
    inputBox->hide();

    savedSplitterState = historySplitter->saveState();
    setHistoryBottomMargin(historySplitter, 0);
    if (stickerSplitterState.isEmpty() || !historySplitter->restoreState(stickerSplitterState))
        historySplitter->setSizes({int(height() * 0.45), int(height() * 0.55)});
    setSplitterColor(historySplitter, QStringLiteral("white"));
}

void ChatWindow::hideStickerWidget()
{
    if (!stickerWidget)
        return;
    stickerWidget->hide();
    inputBox->setFocus();
    inputBox->show();

    stickerSplitterState = historySplitter->saveState();
    historySplitter->restoreState(savedSplitterState);
    savedSplitterState.clear();
    setHistoryBottomMargin(historySplitter, historyBottomMargin);
    setSplitterColor(historySplitter, QString());
}

bool ChatWindow::insertSmile(QString text)
{
    if (text.isEmpty() || inputBox->isLocked())
        return false;
    return services->sendText(chat, QTextDocumentFragment::fromHtml(text).toPlainText().toUtf8());
}

QString ChatWindow::getStickerPath(const QString &stickerPackID, const QString &stickerID)
{
    bool packOk = false;
    bool stickerOk = false;
    const uint packId = stickerPackID.toUInt(&packOk, 10);
    const uint stickerId = stickerID.toUInt(&stickerOk, 10);
    StickerManager *manager = StickerManager::instance();
    if (manager && packOk && stickerOk) {
        if (const QSharedPointer<StickerManager::StickerPack> pack = manager->getStickerPack(packId)) {
            if (const QSharedPointer<StickerManager::Sticker> sticker = pack->stickers.value(stickerId)) {
                if (sticker->path.isEmpty())
                    return sticker->url;
                QString code = sticker->text;
                code.remove(QStringLiteral("**"));
                // Dropping the image back into a window reads the code from "stickertext".
                return QUrl::fromLocalFile(sticker->path).toString(QUrl::FullyEncoded) + QStringLiteral("?stickertext=")
                       + QString::fromLatin1(QUrl::toPercentEncoding(code));
            }
        }
    }
    return StickerManager::baseUrl() + QLatin1Char('/') + stickerPackID + QLatin1Char('/') + stickerID;
}
