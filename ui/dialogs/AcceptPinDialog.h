#pragma once

#include "ui/dialogs/PinSetupDialog.h"

// Asks for a new PIN code twice and for the account password. GUI thread.
class AcceptPinDialog : public PinSetupDialog
{
    Q_OBJECT

public:
    explicit AcceptPinDialog(QWidget *parent = nullptr);
};
