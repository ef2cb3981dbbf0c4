#pragma once

#include "core/SecretBytes.h"

#include <QLineEdit>

#include <cstdint>

// A password field whose real text never becomes a QString: each character is kept
// as its UTF-8 bytes in a node of its own, wiped before it is freed, and the line
// edit shows one random placeholder per node (masked by the password echo mode).
// Key presses, paste and drop go through the node list; the base line edit's own
// editing, its context menu and input methods are shut off. GUI thread.
class SecureLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit SecureLineEdit(QWidget *parent = nullptr);
    ~SecureLineEdit() override;

public slots:
    // *out = a new[] copy of the stored bytes (no terminating zero), owned by the
    // caller; returns its length. An empty field gives null and 0.
    int getSecureText(char **out);
    // Wipes and frees every node and clears the field; an empty field is left as it is.
    void secureClear();
    // Largest length in characters; 4294967295 (the default) means no limit.
    void setMaxSize(uint32_t size);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // One character's UTF-8 bytes, wiped when the node is deleted.
    struct CharNode
    {
        SecretBytes data;
        CharNode *next;
        CharNode *prev;
    };

    // Inserts t at the cursor (replacing a selection), one node per code point.
    void insertText(const QString &t);
    void deleteSelected();
    // Inserts a node holding bytes before position index.
    void appendCharToList(SecretBytes &&bytes, int index);
    void removeNode(CharNode *node);
    void removeAll();
    CharNode *nodeAt(int index) const;
    // Replaces the visible text without QLineEdit::insert, which would run the
    // validator (the PIN field's rejects the placeholders' letters).
    void setPlaceholders(const QString &text, int cursor);
    bool fits(int added) const;

    CharNode *head = nullptr;
    uint32_t maxSize = 4294967295u;
};
