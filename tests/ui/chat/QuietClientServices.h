#pragma once

#include "FakeAudioPlayer.h"
#include "ui/chat/ClientChatWindowServices.h"

// The messaging client for real, with a voice player that opens no audio device; installed
// as the chat windows' services while it lives.
class QuietClientServices : public ClientChatWindowServices
{
public:
    QuietClientServices() { setInstanceForTesting(this); }
    ~QuietClientServices() override { setInstanceForTesting(nullptr); }
    AudioPlayer *createAudioPlayer(QObject *parent) override { return new FakeAudioPlayer(parent); }
};
