#pragma once

#include <QDialog>

// The proxy settings dialog.
//
// GUI thread.
class ProxySettingsWindow : public QDialog
{
    Q_OBJECT

public:
    explicit ProxySettingsWindow(QWidget *parent = nullptr);
};
