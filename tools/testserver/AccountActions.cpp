/*
 * Answers the test server's requests about accounts: signing up and in, resuming a session,
 * uploading keys and logging out. A handler takes the request's JSON and returns the reply's,
 * while its lasting state lives in the registries reached through the context. Signing up, signing
 * in or authorizing binds the connection to a user and a device, and update_keys and log_out work
 * on that binding, not on ids in the request. A device new to an account is bound at sign_in but
 * gets its id and session key from the reply to update_keys. Key changes are also pushed to the
 * other connections that depend on them.
 */
#include "tools/testserver/AccountActions.h"

#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/DeviceRegistry.h"
#include "tools/testserver/MessageRegistry.h"
#include "tools/testserver/ServerClock.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/WireNumber.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonValue>

namespace {

// "sign_in" and "authorize" demand exactly this number, so a newer client is refused just as an
// older one is.
constexpr quint32 protocolVersion = 10;

using Account = AccountRegistry::Account;
using Device = AccountRegistry::Device;

// Takes the reply by value and names it, so that loginReply() can serve both "signed_in" and
// "authorized".
QJsonObject withType(QJsonObject reply, const QString &event)
{
    reply.insert(QStringLiteral("event"), event);
    return reply;
}

// The PIN rules shared by "sign_in" and "authorize"; an empty object when the PIN is fine.
QJsonObject checkPin(Account &account, Device *device, const QJsonObject &request)
{
    // An account without a PIN accepts the request even if it carries one, and the attempts stay
    // as they are.
    if (account.pin.isEmpty())
        return QJsonObject();
    // Leaving the PIN out is an error of form and costs no attempt.
    if (!request.contains(QStringLiteral("pin")))
        return TestServer::errorReply(QStringLiteral("malformed_request.pin.missing"));
    const QString pin = request.value(QStringLiteral("pin")).toString();
    // The destruction PIN counts only when one is set; otherwise an empty PIN in the request would
    // equal the empty field and open the account.
    if (pin == account.pin || (!account.destructionPin.isEmpty() && pin == account.destructionPin)) {
        // The destructive PIN opens the account like the PIN, but the key of the
        // account's stored history is gone: the client starts over with an empty one.
        if (pin != account.pin)
            account.homeKey.clear();
        // Either PIN restores the full number of attempts.
        account.pinAttemptsLeft = 3;
        return QJsonObject();
    }
    // The attempts count per account, the lock is per device. From 3, wrong PINs leave 2, 1 and 0,
    // and the one that brings 0 locks the device it came from. A device not yet known to the
    // account has nothing to lock, and the count stays at 0.
    account.pinAttemptsLeft = qMax(0, account.pinAttemptsLeft - 1);
    if (account.pinAttemptsLeft == 0 && device)
        device->locked = true;
    QJsonObject error = TestServer::errorReply(QStringLiteral("invalid_request.pin.invalid"));
    error.insert(QStringLiteral("attempts_left"), account.pinAttemptsLeft);
    return error;
}

// The members every successful log-in reply carries.
QJsonObject loginReply(RequestContext &context, const Account &account, const Device *device,
                       const QJsonObject &request)
{
    // The difference is client time minus server time in milliseconds, positive when the client's
    // clock is ahead: 5000 against 3000 gives 2000.
    const qint64 clientTime = qint64(WireNumber::orZero(request.value(QStringLiteral("client_time"))));
    QString locale;
    // The device is null when sign_in has just added it. The locale and key hash are then empty,
    // the message id is 0 and the key counts as unsigned.
    if (device) {
        if (const DeviceRegistry::Device *known = context.state().part<DeviceRegistry>().find(device->id))
            locale = known->locale;
    }
    // Built after checkPin(), so a sign-in with the destruction PIN already gets the emptied
    // home_key. The public key's hash is SHA-1 over the key's text as sent, not over the bytes it
    // may encode, written in hex.
    QJsonObject reply{
        {QStringLiteral("user_id"), qint64(account.userId)},
        {QStringLiteral("nickname"), account.nickname},
        {QStringLiteral("time_difference"), clientTime - context.state().part<ServerClock>().nowMs()},
        {QStringLiteral("new_devices_allowed"), account.newDevicesAllowed},
        {QStringLiteral("pin_set"), !account.pin.isEmpty()},
        {QStringLiteral("destruction_pin_set"), account.destructionPinSet},
        {QStringLiteral("device_locale"), locale},
        {QStringLiteral("signing_key"), account.signingKey},
        {QStringLiteral("home_key"), account.homeKey},
        {QStringLiteral("client_message_id"),
         device ? AccountRegistry::clientMessageId(
                      account, *device, context.state().part<MessageRegistry>().numberedPerAccount())
                : qint64(0)},
        {QStringLiteral("public_key_hash"),
         device && !device->publicKey.isEmpty()
             ? QString::fromLatin1(
                 QCryptographicHash::hash(device->publicKey.toUtf8(), QCryptographicHash::Sha1).toHex())
             : QString()},
        {QStringLiteral("public_key_signed"), device && !device->publicKeySignature.isEmpty()},
    };
    // Present only while the mark is set; updateKeys() clears it when a signing key is uploaded.
    if (account.signingKeyUpdated)
        reply.insert(QStringLiteral("signing_key_updated"), true);
    return reply;
}

// Enters the device under one id in two places: the account's own table, for keys and session, and
// the DeviceRegistry, for name and locale. The reference returned points into the account's table,
// so what the caller sets through it is kept. No session key is made here: signUp() adds one at
// once, signIn() leaves that to updateKeys().
Device &addDevice(RequestContext &context, Account &account, const QString &guid)
{
    const quint32 id = quint32(context.state().nextId(QStringLiteral("device")));
    Device &device = account.devices[id];
    device.id = id;
    device.guid = guid;
    device.timeCreated = QDateTime::currentSecsSinceEpoch();
    context.state().part<DeviceRegistry>().ensure(id, account.userId);
    return device;
}

QJsonObject signUp(RequestContext &context, const QJsonObject &request)
{
    // The checks all come before anything is created, so a refused sign-up leaves no account or
    // device behind.
    const QString login = request.value(QStringLiteral("login")).toString();
    if (login.isEmpty())
        return TestServer::errorReply(QStringLiteral("malformed_request.login.malformed"));
    if (!AccountRegistry::isKeyText(request.value(QStringLiteral("passkey"))))
        return TestServer::errorReply(QStringLiteral("malformed_request.passkey.malformed"));
    AccountRegistry &accounts = context.state().part<AccountRegistry>();
    if (accounts.findByLogin(login))
        return TestServer::errorReply(QStringLiteral("malformed_request.login.invalid"));

    // The passkey is stored in lower case and signIn() lowers the one it is sent, so the case of
    // its letters does not matter.
    Account &account = accounts.create(quint32(context.state().nextId(QStringLiteral("user"))), login,
                                       request.value(QStringLiteral("passkey")).toString().toLower());
    // The device starts without a guid. One can follow with update_keys; until then signIn()
    // cannot recognise the device, as it does not match empty guids.
    Device &device = addDevice(context, account, QString());
    device.sessionKey = AccountRegistry::newKey();
    // From here the connection acts as this user and device, so the client can upload its keys
    // without signing in first.
    context.state().part<ConnectionRegistry>().bind(context, account.userId, device.id);
    const qint64 clientTime = qint64(WireNumber::orZero(request.value(QStringLiteral("client_time"))));
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("signed_up")},
                       {QStringLiteral("user_id"), qint64(account.userId)},
                       {QStringLiteral("device_id"), qint64(device.id)},
                       {QStringLiteral("session_key"), device.sessionKey},
                       {QStringLiteral("time_difference"), clientTime - context.state().part<ServerClock>().nowMs()}};
}

