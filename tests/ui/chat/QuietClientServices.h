#pragma once

#include "FakeAudioPlayer.h"
#include "ui/chat/ClientChatWindowServices.h"

#include <QList>
#include <QUrl>

// The messaging client for real, with a voice player that opens no audio device and a
// desktop that records what it is asked to open; installed as the chat windows' services
// while it lives.
class QuietClientServices : public ClientChatWindowServices
{
public:
    QuietClientServices() { setInstanceForTesting(this); }
    ~QuietClientServices() override { setInstanceForTesting(nullptr); }
    AudioPlayer *createAudioPlayer(QObject *parent) override { return new FakeAudioPlayer(parent); }
    void openUrl(const QUrl &url) override { opened << url; }

    QList<QUrl> opened;
};
