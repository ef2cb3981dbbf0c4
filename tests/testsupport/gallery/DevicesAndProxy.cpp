/*
 * Registers the devices window, with three devices in different states, and the proxy settings
 * dialog with its fields filled in. The devices window reads the device list that User keeps for
 * the whole process, so its entry fills that list, lets the window read it and empties it again.
 */
#include "tests/testsupport/gallery/Gallery.h"

#include "core/Device.h"
#include "core/User.h"
#include "ui/dialogs/DevicesWindow.h"
#include "ui/main/ProxySettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace {

// Derives the remaining values from the id, so each device differs without more arguments: the id
// ends the IP address and so has to stay below 256, and it moves the creation time on by a day
// each, which makes 1600950400 for id 11. A device counts as logged in exactly when it is online.
QSharedPointer<Device> galleryDevice(quint32 id, const QString &name, const QString &description, bool online,
                                     bool locked, quint32 lastLogin)
{
    QSharedPointer<Device> device(new Device);
    device->setId(id);
    device->setName(name);
    device->setDescription(description);
    device->setIp(QStringLiteral("192.168.1.%1").arg(id));
    device->setOnline(online);
    device->setLoggedIn(online);
    device->setLocked(locked);
    device->setLastAuthorizeTime(lastLogin);
    device->setCreationTime(1600000000 + id * 86400);
    return device;
}

} // namespace

void addDevicesAndProxy(Gallery &gallery)
{
    gallery.add(QStringLiteral("deviceswindow"), [] {
        User::clearMyDevices();
        // Matches the first device added below, which makes that one the user's own.
        User::setMyDeviceId(11);
        User::addMyDevice(galleryDevice(11, QStringLiteral("MacBook Pro"),
                                        QStringLiteral("User name: alice\nComputer name: alice-mbp\nOS: macOS 10.15"),
                                        true, false, 1700000000));
        User::addMyDevice(galleryDevice(12, QStringLiteral("Office iMac"), QStringLiteral("OS: macOS 10.14"), false,
                                        true, 1690000000));
        // As this client describes a Linux machine.
        User::addMyDevice(galleryDevice(13, QString(),
                                        QStringLiteral("User name: alice\nComputer name: alice-desktop\nOS: Linux #1 "
                                                       "SMP PREEMPT_DYNAMIC Debian 6.1.119-1 (2024-11-22)"),
                                        false, false, 0));
        auto *window = new DevicesWindow;
        // Has to run while the list is still filled, as it is emptied right after.
        window->onDevicesUpdated();
        User::clearMyDevices();
        // Puts the own device id back as well, so that entries rendered later do not find this
        // one.
        User::setMyDeviceId(0);
        return window;
    });
    gallery.add(QStringLiteral("proxysettings"), [] {
        auto *dialog = new ProxySettingsWindow;
        // A click sends the clicked signal as a user's press would, which setChecked() does not.
        // It comes before the fields are filled in.
        dialog->findChild<QCheckBox *>()->click();
        dialog->findChild<QLineEdit *>(QStringLiteral("hostEdit"))->setText(QStringLiteral("proxy.example.com"));
        dialog->findChild<QLineEdit *>(QStringLiteral("portEdit"))->setText(QStringLiteral("1080"));
        dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"))->setText(QStringLiteral("alice"));
        dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("secret"));
        // Picks the second item, so the picture does not show the default choice.
        dialog->findChild<QComboBox *>()->setCurrentIndex(1);
        return dialog;
    });
}
