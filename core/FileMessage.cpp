/*
 * Passes local id 0 to the Message base class.
 */
#include "core/FileMessage.h"

FileMessage::FileMessage(QObject *parent)
    : Message(0, parent)
{
}
