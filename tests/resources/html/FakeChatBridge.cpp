/*
 * Answers the page's calls from fields a test sets beforehand, and logs many of them as text in
 * call order, so a test can compare the whole list. The audio slots also move two flags, which
 * isPlaying() and isStopped() read back without logging.
 */
#include "FakeChatBridge.h"

#include "ui/chat/EmojiImage.h"

#include <time.h>

double FakeChatBridge::threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds both become milliseconds: 2 s and 500,000,000 ns give 2500.0.
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

void FakeChatBridge::onScrollPositionChanged(qlonglong newValue, qlonglong oldValue, qlonglong scrollMax)
{
    scrollReports.append({newValue, oldValue, scrollMax});
}

QString FakeChatBridge::getStickerPath(QString stickerPackID, QString stickerID)
{
    calls << QStringLiteral("getStickerPath(%1,%2)").arg(stickerPackID, stickerID);
    return stickerPath;
}

bool FakeChatBridge::displayLinkImage(uint user_id)
{
    calls << QStringLiteral("displayLinkImage(%1)").arg(user_id);
    return linkImagesAllowed;
}

QString FakeChatBridge::checkImage(QString link, qlonglong id, int number)
{
    calls << QStringLiteral("checkImage(%1,%2,%3)").arg(link).arg(id).arg(number);
    // A link with no entry yields a null string.
    return linkPreviews.value(link);
}

void FakeChatBridge::playAudio(QString path, qulonglong id, double pos)
{
    calls << QStringLiteral("playAudio(%1,%2,%3)").arg(path).arg(id).arg(pos);
    playing = true;
    stopped = false;
}

void FakeChatBridge::pauseAudio()
{
    calls << QStringLiteral("pauseAudio()");
    // Leaves stopped alone, so after playAudio() and a pause both flags are false: paused, not
    // stopped.
    playing = false;
}

bool FakeChatBridge::isPlaying()
{
    return playing;
}

bool FakeChatBridge::isStopped()
{
    return stopped;
}

void FakeChatBridge::stopAudio()
{
    calls << QStringLiteral("stopAudio()");
    playing = false;
    stopped = true;
}

void FakeChatBridge::seekAudio(double pos)
{
    // Only logged; neither flag changes.
    calls << QStringLiteral("seekAudio(%1)").arg(pos);
}

QVariantMap FakeChatBridge::emojiImage(QString emoji, int pixels)
{
    return drawEmojiImage(emoji, pixels);
}
