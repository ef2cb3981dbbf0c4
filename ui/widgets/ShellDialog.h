#pragma once

class QBoxLayout;
class QDialog;
class QDialogButtonBox;
class QLineEdit;

// What the shell's dialogs share. GUI thread.

// Adds MSWindowsFixedSizeDialogHint, then drops the context-help button.
void setShellDialogFlags(QDialog *dialog);

// Appends an Ok/Cancel box to layout, wired to the dialog's accept() and reject().
QDialogButtonBox *addOkCancelBox(QDialog *dialog, QBoxLayout *layout);

// Keeps field at least as wide as its placeholder needs in the font and style it is shown in
// (a larger minimum width stays): the placeholder says what the empty field is for.
void keepPlaceholderWhole(QLineEdit *field);