// The order of the checks decides which error a client sees: protocol, login, block, passkey,
// device lock, PIN. The PIN is looked at only after the passkey has matched, so a wrong passkey
// costs no PIN attempt.
QJsonObject signIn(RequestContext &context, const QJsonObject &request)
{
    if (WireNumber::orZero32(request.value(QStringLiteral("protocol"))) != protocolVersion)
        return TestServer::errorReply(QStringLiteral("request_no_longer_supported.unsupported_protocol"));
    Account *account =
        context.state().part<AccountRegistry>().findByLogin(request.value(QStringLiteral("login")).toString());
    // A service account gets the same answer as a login that does not exist.
    if (!account || account->service)
        return TestServer::errorReply(QStringLiteral("invalid_request.login.invalid"));
    // In seconds since the epoch. The block is over once the clock reaches that second, and while
    // it lasts the passkey is not compared.
    if (account->blockedUntil > QDateTime::currentSecsSinceEpoch()) {
        QJsonObject error = TestServer::errorReply(QStringLiteral("too_many_requests.sign_in_blocked"));
        error.insert(QStringLiteral("unblocked_at"), account->blockedUntil);
        return error;
    }
    if (request.value(QStringLiteral("passkey")).toString().toLower() != account->passkey)
        return TestServer::errorReply(QStringLiteral("invalid_request.passkey.invalid"));

    const QString guid = request.value(QStringLiteral("guid")).toString();
    // Stays null for a device the account does not know, which is no error: it is added further
    // down.
    Device *device = nullptr;
    for (Device &candidate : account->devices) {
        // An empty guid names no device. Without this test a request lacking one would match a
        // device from sign_up that has no guid yet.
        if (!guid.isEmpty() && candidate.guid == guid)
            device = &candidate;
    }
    // The guid migration names the device by its previous guid and gives it the new one.
    const QString newGuid = request.value(QStringLiteral("new_guid")).toString();
    if (device && !newGuid.isEmpty())
        device->guid = newGuid;
    // Checked before the PIN, so that even the right PIN does not open a locked device.
    if (device && device->locked)
        return TestServer::errorReply(QStringLiteral("invalid.device_locked"));
    const QJsonObject pinError = checkPin(*account, device, request);
    if (!pinError.isEmpty())
        return pinError;

    if (!device) {
        // The log-in itself succeeded, so the reply is "signed_in" and no error, but no device is
        // added and this request binds nothing. The client learns why from new_devices_allowed.
        if (!account->newDevicesAllowed) {
            return QJsonObject{{QStringLiteral("event"), QStringLiteral("signed_in")},
                               {QStringLiteral("user_id"), qint64(account->userId)},
                               {QStringLiteral("device_id"), 0},
                               {QStringLiteral("new_devices_allowed"), false}};
        }
        // Known to the account once its keys are uploaded; the id comes with that reply.
        Device &added = addDevice(context, *account, guid);
        // Bound with the real id although the reply says 0: updateKeys() finds the device through
        // this binding.
        context.state().part<ConnectionRegistry>().bind(context, account->userId, added.id);
        // Passing no device keeps the reply free of values for a device whose keys are still to
        // come.
        QJsonObject reply = loginReply(context, *account, nullptr, request);
        reply.insert(QStringLiteral("device_id"), 0);
        return withType(reply, QStringLiteral("signed_in"));
    }
    // Each sign-in from a known device replaces its session key, so "authorize" with the former
    // one fails afterwards.
    device->sessionKey = AccountRegistry::newKey();
    device->timeLastAuthorized = QDateTime::currentSecsSinceEpoch();
    context.state().part<ConnectionRegistry>().bind(context, account->userId, device->id);
    QJsonObject reply = loginReply(context, *account, device, request);
    reply.insert(QStringLiteral("device_id"), qint64(device->id));
    reply.insert(QStringLiteral("session_key"), device->sessionKey);
    return withType(reply, QStringLiteral("signed_in"));
}

