#pragma once

#include "core/Message.h"

// A message that has no store row yet (local id 0).
class FileMessage : public Message
{
    Q_OBJECT
public:
    explicit FileMessage(QObject *parent = nullptr);
};
