#pragma once

#include "ui/dialogs/PinSetupDialog.h"

// Asks for a new destructive PIN code twice and for the account password. GUI
// thread.
class AcceptDestructivePinDialog : public PinSetupDialog
{
    Q_OBJECT

public:
    explicit AcceptDestructivePinDialog(QWidget *parent = nullptr);
};
