/*
 * Puts authorization questions to polkit over D-Bus and sorts the replies into four answers. Ask
 * sends the main action first and goes on to the implied ones only when polkit does not know it.
 * Each question is one blocking call, so the calling thread waits while the user decides.
 */
#include "service/PolkitConsent.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>
#include <QUuid>

namespace {

const QString AuthorityService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString AuthorityPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString AuthorityInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
// Lets polkit open a password dialog; without this flag it answers from its rules and kept answers
// alone.
constexpr uint AllowUserInteraction = 1;

// This connection of ours, the very subject the manager asks polkit about.
QDBusArgument Subject(const QString& uniqueName)
{
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("system-bus-name");
    subject.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
    subject.beginMapEntry();
    // QDBusVariant gives the map the value type "v", which polkit's subject structure (sa{sv})
    // calls for.
    subject << QStringLiteral("name") << QDBusVariant(uniqueName);
    subject.endMapEntry();
    subject.endMap();
    subject.endStructure();
    return subject;
}

QDBusArgument NoDetails()
{
    QDBusArgument details;
    // Even an empty map must name its types, or the argument would lack its a{ss} signature.
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    return details;
}

bool IsAuthorized(const QDBusMessage& reply)
{
    const QDBusArgument result = reply.arguments().value(0).value<QDBusArgument>();
    bool authorized = false;
    bool challenge = false;
    QMap<QString, QString> details;
    result.beginStructure();
    // The fields must be read in the order of the reply, (bba{ss}). A set challenge means only
    // that authentication could still grant the action, so it does not count as a yes.
    result >> authorized >> challenge >> details;
    result.endStructure();
    return authorized;
}

} // namespace

PolkitConsent::PolkitConsent(QDBusConnection bus, int timeoutMilliseconds)
    : Bus(std::move(bus))
    , TimeoutMs(timeoutMilliseconds)
{
}

PolkitConsent::Answer PolkitConsent::Ask(const QString& action, const QStringList& impliedActions)
{
    Known known = Known::Yes;
    const Answer answer = AskOne(action, &known);
    if (known == Known::Yes)
        return answer;
    for (const QString& implied : impliedActions) {
        // An implied action that polkit does not know comes back as Refused and ends the loop;
        // known matters for the main action only.
        const Answer each = AskOne(implied, &known);
        if (each != Answer::Granted)
            return each;
    }
    return Answer::Granted;
}

PolkitConsent::Answer PolkitConsent::AskOne(const QString& action, Known* known)
{
    *known = Known::Yes;
    if (!Bus.isConnected())
        return Answer::Unavailable;
    // A fresh id for each question, by which the cancel call below names the one to withdraw.
    const QString cancellation = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusMessage question = QDBusMessage::createMethodCall(AuthorityService, AuthorityPath, AuthorityInterface,
        QStringLiteral("CheckAuthorization"));
    question.setArguments({QVariant::fromValue(Subject(Bus.baseService())), action, QVariant::fromValue(NoDetails()),
        AllowUserInteraction, cancellation});
    const QDBusMessage reply = Bus.call(question, QDBus::Block, TimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return IsAuthorized(reply) ? Answer::Granted : Answer::Refused;

    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || error == QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
        // The password question must not stay on the screen once we no longer wait for it.
        QDBusMessage cancel = QDBusMessage::createMethodCall(AuthorityService, AuthorityPath, AuthorityInterface,
            QStringLiteral("CancelCheckAuthorization"));
        cancel.setArguments({cancellation});
        // Sent over the same connection, since polkit ties the id to its caller. The reply is not
        // looked at, and waiting for it can add up to 5 seconds to TimeoutMs.
        Bus.call(cancel, QDBus::Block, 5000);
        return Answer::TimedOut;
    }
    // Failed is a general error, so the message text has to tell an unknown action from other
    // failures.
    if (error == QLatin1String("org.freedesktop.PolicyKit1.Error.Failed")
        && reply.errorMessage().contains(QLatin1String("not registered"))) {
        *known = Known::No;
        return Answer::Refused;
    }
    if (error == QLatin1String("org.freedesktop.PolicyKit1.Error.NotAuthorized")
        || error == QLatin1String("org.freedesktop.PolicyKit1.Error.Cancelled"))
        return Answer::Refused;
    return Answer::Unavailable;
}
