/*
 * Changes an account's PINs and passkey at the request of a signed-in connection. The handlers
 * pass a change function to one shared routine, which finds the account, checks the passkey, runs
 * the change and spreads the resulting event. A change function validates its own input and
 * reports failure by returning an error event, which goes to the sender alone. Nothing is rolled
 * back after an error, so the checks must come before the account is touched.
 */
#include "tools/testserver/SecurityActions.h"

#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/TestServer.h"

#include <QJsonValue>

#include <functional>

namespace {

using Account = AccountRegistry::Account;

// Runs change on the connection's account once the passkey in member is right; the
// event it returns goes back as the reply and to the account's other connections.
QJsonObject confirmed(RequestContext &context, const QJsonObject &request, const char *member,
                      const std::function<QJsonObject(Account &)> &change)
{
    Account *account = context.state().part<AccountRegistry>().ofConnection(context.state(), context.connectionId());
    // The SignedIn access check has already turned away connections without a user; this covers a
    // lookup that finds no account and guards the dereferences below.
    if (!account)
        return TestServer::errorReply(QStringLiteral("invalid_request.irrelevant_request"));
    if (request.value(QLatin1String(member)).toString().toLower() != account->passkey)
        return TestServer::errorReply(QStringLiteral("invalid_request.passkey.invalid"));
    const QJsonObject event = change(*account);
    if (event.value(QStringLiteral("event")).toString() == QLatin1String("error"))
        return event;
    // The sender is left out because it gets the event as its reply, where its request_id is
    // added; the event pushed here has none.
    for (quint64 other : context.state().part<ConnectionRegistry>().connectionsOfUser(account->userId)) {
        if (other != context.connectionId())
            context.server().push(other, event);
    }
    return event;
}

QJsonObject eventNamed(const char *name)
{
    return QJsonObject{{QStringLiteral("event"), QLatin1String(name)}};
}

// A PIN is four digits.
bool isPin(const QJsonValue &value)
{
    // A JSON number reads as an empty string and fails the length test: the string "1234" passes,
    // the number 1234 does not.
    const QString text = value.toString();
    if (text.size() != 4)
        return false;
    for (const QChar c : text) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

QJsonObject setPin(RequestContext &context, const QJsonObject &request)
{
    // The lambda may hold request by reference because confirmed runs it before returning.
    return confirmed(context, request, "passkey", [&request](Account &account) {
        const QJsonValue pin = request.value(QStringLiteral("pin"));
        if (!isPin(pin))
            return TestServer::errorReply(QStringLiteral("malformed_request.pin.malformed"));
        // A cleared destruction PIN is an empty string, which four digits cannot equal, so
        // deleting it lifts this restriction.
        if (pin.toString() == account.destructionPin)
            return TestServer::errorReply(QStringLiteral("invalid_request.pin.invalid"));
        account.pin = pin.toString();
        // Setting a PIN restarts the attempt count, whatever was left under the old one.
        account.pinAttemptsLeft = 3;
        return eventNamed("pin_set");
    });
}

QJsonObject deletePin(RequestContext &context, const QJsonObject &request)
{
    return confirmed(context, request, "passkey", [](Account &account) {
        account.pin.clear();
        account.destructionPin.clear();
        // The text and its flag change together, here and in the two destruction PIN handlers;
        // keep them in step.
        account.destructionPinSet = false;
        return eventNamed("pin_deleted");
    });
}

QJsonObject setDestructionPin(RequestContext &context, const QJsonObject &request)
{
    return confirmed(context, request, "passkey", [&request](Account &account) {
        const QJsonValue pin = request.value(QStringLiteral("destruction_pin"));
        if (!isPin(pin))
            return TestServer::errorReply(QStringLiteral("malformed_request.destruction_pin.malformed"));
        // Mirrors the test in setPin, so the order of setting does not matter: with PIN 1234 in
        // place, a destruction PIN of 1234 is refused.
        if (pin.toString() == account.pin)
            return TestServer::errorReply(QStringLiteral("invalid_request.pin.invalid"));
        account.destructionPin = pin.toString();
        account.destructionPinSet = true;
        return eventNamed("destruction_pin_set");
    });
}

QJsonObject deleteDestructionPin(RequestContext &context, const QJsonObject &request)
{
    return confirmed(context, request, "passkey", [](Account &account) {
        account.destructionPin.clear();
        account.destructionPinSet = false;
        return eventNamed("destruction_pin_deleted");
    });
}

QJsonObject changePasskey(RequestContext &context, const QJsonObject &request)
{
    return confirmed(context, request, "old_passkey", [&request](Account &account) {
        const QJsonValue passkey = request.value(QStringLiteral("new_passkey"));
        if (!AccountRegistry::isKeyText(passkey))
            return TestServer::errorReply(QStringLiteral("malformed_request.new_passkey.malformed"));
        // Stored in lower case because confirmed lowers the key it is sent before comparing; a
        // capital kept here would make later confirmations fail.
        account.passkey = passkey.toString().toLower();
        return eventNamed("passkey_changed");
    });
}

} // namespace

void registerSecurityActions(TestServer &server)
{
    server.registerAction(QStringLiteral("set_pin"), TestServer::Access::SignedIn, setPin);
    server.registerAction(QStringLiteral("delete_pin"), TestServer::Access::SignedIn, deletePin);
    server.registerAction(QStringLiteral("set_destruction_pin"), TestServer::Access::SignedIn, setDestructionPin);
    server.registerAction(QStringLiteral("delete_destruction_pin"), TestServer::Access::SignedIn, deleteDestructionPin);
    server.registerAction(QStringLiteral("change_passkey"), TestServer::Access::SignedIn, changePasskey);
}
