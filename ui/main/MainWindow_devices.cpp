// The devices window's requests to the messaging client and its answers back.
#include "ui/main/MainWindow.h"

#include "client/NetworkManager.h"
#include "ui/dialogs/DevicesWindow.h"

// Wires the devices window to the NetworkManager singleton in both directions. Device commands
// leave the window as signals, the request for the list leaves the main window, and answers or
// errors return to the devices window. Each connection is queued, so a slot runs from the event
// loop of its receiver's thread. Call this once: a second call would double the connections and
// repeat each request.
void MainWindow::connectDevicesWindow()
{
    NetworkManager *network = NetworkManager::instance();
    // Queued delivery copies the arguments into an event, so their types must be known to Qt's
    // meta-type system.
    connect(devicesWindow, &DevicesWindow::deleteDevice, network, &NetworkManager::deleteDevice,
            Qt::QueuedConnection);
    connect(devicesWindow, &DevicesWindow::lockDevice, network, &NetworkManager::lockDevice, Qt::QueuedConnection);
    connect(devicesWindow, &DevicesWindow::lockAllDevices, network, &NetworkManager::lockNewDevices,
            Qt::QueuedConnection);
    connect(devicesWindow, &DevicesWindow::unlockDevice, network, &NetworkManager::unlockDevice,
            Qt::QueuedConnection);
    connect(devicesWindow, &DevicesWindow::closeSessionDevice, network, &NetworkManager::closeSessionDevice,
            Qt::QueuedConnection);
    connect(devicesWindow, &DevicesWindow::changeDeviceName, network, &NetworkManager::setDeviceName,
            Qt::QueuedConnection);
    connect(this, &MainWindow::getDeviceList, network, &NetworkManager::getDeviceList, Qt::QueuedConnection);
    connect(network, &NetworkManager::devicesUpdated, devicesWindow, &DevicesWindow::onDevicesUpdated,
            Qt::QueuedConnection);
    connect(network, &NetworkManager::errorDeviceUpdated, devicesWindow, &DevicesWindow::onErrorDeviceUpdated,
            Qt::QueuedConnection);
}
