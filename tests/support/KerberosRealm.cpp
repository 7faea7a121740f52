/*
 * Builds a throwaway Kerberos realm in a temporary folder and checks tickets against it. The
 * constructor finds the tools, picks a loopback port, writes both configuration files, creates the
 * database and adds the principals through run(), then starts the KDC, trying up to three ports.
 * Every child process gets processEnvironment(), which points Kerberos at the folder's files, so
 * the configuration must be written before any tool runs. Each failure leaves its reason in
 * m_whyNot. acceptNegotiate() reads the key table directly and plays the proxy's side of a
 * Negotiate exchange.
 */
#include "support/KerberosRealm.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Instrumented code on a machine with every core busy starts slowly; these
// only bound a hang.
constexpr int kStepMs = 60000;
constexpr int kKdcReadyMs = 60000;

// The KDC's tools live in sbin, which a user's PATH may not name.
QString findTool(const QString& name)
{
    // Searches PATH first, then /usr/sbin and /sbin; the result is empty when the tool is found in
    // none of them.
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                           : found;
}

bool bindLoopback(int fd, quint16 port, quint16* bound)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads and updates this length, so it must start as the full size of the address.
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    *bound = ntohs(address.sin_port);
    return true;
}

// A loopback port free for both TCP and UDP just now: the KDC takes both.
quint16 freeKdcPort()
{
    // Each attempt takes an ephemeral TCP port and then asks UDP for that same number; if UDP has
    // it in use, a fresh pair is tried. After 20 failures the result is 0.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        quint16 port = 0;
        quint16 same = 0;
        const bool free = bindLoopback(tcp, 0, &port) && bindLoopback(udp, port, &same);
        // Both probes are closed before returning, so the port is free only until another program
        // binds it. The constructor's retry loop covers that case.
        for (int fd : {tcp, udp})
            if (fd >= 0)
                ::close(fd);
        if (free)
            return port;
    }
    return 0;
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    // A short write counts as failure, not only a failed open.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

KerberosRealm::KerberosRealm()
{
    // All four tools are checked before anything is tried. m_hasTools stays false when any one is
    // missing, so a test can skip rather than fail.
    for (const char* tool : {"krb5kdc", "kdb5_util", "kadmin.local", "kinit"}) {
        if (findTool(QLatin1String(tool)).isEmpty()) {
            m_whyNot = QStringLiteral("no Kerberos realm can be made here: %1 is missing "
                                      "(packages krb5-kdc, krb5-admin-server, krb5-user)")
                           .arg(QLatin1String(tool));
            return;
        }
    }
    m_hasTools = true;
    if (!m_dir.isValid()) {
        m_whyNot = QStringLiteral("no temporary folder for the realm");
        return;
    }
    m_port = freeKdcPort();
    // A port of 0 from freeKdcPort is reported by writeConfiguration. kdb5_util's -s writes a
    // stash file so that krb5kdc can start without asking for the master password.
    if (!writeConfiguration()
        || !run(findTool(QStringLiteral("kdb5_util")),
                {QStringLiteral("create"), QStringLiteral("-s"), QStringLiteral("-r"), QLatin1String(kRealm),
                 QStringLiteral("-P"), QStringLiteral("throwaway")}))
        return;
    // The proxy's service is named after its address as the client writes it.
    const QString keytab = m_dir.filePath(QStringLiteral("http.keytab"));
    // The order matters: ktadd needs the service principal added just before it. Its key table is
    // what acceptNegotiate reads, and alice's password "pw" is what startKdc feeds to kinit.
    for (const QString& query : {QStringLiteral("addprinc -randkey HTTP/127.0.0.1"),
                                 QStringLiteral("ktadd -k %1 HTTP/127.0.0.1").arg(keytab),
                                 QStringLiteral("addprinc -pw pw alice")}) {
        if (!run(findTool(QStringLiteral("kadmin.local")),
                 {QStringLiteral("-r"), QLatin1String(kRealm), QStringLiteral("-q"), query}))
            return;
    }
    // Another program may take the port between the probe and the KDC's
    // bind: the KDC then ends at once, and another port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The comma expression takes a new port and then rewrites both files. The first attempt
        // keeps the port from above. If all three attempts fail, m_kdc stays null and m_whyNot
        // holds the last reason.
        if (attempt > 0 && (m_port = freeKdcPort(), !writeConfiguration()))
            return;
        if (startKdc())
            return;
    }
}