QJsonObject authorize(RequestContext &context, const QJsonObject &request)
{
    if (WireNumber::orZero32(request.value(QStringLiteral("protocol"))) != protocolVersion)
        return TestServer::errorReply(QStringLiteral("request_no_longer_supported.unsupported_protocol"));
    Device *device = nullptr;
    // Sets the device along with the account, so the device may be read only after the account is
    // known to be there. The guid must match the one stored for it; a device_id is compared only
    // if the request has one.
    Account *account = context.state().part<AccountRegistry>().findBySessionKey(
        request.value(QStringLiteral("session_key")).toString(), &device);
    // Not "irrelevant_request": that one means "renew the connection", which cannot help here.
    if (!account || device->guid != request.value(QStringLiteral("guid")).toString()
        || (request.contains(QStringLiteral("device_id"))
            && WireNumber::orZero32(request.value(QStringLiteral("device_id"))) != device->id))
        return TestServer::errorReply(QStringLiteral("invalid_request.session_key.unknown"));
    // A lock also stops a session that was opened before it.
    if (device->locked)
        return TestServer::errorReply(QStringLiteral("invalid.device_locked"));
    const QJsonObject pinError = checkPin(*account, device, request);
    if (!pinError.isEmpty())
        return pinError;
    device->timeLastAuthorized = QDateTime::currentSecsSinceEpoch();
    context.state().part<ConnectionRegistry>().bind(context, account->userId, device->id);
    QJsonObject reply = loginReply(context, *account, device, request);
    // No session key in this reply: the one the client came with stays in use.
    reply.insert(QStringLiteral("device_id"), qint64(device->id));
    return withType(reply, QStringLiteral("authorized"));
}

