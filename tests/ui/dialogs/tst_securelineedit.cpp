/*
 * Checks that a line edit which shows random-looking placeholders keeps the real text apart from
 * them and in step with them. Its core is a long run of random edits applied both to the field and
 * to a simple list model, compared after each step. Smaller tests cover a digit validator with a
 * size limit, the empty field, and input that arrives by input method or as a bare key event.
 * Secrets are compared as UTF-8 bytes, placeholders by their number and alphabet.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "ui/dialogs/SecureLineEdit.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QRandomGenerator>
#include <QRegExpValidator>

#include <memory>

namespace {

// The field's secret as a byte array; the buffer is freed here.
QByteArray secretOf(SecureLineEdit &edit)
{
    // Starts as a non-null value so that an empty field has to set the pointer to null itself to
    // pass.
    char *data = reinterpret_cast<char *>(0x1);
    const int length = edit.getSecureText(&data);
    std::unique_ptr<char[]> owned(data);
    // The marker text makes the caller's comparison fail and names the cause in the output.
    if (length == 0)
        return data == nullptr ? QByteArray() : QByteArray("<non-null buffer for an empty field>");
    return QByteArray(data, length);
}

// Lowercase ASCII letters and digits pass, and so does an empty string. A typed Z, space or é
// showing through would fail; a typed a or 7 would not, so this complements the comparison of
// secrets and doesn't replace it.
bool onlyPlaceholders(const QString &text)
{
    for (QChar c : text) {
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            return false;
    }
    return true;
}

// Plays a drag as an enter followed by a drop. Both events point to the same mime data on the
// stack, which works because sendEvent returns after the event is handled.
void drop(SecureLineEdit &edit, const QString &text)
{
    QMimeData mime;
    mime.setText(text);
    // A drop reaches the widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &enter);
    QDropEvent event(QPointF(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &event);
}

// What a user expects the field to hold: one entry per character (code point).
struct Model
{
    // Strings rather than QChar, because a character outside the BMP takes two UTF-16 units. A
    // list index is thus a character position, the same unit as the field's cursor over its
    // placeholders.
    QStringList chars;
    int cursor = 0;
    // -1 means no selection; otherwise selLength is above zero. Both are changed together.
    int selStart = -1;
    int selLength = 0;

    // Needs a selection: without one the cursor would become -1.
    void removeSelection()
    {
        // The index stays put because later entries move down: with start 1 and length 2, a b c d
        // loses b, then c, and becomes a d.
        for (int i = 0; i < selLength; ++i)
            chars.removeAt(selStart);
        cursor = selStart;
        selStart = -1;
        selLength = 0;
    }
    void insert(const QStringList &added)
    {
        // Inserting nothing returns before the selection is touched, so an empty paste keeps the
        // selected text.
        if (added.isEmpty())
            return;
        if (selStart >= 0)
            removeSelection();
        // The cursor ends behind the last new character. Putting x y over the selected b c in a b
        // c d gives a x y d with the cursor at 3.
        for (const QString &c : added)
            chars.insert(cursor++, c);
    }
    void deselect()
    {
        selStart = -1;
        selLength = 0;
    }
    QByteArray secret() const { return chars.join(QString()).toUtf8(); }
};

} // namespace

class TestSecureLineEdit : public QObject
{
    Q_OBJECT

private slots:
    void differential_data();
    void differential();
    void pinField_data();
    void pinField();
    void emptyField();
    void otherInputRoutes();
};

void TestSecureLineEdit::differential_data()
{
    QTest::addColumn<quint32>("seed");
    // Fixed seeds repeat the same edits on each run, so a failing step can be reached again. The
    // suffix u keeps the value unsigned, as the quint32 column requires.
    QTest::newRow("seed 1") << 1u;
    QTest::newRow("seed 2") << 2u;
    QTest::newRow("seed 20261214") << 20261214u;
}

// Random edits against a model string: after every step the secret equals the model,
// there is one placeholder per stored character, and cursor and selection agree.
void TestSecureLineEdit::differential()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    // The characters take one, two or four bytes in UTF-8, and the last two are surrogate pairs in
    // UTF-16, so mixing up bytes, units and characters shows up as a wrong secret or length.
    const QStringList pool = {QStringLiteral("a"), QStringLiteral("Z"), QStringLiteral("7"),
                              QStringLiteral(" "), QStringLiteral("%"), QStringLiteral("é"),
                              QStringLiteral("ж"), QString::fromUtf8("\xF0\x9F\x98\x80"),
                              QString::fromUtf8("\xF0\x9D\x84\x9E")};
    auto randomChars = [&](int max) {
        QStringList chars;
        // The upper bound is exclusive, hence max + 1: the result has between 0 and max
        // characters.
        const int n = int(random.bounded(max + 1));
        for (int i = 0; i < n; ++i)
            chars << pool.at(int(random.bounded(pool.size())));
        return chars;
    };

    SecureLineEdit edit;
    edit.show();
    Model model;
    QString log;

    for (int step = 0; step < 1500; ++step) {
        // The length before this step's edit, which bounds the cursor and the selection below.
        const int n = model.chars.size();
        switch (random.bounded(12)) {
        case 0:
        case 1:
        case 2: {
            const QStringList c = randomChars(1);
            // Half of these draws give no character; first() needs one, so the step ends and the
            // comparison runs on unchanged text.
            if (c.isEmpty())
                break;
            log += QStringLiteral(" type");
            ModalDriver::type(&edit, c.first());
            model.insert(c);
            break;
        }
        case 3:
            log += QStringLiteral(" backspace");
            QTest::keyClick(&edit, Qt::Key_Backspace);
            // A selection is removed as a whole. Otherwise the cursor steps back first: from 2 it
            // becomes 1 and the character at 1 goes.
            if (model.selStart >= 0)
                model.removeSelection();
            else if (model.cursor > 0)
                model.chars.removeAt(--model.cursor);
            break;
        case 4:
            log += QStringLiteral(" delete");
            QTest::keyClick(&edit, Qt::Key_Delete);
            // Unlike Backspace, Delete leaves the cursor where it is, and does nothing at the end
            // of the text.
            if (model.selStart >= 0)
                model.removeSelection();
            else if (model.cursor < n)
                model.chars.removeAt(model.cursor);
            break;
        case 5: {
            const Qt::Key keys[] = {Qt::Key_Home, Qt::Key_End, Qt::Key_Left, Qt::Key_Right};
            const Qt::Key key = keys[random.bounded(4)];
            log += QStringLiteral(" move%1").arg(int(key));
            QTest::keyClick(&edit, key);
            // Left and Right count from the cursor even when text is selected: after select(1,2)
            // the cursor is at 3, and Left gives 2 with no selection. qBound holds it at either
            // end.
            if (key == Qt::Key_Home)
                model.cursor = 0;
            else if (key == Qt::Key_End)
                model.cursor = n;
            else
                model.cursor = qBound(0, model.cursor + (key == Qt::Key_Left ? -1 : 1), n);
            model.deselect();
            break;
        }
        case 6: {
            // A selection as the mouse makes it.
            const int start = int(random.bounded(n + 1));
            // The length is drawn from what remains after start, so the selection can't pass the
            // end; start equal to n leaves 0.
            const int length = int(random.bounded(n - start + 1));
            log += QStringLiteral(" select(%1,%2)").arg(start).arg(length);
            edit.setSelection(start, length);
            model.cursor = start + length;
            if (length > 0) {
                model.selStart = start;
                model.selLength = length;
            } else {
                model.deselect();
            }
            break;
        }
        case 7:
            log += QStringLiteral(" ctrl+a");
            QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
            model.cursor = n;
            // Ctrl+A in an empty field selects nothing, so the model must not record a selection
            // of length zero.
            if (n > 0) {
                model.selStart = 0;
                model.selLength = n;
            }
            break;
        case 8:
        case 9: {
            const QStringList c = randomChars(4);
            log += QStringLiteral(" paste%1").arg(c.size());
            // The characters are joined into one string, which the field has to split into
            // characters again.
            QGuiApplication::clipboard()->setText(c.join(QString()));
            QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
            model.insert(c);
            break;
        }
        case 10: {
            const QStringList c = randomChars(3);
            log += QStringLiteral(" drop%1").arg(c.size());
            drop(edit, c.join(QString()));
            // The drag moves the cursor to where it points (the start) and deselects.
            model.cursor = 0;
            // Must come before insert, which would otherwise remove the selected characters that
            // the drop leaves in place.
            model.deselect();
            model.insert(c);
            break;
        }
        case 11:
            // One in eight of these draws, about one step in 96, so the text has time to grow
            // between clears.
            if (random.bounded(8) == 0) {
                log += QStringLiteral(" clear");
                edit.secureClear();
                model = Model();
            }
            break;
        }

        // Put together before the checks so that each failure reports the recent steps. The
        // secrets are in hex because their bytes may not be printable.
        const QString where = QStringLiteral("step %1:%2 | want %3 cursor %4, have %5 cursor %6 text %7")
                                  .arg(step)
                                  .arg(log.right(200), QString::fromLatin1(model.secret().toHex()))
                                  .arg(model.cursor)
                                  .arg(QString::fromLatin1(secretOf(edit).toHex()))
                                  .arg(edit.cursorPosition())
                                  .arg(edit.text().size());
        QVERIFY2(secretOf(edit) == model.secret(), qPrintable(where));
        // Each placeholder is one UTF-16 unit, so size() counts characters even where the secret
        // has a surrogate pair.
        QVERIFY2(edit.text().size() == model.chars.size(), qPrintable(where));
        QVERIFY2(onlyPlaceholders(edit.text()), qPrintable(where));
        QVERIFY2(edit.cursorPosition() == model.cursor, qPrintable(where));
        QVERIFY2(edit.hasSelectedText() == (model.selStart >= 0), qPrintable(where));
    }
}

void TestSecureLineEdit::pinField_data()
{
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("secret");

    // The validator only ever sees the one typed character.
    QTest::newRow("letters refused") << -1 << "1a2b" << QByteArray("12");
    // Taken alone, each digit is a valid beginning of four digits, so the pattern never refuses
    // the fifth.
    QTest::newRow("fifth digit passes the validator") << -1 << "12345" << QByteArray("12345");
    QTest::newRow("max 4 stops the fifth") << 4 << "12345" << QByteArray("1234");
    // The refused x takes up no room: 1, 2, 3 and 4 are stored and the 5 is stopped.
    QTest::newRow("max 4 with a letter between") << 4 << "1x2345" << QByteArray("1234");
}

void TestSecureLineEdit::pinField()
{
    QFETCH(int, maxSize);
    QFETCH(QString, typed);
    QFETCH(QByteArray, secret);

    SecureLineEdit edit;
    // The edit is the validator's parent and deletes it.
    edit.setValidator(new QRegExpValidator(QRegExp(QStringLiteral("[0-9]{4,4}")), &edit));
    if (maxSize >= 0)
        edit.setMaxSize(uint32_t(maxSize));
    edit.show();
    ModalDriver::type(&edit, typed);

    QCOMPARE(secretOf(edit), secret);
    // The placeholders hold letters, which the validator would refuse: they must still be there.
    QCOMPARE(edit.text().size(), secret.size());

    // A selection makes room under the limit: the typed digit replaces it.
    if (maxSize == 4) {
        // Two characters from index 1 are the 2 and 3 of 1234; the 9 takes their place and leaves
        // 194.
        edit.setSelection(1, 2);
        ModalDriver::type(&edit, QStringLiteral("9"));
        QCOMPARE(secretOf(edit), QByteArray("194"));
    }
}

void TestSecureLineEdit::emptyField()
{
    SecureLineEdit edit;
    edit.show();
    QCOMPARE(secretOf(edit), QByteArray());

    // Clearing an empty list leaves text set by someone else; Backspace clears it.
    edit.setText(QStringLiteral("xyz"));
    edit.secureClear();
    QCOMPARE(edit.text(), QStringLiteral("xyz"));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QCOMPARE(edit.text(), QString());

    // Pasting and dropping nothing change nothing.
    QGuiApplication::clipboard()->setText(QString());
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    drop(edit, QString());
    QCOMPARE(edit.text(), QString());
    QCOMPARE(secretOf(edit), QByteArray());

    // One character, then cleared: the same as never typed.
    ModalDriver::type(&edit, QStringLiteral("é"));
    QCOMPARE(secretOf(edit), QByteArray("\xC3\xA9"));
    edit.secureClear();
    QCOMPARE(edit.text(), QString());
    QCOMPARE(secretOf(edit), QByteArray());
}

// Routes of the base line edit that would bypass the node list.
void TestSecureLineEdit::otherInputRoutes()
{
    SecureLineEdit edit;
    edit.show();
    // Input methods and the base class's context menu, with its own paste and undo entries, are
    // closed off as ways in.
    QVERIFY(!edit.testAttribute(Qt::WA_InputMethodEnabled));
    QVERIFY(edit.inputMethodHints() & Qt::ImhSensitiveData);
    QCOMPARE(edit.contextMenuPolicy(), Qt::NoContextMenu);

    ModalDriver::type(&edit, QStringLiteral("ab"));
    // Text still being composed is not part of the secret; the comparison below would show "pre"
    // if it were stored.
    QInputMethodEvent composed(QStringLiteral("pre"), {});
    QApplication::sendEvent(&edit, &composed);
    QInputMethodEvent committed;
    // Two characters in one commit, of two and four bytes, must become two entries: with a and b
    // that makes four placeholders.
    committed.setCommitString(QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80"));
    QApplication::sendEvent(&edit, &committed);
    QCOMPARE(secretOf(edit), QByteArray("ab\xC3\xA9\xF0\x9F\x98\x80"));
    QCOMPARE(edit.text().size(), 4);

    // Keys the field leaves to its surroundings travel on; a typed character does too.
    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    // Sent by hand because the accepted flag is read from this very event. Left unaccepted, Return
    // goes on to the parent, where a dialog's default button can act on it; its text "\r" must not
    // be stored.
    QApplication::sendEvent(&edit, &returnKey);
    QVERIFY(!returnKey.isAccepted());
    QCOMPARE(secretOf(edit), QByteArray("ab\xC3\xA9\xF0\x9F\x98\x80"));
}

ZELVO_WIDGET_TEST_MAIN(TestSecureLineEdit)
#include "tst_securelineedit.moc"
