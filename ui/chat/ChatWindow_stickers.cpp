// Sending stickers, and the images of sticker codes.
#include "ui/chat/ChatWindow.h"

#include "services/StickerManager.h"
#include "ui/chat/ChatWindowServices.h"
#include "ui/chat/CustomTextEdit.h"
#include "ui/chat/StickerPane.h"

#include <QTextDocumentFragment>
#include <QUrl>

void ChatWindow::showStickerWidget()
{
    stickers->show();
}

void ChatWindow::hideStickerWidget()
{
    stickers->hide();
}

// The HTML is reduced to its plain text before sending. False means that the text was empty, the
// box was locked, or the service did not take the message.
bool ChatWindow::insertSmile(QString text)
{
    if (text.isEmpty() || inputBox->isLocked())
        return false;
    return services->sendText(chat, QTextDocumentFragment::fromHtml(text).toPlainText().toUtf8());
}

// Gives the address of a sticker's image. A known sticker with a local file yields a file URL
// carrying its code, and one without yields its own url. If an id is no number or the sticker is
// unknown, the address is built from the ids: pack "12" and sticker "7" give the base address plus
// "/12/7".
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
                // The code travels without its markers: "**abc**" becomes "abc". Percent-encoding
                // then keeps characters such as & from splitting the query.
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
