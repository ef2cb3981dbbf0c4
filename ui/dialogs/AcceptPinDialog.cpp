/*
 * Hands PinSetupDialog the prompts and error messages for setting an ordinary PIN code.
 */
#include "ui/dialogs/AcceptPinDialog.h"

AcceptPinDialog::AcceptPinDialog(QWidget *parent)
    : PinSetupDialog({tr("Enter PIN-code (4 digits): "), tr("Confirm PIN-code (4 digits): "),
                      tr("PIN code must be 4 digits long"), tr("PIN codes do not match")},
                     parent)
{
}
