#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Stands in for the chat window on the page's side: the slots the page calls on "ChatWindow".
// Records every call and answers with scripted values; the voice slots keep a tiny player state.
// Emoji images are drawn as the window's bridge draws them.
class FakeChatBridge : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Every call but the scroll reports and the emoji images, as "name(arg,arg)".
    QStringList calls;
    // The scroll reports: newValue, oldValue, scrollMax.
    QList<QList<qlonglong>> scrollReports;

    QString stickerPath;                  // answer of getStickerPath
    bool linkImagesAllowed = false;       // answer of displayLinkImage
    QHash<QString, QString> linkPreviews; // link -> answer of checkImage
    bool playing = false;
    bool stopped = true;

public slots:
    void onScrollPositionChanged(qlonglong newValue, qlonglong oldValue, qlonglong scrollMax);
    QString getStickerPath(QString stickerPackID, QString stickerID);
    bool displayLinkImage(uint user_id);
    QString checkImage(QString link, qlonglong id, int number);
    void playAudio(QString path, qulonglong id, double pos);
    void pauseAudio();
    bool isPlaying();
    bool isStopped();
    void stopAudio();
    void seekAudio(double pos);
    QVariantMap emojiImage(QString emoji, int pixels);
    // Not the window's: the CPU time of the calling (the page's) thread in milliseconds, for
    // costs that a loaded machine's wall clock would blur. Not recorded.
    double threadCpuMs();
};