bool KerberosRealm::writeConfiguration()
{
    // A port of 0 means freeKdcPort found none.
    if (m_port == 0) {
        m_whyNot = QStringLiteral("no free loopback port for the KDC");
        return false;
    }
    const QByteArray port = QByteArray::number(m_port);
    const QByteArray dir = QFile::encodeName(m_dir.path());
    // The realm name is written out literally here and must match kRealm. krb5.conf sends clients
    // to the KDC's port, and kdc.conf makes the KDC listen there on UDP and TCP, with its database
    // and stash inside the folder.
    if (writeFile(m_dir.filePath(QStringLiteral("krb5.conf")),
                  "[libdefaults]\n default_realm = TEST.LOCAL\n dns_lookup_kdc = false\n rdns = false\n"
                  " dns_canonicalize_hostname = false\n"
                  "[realms]\n TEST.LOCAL = {\n  kdc = 127.0.0.1:" + port + "\n }\n"
                  "[domain_realm]\n 127.0.0.1 = TEST.LOCAL\n localhost = TEST.LOCAL\n")
        && writeFile(m_dir.filePath(QStringLiteral("kdc.conf")),
                     "[kdcdefaults]\n kdc_listen = 127.0.0.1:" + port + "\n kdc_tcp_listen = 127.0.0.1:" + port
                         + "\n[realms]\n TEST.LOCAL = {\n  database_name = " + dir + "/principal\n"
                         + "  key_stash_file = " + dir + "/stash\n }\n"))
        return true;
    m_whyNot = QStringLiteral("the realm's configuration could not be written");
    return false;
}

bool KerberosRealm::startKdc()
{
    auto kdc = std::make_unique<QProcess>();
    kdc->setProcessEnvironment(processEnvironment());
    kdc->setProcessChannelMode(QProcess::MergedChannels);
    // krb5kdc's -n keeps it in the foreground, so this QProcess is the KDC itself and can end it
    // later.
    kdc->start(findTool(QStringLiteral("krb5kdc")), {QStringLiteral("-n"), QStringLiteral("-r"), QLatin1String(kRealm)});
    if (!kdc->waitForStarted(kStepMs)) {
        m_whyNot = QStringLiteral("krb5kdc did not start: ") + kdc->errorString();
        return false;
    }
    // The KDC answers once kinit gets the user's ticket from it.
    const QDeadlineTimer deadline(kKdcReadyMs);
    // Each round tries kinit once and, when it fails, waits up to 100 ms for the KDC to exit. A
    // KDC that lost its port therefore ends the loop early instead of waiting out the deadline.
    while (kdc->state() == QProcess::Running && !deadline.hasExpired()) {
        // A successful kinit also fills the ticket cache named by KRB5CCNAME, which is what
        // clients then use.
        if (run(findTool(QStringLiteral("kinit")), {QStringLiteral("alice")}, "pw\n")) {
            m_kdc = std::move(kdc);
            // Failed kinit rounds wrote their errors into m_whyNot.
            m_whyNot.clear();
            return true;
        }
        kdc->waitForFinished(100);
    }
    if (kdc->state() == QProcess::Running) {
        // m_whyNot still holds the last kinit failure, which becomes the detail of this message.
        m_whyNot = QStringLiteral("the KDC handed out no ticket in time: ") + m_whyNot;
        kdc->kill();
        kdc->waitForFinished(kStepMs);
    } else {
        // Because the channels are merged, this includes the KDC's error output, such as a bind
        // failure.
        m_whyNot = QStringLiteral("krb5kdc ended: ") + QString::fromLocal8Bit(kdc->readAll());
    }
    return false;
}

