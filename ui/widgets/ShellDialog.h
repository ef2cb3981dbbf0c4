#pragma once

class QBoxLayout;
class QDialog;
class QDialogButtonBox;

// What the shell's dialogs share. GUI thread.

// Adds MSWindowsFixedSizeDialogHint, then drops the context-help button.
void setShellDialogFlags(QDialog *dialog);

// Appends an Ok/Cancel box to layout, wired to the dialog's accept() and reject().
QDialogButtonBox *addOkCancelBox(QDialog *dialog, QBoxLayout *layout);
