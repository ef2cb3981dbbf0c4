#include "core/SecretBytes.h"

#include <QtTest>

#include <cstring>
#include <utility>

class TestSecretBytes : public QObject
{
    Q_OBJECT

private slots:
    void ownershipAndMoves();
    void adoptedBuffers();
    void takenOverArraysAndReleasedBuffers();
    void wipeEmptiesTheArray();
};

void TestSecretBytes::ownershipAndMoves()
{
    SecretBytes zeros(4);
    QCOMPARE(QByteArray(zeros.constData(), 4), QByteArray(4, '\0'));

    SecretBytes first("abc", 3);
    SecretBytes second = std::move(first);
    // The moved-from one holds nothing any more, not even a pointer to the bytes.
    QVERIFY(first.isNull());
    QCOMPARE(first.size(), size_t(0));
    QCOMPARE(QByteArray(second.constData(), int(second.size())), QByteArray("abc"));

    SecretBytes third("xy", 2);
    third = std::move(second);
    QVERIFY(second.isNull());
    QCOMPARE(QByteArray(third.constData(), int(third.size())), QByteArray("abc"));
    third.clear();
    QVERIFY(third.isNull());
    QCOMPARE(third.size(), size_t(0));
}

void TestSecretBytes::adoptedBuffers()
{
    char *buffer = new char[5];
    std::memcpy(buffer, "12345", 5);
    const SecretBytes pin = SecretBytes::adopt(buffer, 5);
    QVERIFY(pin.constData() == buffer); // taken over, not copied
    QCOMPARE(pin.size(), size_t(5));

    // An empty password is still a password; no buffer is none.
    QVERIFY(!SecretBytes::adopt(new char[1], 0).isNull());
    const SecretBytes none = SecretBytes::adopt(nullptr, 5);
    QVERIFY(none.isNull());
    QCOMPARE(none.size(), size_t(0));
}

void TestSecretBytes::takenOverArraysAndReleasedBuffers()
{
    QByteArray source("wrapped key");
    const SecretBytes key(std::move(source));
    QVERIFY(source.isEmpty()); // the array holds no copy any more
    QCOMPARE(QByteArray(key.constData(), int(key.size())), QByteArray("wrapped key"));
    // An empty array is still a value, as an empty password is.
    QVERIFY(!SecretBytes(QByteArray()).isNull());

    SecretBytes pin("1234", 4);
    const char *held = pin.constData();
    char *handed = pin.release();
    QVERIFY(handed == held); // the buffer itself, for a char* + length interface
    QVERIFY(pin.isNull());
    QCOMPARE(pin.size(), size_t(0));
    const SecretBytes back = SecretBytes::adopt(handed, 4);
    QCOMPARE(QByteArray(back.constData(), 4), QByteArray("1234"));
}

void TestSecretBytes::wipeEmptiesTheArray()
{
    QByteArray key("secret key");
    SecretBytes::wipe(key);
    QVERIFY(key.isEmpty());

    QString typed = QStringLiteral("password");
    SecretBytes::wipe(typed);
    QVERIFY(typed.isEmpty());

    char stack[4] = {'a', 'b', 'c', 'd'};
    SecretBytes::wipe(stack, sizeof stack);
    QCOMPARE(QByteArray(stack, 4), QByteArray(4, '\0'));
}

QTEST_APPLESS_MAIN(TestSecretBytes)
#include "tst_secretbytes.moc"
