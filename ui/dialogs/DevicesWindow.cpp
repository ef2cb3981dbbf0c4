#include "ui/dialogs/DevicesWindow.h"

// The device table comes with the devices issue; the frame needs the window and its signals.
DevicesWindow::DevicesWindow(QWidget *parent)
    : QWidget(parent)
{
}

void DevicesWindow::onDevicesUpdated()
{
}

void DevicesWindow::onErrorDeviceUpdated()
{
}

void DevicesWindow::clear()
{
}

void DevicesWindow::setDeviceActivity(qlonglong, bool)
{
}

void DevicesWindow::setDeviceSess(qlonglong, bool)
{
}
