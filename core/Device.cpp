/*
 * Supplies the constructor and the destructor for a plain data holder.
 */
#include "core/Device.h"

Device::Device(QObject *parent)
    : QObject(parent)
{
}

Device::~Device() = default;