// "device_updated" as every holder of the account's device keys reads it.
QJsonObject deviceUpdated(const Account &account, const Device &device)
{
    // The ip is a fixed loopback address, and both times are in seconds since the epoch.
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("device_updated")},
                       {QStringLiteral("user_id"), qint64(account.userId)},
                       {QStringLiteral("device_id"), qint64(device.id)},
                       {QStringLiteral("public_key"), device.publicKey},
                       {QStringLiteral("public_key_signature"), device.publicKeySignature},
                       {QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("time_created"), device.timeCreated},
                       {QStringLiteral("time_last_authorized"), device.timeLastAuthorized}};
}

// To everyone who shares a chat with the account and to the account's other connections:
// they wrap chat keys for its devices and check its signatures.
void announceKeys(RequestContext &context, const Account &account, const QJsonObject &event)
{
    ConnectionRegistry &connections = context.state().part<ConnectionRegistry>();
    QList<quint32> users = context.state().part<ContactRegistry>().peersOf(account.userId);
    // The account's own user is added so that its other devices hear of the change too.
    users.append(account.userId);
    for (const quint32 user : users) {
        for (const quint64 connection : connections.connectionsOfUser(user)) {
            // The connection that made the change is passed over; it gets the reply to its request
            // instead.
            if (connection != context.connectionId())
                context.server().push(connection, event);
        }
    }
}

