/*
 * Supplies the four texts, two prompts and two error messages, with which PinSetupDialog asks for
 * a destructive PIN code.
 */
#include "ui/dialogs/AcceptDestructivePinDialog.h"

AcceptDestructivePinDialog::AcceptDestructivePinDialog(QWidget *parent)
    : PinSetupDialog({tr("Enter destructive PIN code (4 digits): "), tr("Confirm destructive PIN code (4 digits): "),
                      tr("Destructive PIN code must be 4 digits long"), tr("Destructive PIN codes do not match")},
                     parent)
{
}
