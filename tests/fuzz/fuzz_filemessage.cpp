// The file-message text as a received message carries it: the marker, then any JSON.

#include "core/Message.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    Message message(1);
    // Both the text as it came and the text behind the marker, so the JSON reader is reached
    // without the fuzzer having to find the eight marker bytes first.
    for (const QByteArray &text : {bytes, Message::fileSignature + bytes}) {
        message.setText(text);
        (void)message.isFile();
        (void)message.getFilename();
        (void)message.getFileIcon();
        (void)message.isVoice();
        (void)message.getVoicePeaks();
        (void)message.getDuration();
        (void)message.getText();
    }
    return 0;
}