QJsonObject updateKeys(RequestContext &context, const QJsonObject &request)
{
    const ConnectionRegistry::Entry entry = context.state().part<ConnectionRegistry>().entry(context.connectionId());
    Account *account = context.state().part<AccountRegistry>().findByUserId(entry.userId);
    // Tested with contains() because operator[] below would create an empty device for an unknown
    // id. A connection that has logged out is bound to 0 and 0.
    if (!account || !account->devices.contains(entry.deviceId))
        return TestServer::errorReply(QStringLiteral("invalid_request.irrelevant_request"));
    Device &device = account->devices[entry.deviceId];
    // A member that is missing or is no string reads as an empty text, so callers test contains()
    // first where that makes a difference.
    const auto text = [&request](const char *key) { return request.value(QLatin1String(key)).toString(); };
    // Both keys are checked before anything is stored, so a malformed request changes nothing.
    if (request.contains(QStringLiteral("home_key")) && !AccountRegistry::isKeyText(request.value(QStringLiteral("home_key"))))
        return TestServer::errorReply(QStringLiteral("malformed_request.home_key"));
    if (request.contains(QStringLiteral("signing_key"))
        && !AccountRegistry::isKeyText(request.value(QStringLiteral("signing_key"))))
        return TestServer::errorReply(QStringLiteral("malformed_request.signing_key"));

    // Client message ids count per device, and a repeated one is refused as sent already. A
    // device that made a new store (a new device key) numbers from 1 again: its numbering
    // restarts, the other devices keep theirs. Numbered per account (a test's knob), nothing
    // but the account's first home key may restart it: a device that uploads keys for a
    // store it has just made took the account's number from its log-in reply.
    MessageRegistry &messages = context.state().part<MessageRegistry>();
    // Has to be worked out before the new home key is stored below, or it would be false each
    // time. After a destruction PIN has emptied the key, the next upload counts as the first
    // again.
    const bool firstHomeKey = request.contains(QStringLiteral("home_key")) && account->homeKey.isEmpty();
    if (request.value(QStringLiteral("reset_client_message_id")).toBool()
        && (!messages.numberedPerAccount() || firstHomeKey)) {
        // With devices 4 and 5 numbered separately, a reset sent by 5 clears the count of 5 alone.
        // Numbered per account, both go back to 0.
        for (Device &each : account->devices) {
            if (messages.numberedPerAccount() || each.id == device.id)
                each.clientMessageId = 0;
        }
        // The ids sent so far must be forgotten with the count, or the new message 1 would be
        // refused as a repeat of the old one.
        messages.forgetSent(account->userId, device.id);
    }
    if (request.contains(QStringLiteral("home_key")))
        account->homeKey = text("home_key");

    // Collected here and sent once the keys and signatures are stored, so that what goes out is
    // the final state.
    QList<QJsonObject> announcements;
    if (request.contains(QStringLiteral("signing_key"))) {
        const QString signingKey = text("signing_key");
        // Compared without regard to case, so the same key in other letters is no change. A first
        // key replaces nothing and is not announced either.
        if (signingKey.compare(account->signingKey, Qt::CaseInsensitive) != 0 && !account->signingKey.isEmpty()) {
            announcements.append(QJsonObject{{QStringLiteral("event"), QStringLiteral("signing_key_updated")},
                                             {QStringLiteral("user_id"), qint64(account->userId)},
                                             {QStringLiteral("signing_key"), signingKey}});
        }
        account->signingKey = signingKey;
        // The upload settles the mark, and later log-in replies leave out signing_key_updated.
        account->signingKeyUpdated = false;
    }
    if (request.contains(QStringLiteral("guid")))
        device.guid = text("guid");
    // Device keys whose key or signature changed; the other devices' come re-signed after a
    // new signing key.
    QList<quint32> changedDevices;
    // The old values are kept to tell a real change from a repeated upload, which is not
    // announced.
    const QString oldKey = device.publicKey;
    const QString oldSignature = device.publicKeySignature;
    if (request.contains(QStringLiteral("public_key")))
        device.publicKey = text("public_key");
    if (request.contains(QStringLiteral("public_key_signature")))
        device.publicKeySignature = text("public_key_signature");
    if (device.publicKey != oldKey || device.publicKeySignature != oldSignature)
        changedDevices.append(device.id);
    // An object from device id to signature, such as "5" to the new signature of device 5.
    const QJsonObject signatures = request.value(QStringLiteral("public_key_signatures")).toObject();
    for (auto it = signatures.constBegin(); it != signatures.constEnd(); ++it) {
        // Passed over are ids the account does not have, the device itself, whose signature was
        // handled above, values that are no strings, and signatures that have not changed. A key
        // that is no number reads as 0.
        auto other = account->devices.find(it.key().toUInt());
        if (other == account->devices.end() || other->id == device.id || !it.value().isString()
            || other->publicKeySignature == it.value().toString())
            continue;
        other->publicKeySignature = it.value().toString();
        changedDevices.append(other->id);
    }
    // These are stored under the account, by the number in each key, and are not announced.
    const QJsonObject trust = request.value(QStringLiteral("trust_signatures")).toObject();
    for (auto it = trust.constBegin(); it != trust.constEnd(); ++it) {
        if (it.value().isString())
            context.state().part<ContactRegistry>().trustSignatures[account->userId].insert(it.key().toUInt(),
                                                                                            it.value().toString());
    }
    for (const quint32 id : qAsConst(changedDevices)) {
        const Device &changed = account->devices.value(id);
        // A device is announced only with both its key and its signature, as others could not
        // check a key without one. If the key comes first, the event goes out when the signature
        // follows.
        if (!changed.publicKey.isEmpty() && !changed.publicKeySignature.isEmpty())
            announcements.append(deviceUpdated(*account, changed));
    }
    // A new signing key was put first in the list, so the receivers have it before the device keys
    // signed with it arrive.
    for (const QJsonObject &event : qAsConst(announcements))
        announceKeys(context, *account, event);

    // The name decides for all three: a request with a device_name but no description or locale
    // empties those two.
    if (request.contains(QStringLiteral("device_name"))) {
        DeviceRegistry::Device &known = context.state().part<DeviceRegistry>().ensure(device.id, account->userId);
        known.name = text("device_name");
        known.description = text("device_description");
        known.locale = text("device_locale");
    }
    QString sessionKey;
    // True for a device that signIn() has just added: this is where it gets the key for
    // "authorize". A device that has one keeps it, and the reply's session_key is empty.
    if (device.sessionKey.isEmpty()) {
        device.sessionKey = AccountRegistry::newKey();
        sessionKey = device.sessionKey;
    }
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("keys_updated")},
                       {QStringLiteral("device_id"), qint64(device.id)},
                       {QStringLiteral("session_key"), sessionKey}};
}

