#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

class ChatWindow;

// The object the chat page sees as "ChatWindow": exactly the calls the page makes, each
// forwarded to the window but the emoji images, which need none of it. The window itself is
// never published, so page script reaches none of its other slots. A deleteLater from the
// page is ignored; the window deletes the bridge with itself.
//
// GUI thread (the page calls in while a script runs).
class ChatWindowBridge : public QObject
{
    Q_OBJECT
public:
    explicit ChatWindowBridge(ChatWindow *window);

public slots:
    void onScrollPositionChanged(qlonglong newValue, qlonglong oldValue, qlonglong scrollMax);
    QString getStickerPath(QString stickerPackID, QString stickerID);
    bool displayLinkImage(qulonglong id);
    QString checkImage(QString link, qlonglong id, int number);
    // The path is the page's idea of the file; the window plays the file of its own message.
    void playAudio(QString path, qulonglong id, double pos);
    void pauseAudio();
    bool isPlaying();
    bool isStopped();
    void stopAudio();
    void seekAudio(double pos);
    // An emoji drawn joined for the page (drawEmojiImage).
    QVariantMap emojiImage(QString emoji, int pixels);

protected:
    bool event(QEvent *event) override;

private:
    ChatWindow *window;
};
