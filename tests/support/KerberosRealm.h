#pragma once

// A throwaway Kerberos realm on loopback, for tests of what a client sends a
// proxy that signs users in with their desktop ticket.
//
// Everything lives in one temporary folder: the realm's configuration, its
// database, a key table for the HTTP service of a proxy at 127.0.0.1, and a
// ticket cache holding the user's ticket. The KDC listens on a free loopback
// port and is ended by its pid when the realm goes. Nothing of the machine's
// own Kerberos configuration is read or changed.
//
//     KerberosRealm realm;
//     if (!realm.hasTools())
//         QSKIP(qPrintable(realm.whyNot()));
//     QVERIFY2(realm.isUp(), qPrintable(realm.whyNot()));
//     ... with realm.environment() set for the process, the client's GSS-API
//     uses the user's ticket, and the proxy checks what it got with
//     realm.acceptNegotiate(token) ...

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <utility>

class KerberosRealm
{
public:
    static constexpr char kRealm[] = "TEST.LOCAL";
    // The user holding a ticket, as an acceptor names them.
    static constexpr char kUser[] = "alice@TEST.LOCAL";

    KerberosRealm();
    ~KerberosRealm();
    KerberosRealm(const KerberosRealm&) = delete;
    KerberosRealm& operator=(const KerberosRealm&) = delete;

    // False where the realm's tools are not installed: nothing was tried.
    bool hasTools() const { return m_hasTools; }
    bool isUp() const { return m_kdc != nullptr; }
    // Why the realm could not be had: tools missing, or what failed.
    QString whyNot() const { return m_whyNot; }

    // The variables under which this process and its children use the realm
    // and the user's ticket; set them for the scope of a test.
    QList<std::pair<const char*, QByteArray>> environment() const;

    // The client named by a Negotiate token (base64, as in a
    // Proxy-Authorization header) when the proxy's service accepts it; empty
    // otherwise. Safe from any thread.
    QByteArray acceptNegotiate(const QByteArray& base64Token) const;

private:
    QProcessEnvironment processEnvironment() const;
    bool writeConfiguration();
    bool startKdc();
    bool run(const QString& program, const QStringList& arguments, const QByteArray& input = QByteArray());

    bool m_hasTools = false;

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_kdc;
    QString m_whyNot;
};