KerberosRealm::~KerberosRealm()
{
    if (!m_kdc)
        return;
    // Asks the KDC to end first and kills it only when it does not finish within kStepMs.
    m_kdc->terminate();
    if (!m_kdc->waitForFinished(kStepMs)) {
        m_kdc->kill();
        m_kdc->waitForFinished(kStepMs);
    }
}

QList<std::pair<const char*, QByteArray>> KerberosRealm::environment() const
{
    const QByteArray dir = QFile::encodeName(m_dir.path());
    // KRB5CCNAME is the cache that startKdc's kinit filled. KRB5_KTNAME lets an acceptor in this
    // process find the service key.
    return {{"KRB5_CONFIG", dir + "/krb5.conf"},
            {"KRB5_KDC_PROFILE", dir + "/kdc.conf"},
            {"KRB5CCNAME", "FILE:" + dir + "/cc"},
            {"KRB5_KTNAME", "FILE:" + dir + "/http.keytab"},
            // The acceptor keeps no replay cache outside the folder.
            {"KRB5RCACHETYPE", "none"}};
}

QProcessEnvironment KerberosRealm::processEnvironment() const
{
    // The system environment with the realm's variables laid over it, so child tools use the
    // folder's configuration instead of the machine's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : this->environment())
        environment.insert(QLatin1String(name), QString::fromLocal8Bit(value));
    return environment;
}

bool KerberosRealm::run(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.setProcessEnvironment(processEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(kStepMs)) {
        m_whyNot = program + QStringLiteral(" did not start: ") + process.errorString();
        return false;
    }
    // Closing the write channel gives the child end-of-file after the input, so a tool that reads
    // stdin never waits for more.
    process.write(input);
    process.closeWriteChannel();
    // A child that hangs is killed and reported, not left running.
    if (!process.waitForFinished(kStepMs)) {
        process.kill();
        process.waitForFinished(kStepMs);
        m_whyNot = program + QStringLiteral(" did not end in time");
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_whyNot = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(" failed: ")
                   + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

QByteArray KerberosRealm::acceptNegotiate(const QByteArray& base64Token) const
{
    const QByteArray keytab = QFile::encodeName(m_dir.filePath(QStringLiteral("http.keytab")));
    // The key table is named explicitly through a credential store, so this works whatever
    // KRB5_KTNAME is set to.
    const gss_key_value_element_desc element{"keytab", keytab.constData()};
    const gss_key_value_set_desc store{1, const_cast<gss_key_value_element_desc*>(&element)};
    OM_uint32 minor = 0;
    gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
    if (gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_ACCEPT, &store,
                              &credentials, nullptr, nullptr)
        != GSS_S_COMPLETE)
        return {};
    // trimmed() drops whitespace left around a header value before it is decoded.
    QByteArray token = QByteArray::fromBase64(base64Token.trimmed());
    gss_buffer_desc input{size_t(token.size()), token.data()};
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_name_t client = GSS_C_NO_NAME;
    gss_buffer_desc output{0, nullptr};
    // This is a single accept call: only a token that completes the context in one round yields a
    // name. A result such as GSS_S_CONTINUE_NEEDED leaves the name empty.
    const OM_uint32 major = gss_accept_sec_context(&minor, &context, credentials, &input, GSS_C_NO_CHANNEL_BINDINGS,
                                                   &client, nullptr, &output, nullptr, nullptr, nullptr);
    QByteArray name;
    if (major == GSS_S_COMPLETE) {
        gss_buffer_desc shown{0, nullptr};
        if (gss_display_name(&minor, client, &shown, nullptr) == GSS_S_COMPLETE)
            name = QByteArray(static_cast<const char*>(shown.value), int(shown.length));
        gss_release_buffer(&minor, &shown);
    }
    // Once credentials were acquired, these releases run on every path, whether or not the token
    // was accepted.
    gss_release_buffer(&minor, &output);
    gss_release_name(&minor, &client);
    gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    gss_release_cred(&minor, &credentials);
    return name;
}