// Ends the session but keeps the device: with its key cleared, "authorize" no longer finds it,
// while a sign-in with the same guid gets it back under the same id. On a connection bound to no
// account there is nothing to clear, and the reply is the same.
QJsonObject logOut(RequestContext &context, const QJsonObject &)
{
    ConnectionRegistry &connections = context.state().part<ConnectionRegistry>();
    const ConnectionRegistry::Entry entry = connections.entry(context.connectionId());
    if (Account *account = context.state().part<AccountRegistry>().findByUserId(entry.userId)) {
        auto device = account->devices.find(entry.deviceId);
        if (device != account->devices.end())
            device->sessionKey.clear();
    }
    // Users and devices of 0 mean nobody, so a later update_keys on this connection finds no
    // account.
    connections.bind(context, 0, 0);
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("logged_out")}};
}

QJsonObject getTimeDifference(RequestContext &context, const QJsonObject &request)
{
    // Same sum and sign as in the log-in replies, for a client that wants to set its clock without
    // logging in.
    const qint64 clientTime = qint64(WireNumber::orZero(request.value(QStringLiteral("client_time"))));
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("time_difference")},
                       {QStringLiteral("time_difference"), clientTime - context.state().part<ServerClock>().nowMs()}};
}

QJsonObject checkLoginAvailability(RequestContext &context, const QJsonObject &request)
{
    const QString login = request.value(QStringLiteral("login")).toString();
    if (login.isEmpty())
        return TestServer::errorReply(QStringLiteral("malformed_request.login.malformed"));
    // Asks the same lookup as signUp(), so the two agree on what is taken. A service account's
    // login counts as taken too, although signIn() treats it as unknown.
    const bool available = !context.state().part<AccountRegistry>().findByLogin(login);
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("login_availability_checked")},
                       {QStringLiteral("available"), available}};
}

} // namespace

// Ties the request names to their handlers. Of these only update_keys is registered for signed-in
// connections, since it changes the account the connection is bound to; log_out copes with an
// unbound connection by itself.
void registerAccountActions(TestServer &server)
{
    server.registerAction(QStringLiteral("sign_up"), signUp);
    server.registerAction(QStringLiteral("sign_in"), signIn);
    server.registerAction(QStringLiteral("authorize"), authorize);
    server.registerAction(QStringLiteral("update_keys"), TestServer::Access::SignedIn, updateKeys);
    server.registerAction(QStringLiteral("log_out"), logOut);
    server.registerAction(QStringLiteral("check_login_availability"), checkLoginAvailability);
    server.registerAction(QStringLiteral("get_time_difference"), getTimeDifference);
}
