/*
 * Checks how the configuration getters resolve each value and how the plist reader parses
 * property-list XML. For resolver cases, run writes the row's plist next to a copied probe, strips
 * inherited TAVRINEL_ variables, adds the row's own variables, and starts the probe. The probe's
 * main hands control to runChild, which prints one name=value line per requested getter, while the
 * getters write their log lines to stderr. resolve then compares the printed value and the stderr
 * log with the row's expectations. plistReader and shippedInfoPlistHoldsEveryKey call the reader
 * directly in this process, with no child.
 */
#include "core/Config.h"
#include "core/PlistReader.h"
#include "support/TimeLimits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

// Config reads <applicationDirPath>/../Info.plist, so the resolver cases run
// in a copy of this executable placed in a temporary application folder
// (Tavrinel/bin/), started with "--child <getter>...".

namespace {

using Getter = QString (*)();
// Maps each name the child accepts to its getter, matched exactly, so a name not listed here ends
// the child with exit code 2; sparkleFeedUrl is the one getter whose plist key (SUFeedURL) differs
// from its name.
const std::pair<const char*, Getter> kGetters[] = {
    {"apiBaseUrl", Config::apiBaseUrl},
    {"firebaseApiKey", Config::firebaseApiKey},
    {"firebaseProjectId", Config::firebaseProjectId},
    {"firebaseAuthDomain", Config::firebaseAuthDomain},
    {"firebaseAppId", Config::firebaseAppId},
    {"sparkleFeedUrl", Config::sparkleFeedUrl},
    {"emailLinkContinueUrl", Config::emailLinkContinueUrl},
    {"posthogApiKey", Config::posthogApiKey},
    {"posthogHost", Config::posthogHost},
    {"websiteBaseUrl", Config::websiteBaseUrl},
    {"oauthClientId", Config::oauthClientId},
    {"oauthRedirectUri", Config::oauthRedirectUri},
};

// Prints "name=value" per requested getter; "setenv:NAME=value" changes the
// environment between calls.
int runChild(int argc, char** argv)
{
    // The application object must exist before any getter runs, because
    // QCoreApplication::applicationDirPath, from which the plist path is built, needs an instance.
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // Index 2 is the first request, since argv[1] is the --child marker that main already matched.
    for (int i = 2; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("setenv:")) {
            // The name is the text between the 7-character "setenv:" prefix and the first '=', and
            // the value is everything after it: for "setenv:A=b", eq is 8, so the name is mid(7,
            // 1) = "A" and the value is "b".
            const int eq = arg.indexOf('=');
            qputenv(arg.mid(7, eq - 7).constData(), arg.mid(eq + 1));
            continue;
        }
        // The loop does not stop at the first match, but each name in kGetters occurs once, so one
        // line is printed per request.
        bool found = false;
        for (const auto& [name, getter] : kGetters) {
            if (arg == name) {
                out << name << '=' << getter() << '\n';
                found = true;
            }
        }
        // A name that matches no getter stops the child with exit code 2, which fails resolve's
        // exit-code check.
        if (!found)
            return 2;
    }
    return 0;
}

// Wraps body in a minimal XML plist with a top-level dict, so rows only spell out key/value pairs;
// an empty body gives an empty dict.
QString plist(const QString& body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<plist version=\"1.0\"><dict>%1</dict></plist>\n")
        .arg(body);
}

// Marker telling run to delete Info.plist and write no file in its place.
const QString kNoPlist = QStringLiteral("<no file>");

} // namespace

class ConfigTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void resolve_data();
    void resolve();
    void nothingIsCached();
    void plistReader_data();
    void plistReader();
    void shippedInfoPlistHoldsEveryKey();

private:
    // exitCode stays -1 when the plist could not be written or the child hung, so the caller's
    // exit-code check fails in both cases.
    struct Result {
        QStringList values;
        QString log;
        int exitCode = -1;
    };
    Result run(const QString& plistText, const QStringList& env, const QStringList& args);

    // Temporary application folder: the probe copy sits in its bin subfolder and Info.plist at its
    // root, one level above the copy's applicationDirPath.
    QTemporaryDir m_bundle;
    QString m_exe;
};

void ConfigTest::initTestCase()
{
    QVERIFY(m_bundle.isValid());
    QVERIFY(QDir(m_bundle.path()).mkpath(QStringLiteral("bin")));
    m_exe = m_bundle.filePath(QStringLiteral("bin/tavrinel-config-probe"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), m_exe));
    // Owner read, write and execute are set explicitly so the copied file can be started as a
    // process.
    QVERIFY(QFile::setPermissions(m_exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

ConfigTest::Result ConfigTest::run(const QString& plistText, const QStringList& env, const QStringList& args)
{
    const QString plistPath = m_bundle.filePath(QStringLiteral("Info.plist"));
    // Removing first means a row that writes no plist, or whose open fails, never sees the file a
    // previous row left.
    QFile::remove(plistPath);
    if (plistText != kNoPlist) {
        QFile f(plistPath);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(plistText.toUtf8());
    }
    // Every inherited TAVRINEL_ variable is removed so the shell running the tests cannot override
    // the plist value or fallback a row expects.
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    for (const QString& name : penv.keys())
        if (name.startsWith(QLatin1String("TAVRINEL_")))
            penv.remove(name);
    for (const QString& kv : env)
        penv.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));

    QProcess p;
    p.setProcessEnvironment(penv);
    p.start(m_exe, QStringList{QStringLiteral("--child")} + args);
    Result r;
    // A child still running after kHangLimitMs is killed and reaped, and the returned Result keeps
    // exit code -1 and no values.
    if (!p.waitForFinished(kHangLimitMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitCode();
    // Empty lines are dropped, so the newline after the last value adds no entry.
    r.values = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    r.log = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void ConfigTest::resolve_data()
{
    QTest::addColumn<QString>("plistText");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("getter");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("logLines");

    const QString apiInPlist = plist(QStringLiteral("<key>apiBaseUrl</key><string>https://plist.example</string>"));

    QTest::newRow("env beats plist")
        << apiInPlist << QStringList{"TAVRINEL_API_BASE=https://env.example"} << "apiBaseUrl"
        << "https://env.example" << QStringList{"Config: using env \"TAVRINEL_API_BASE\"  chars= 19"};
    QTest::newRow("empty env counts as unset")
        << apiInPlist << QStringList{"TAVRINEL_API_BASE="} << "apiBaseUrl" << "https://plist.example"
        << QStringList{"Config: Info.plist key= \"apiBaseUrl\"  chars= 21",
                       "Config: using Info.plist \"apiBaseUrl\"  chars= 21"};
    QTest::newRow("plist beats default")
        << apiInPlist << QStringList() << "apiBaseUrl" << "https://plist.example" << QStringList();
    QTest::newRow("key missing from plist")
        << plist(QString()) << QStringList() << "apiBaseUrl" << "https://api.tavrinel.com"
        << QStringList{"Config: Info.plist missing key= \"apiBaseUrl\"",
                       "Config: missing \"TAVRINEL_API_BASE\" and \"apiBaseUrl\" using fallback chars= 24"};
    QTest::newRow("no plist file")
        << kNoPlist << QStringList() << "websiteBaseUrl" << "https://tavrinel.com"
        << QStringList{"Config: Info.plist missing key= \"websiteBaseUrl\""};
    // Non-string plist values for a key are not used: the getter logs "not a string" and returns
    // its fallback.
    QTest::newRow("integer is not a string")
        << plist(QStringLiteral("<key>apiBaseUrl</key><integer>42</integer>")) << QStringList() << "apiBaseUrl"
        << "https://api.tavrinel.com" << QStringList{"Config: Info.plist key is not a string key= \"apiBaseUrl\""};
    QTest::newRow("boolean is not a string")
        << plist(QStringLiteral("<key>posthogHost</key><true/>")) << QStringList() << "posthogHost"
        << "https://analytics.tavrinel.com" << QStringList{"Config: Info.plist key is not a string key= \"posthogHost\""};
    QTest::newRow("array is not a string")
        << plist(QStringLiteral("<key>oauthClientId</key><array><string>x</string></array>")) << QStringList()
        << "oauthClientId" << "com.tavrinel.app" << QStringList{"Config: Info.plist key is not a string key= \"oauthClientId\""};
    QTest::newRow("empty plist string falls through")
        << plist(QStringLiteral("<key>oauthRedirectUri</key><string></string>")) << QStringList() << "oauthRedirectUri"
        << "tavrinel://oauth" << QStringList{"Config: Info.plist key= \"oauthRedirectUri\"  chars= 0"};
    // An unclosed string element makes the whole file unreadable, so even the key that is present
    // is ignored.
    QTest::newRow("malformed plist")
        << QStringLiteral("<plist><dict><key>apiBaseUrl</key><string>x</dict>") << QStringList() << "apiBaseUrl"
        << "https://api.tavrinel.com" << QStringList{"Config: Info.plist unreadable key= \"apiBaseUrl\""};
    QTest::newRow("feed uses SUFeedURL")
        << plist(QStringLiteral("<key>SUFeedURL</key><string>https://feed.example/a.xml</string>")) << QStringList()
        << "sparkleFeedUrl" << "https://feed.example/a.xml" << QStringList();
    // Some getters fall back to an empty string; for the identity key no log line is required.
    QTest::newRow("no keys configured")
        << plist(QString()) << QStringList() << "posthogApiKey" << ""
        << QStringList{"Config: missing \"TAVRINEL_POSTHOG_API_KEY\" and \"posthogApiKey\" using fallback chars= 0"};
    QTest::newRow("no identity key configured")
        << kNoPlist << QStringList() << "firebaseApiKey" << "" << QStringList();
    QTest::newRow("continue URL from auth domain")
        << kNoPlist << QStringList{"TAVRINEL_FIREBASE_AUTH_DOMAIN=auth.example.net"} << "emailLinkContinueUrl"
        << "https://auth.example.net/" << QStringList();
    QTest::newRow("continue URL from built-in auth domain")
        << kNoPlist << QStringList() << "emailLinkContinueUrl" << "https://tavrinel.firebaseapp.com/" << QStringList();
    QTest::newRow("continue URL configured")
        << plist(QStringLiteral("<key>emailLinkContinueUrl</key><string>https://c.example/x</string>"))
        << QStringList{"TAVRINEL_FIREBASE_AUTH_DOMAIN=auth.example.net"} << "emailLinkContinueUrl"
        << "https://c.example/x" << QStringList();
    // The character references decode to ö, é and &, so "projekt-" (8 characters) plus those 3
    // gives the 11 counted in the log.
    QTest::newRow("non-ASCII plist value")
        << plist(QStringLiteral("<key>firebaseProjectId</key><string>projekt-&#246;&#xe9;&amp;</string>"))
        << QStringList() << "firebaseProjectId" << QStringLiteral("projekt-öé&")
        << QStringList{"Config: using Info.plist \"firebaseProjectId\"  chars= 11"};
}

void ConfigTest::resolve()
{
    QFETCH(QString, plistText);
    QFETCH(QStringList, env);
    QFETCH(QString, getter);
    QFETCH(QString, expected);
    QFETCH(QStringList, logLines);

    const Result r = run(plistText, env, {getter});
    QCOMPARE(r.exitCode, 0);
    // Exactly one output line is expected because only one getter is requested.
    QCOMPARE(r.values, QStringList{getter + QLatin1Char('=') + expected});
    for (const QString& line : logLines)
        QVERIFY2(r.log.contains(line), qPrintable(r.log));
    // Values are never logged, only names and lengths.
    if (expected.size() > 4)
        QVERIFY2(!r.log.contains(expected), qPrintable(r.log));
}

// Asks for the same getter twice in one child and sets the environment in between; a second value
// that differs from the first shows each call resolves again and does not reuse the first result.
void ConfigTest::nothingIsCached()
{
    const Result r = run(plist(QStringLiteral("<key>websiteBaseUrl</key><string>https://one.example</string>")),
                         {}, {"websiteBaseUrl", "setenv:TAVRINEL_WEBSITE_BASE=https://two.example", "websiteBaseUrl"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.values, (QStringList{"websiteBaseUrl=https://one.example", "websiteBaseUrl=https://two.example"}));
}

// summary lists key:type:text entries sorted and joined with ';', where type is the integer value
// of the parsed entry's type field and containers appear with empty text.
void ConfigTest::plistReader_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("summary"); // key:type:text;... sorted

    QTest::newRow("all value types")
        << plist(QStringLiteral("<key>s</key><string>v</string><key>i</key><integer>-3</integer>"
                                "<key>r</key><real>1.5</real><key>t</key><true/><key>f</key><false/>"
                                "<key>d</key><date>2024-01-01T00:00:00Z</date><key>b</key><data>AAE=</data>"
                                "<key>a</key><array><string>x</string><dict/></array>"
                                "<key>n</key><dict><key>inner</key><string>y</string></dict>"))
        << true << "a:6:;b:5:AAE=;d:4:2024-01-01T00:00:00Z;f:3:false;i:1:-3;n:7:;r:2:1.5;s:0:v;t:3:true";
    QTest::newRow("comments and doctype")
        << QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist><dict><!-- c -->"
                          "<key>k</key><!-- c --><string>v</string></dict></plist>")
        << true << "k:0:v";
    QTest::newRow("empty dict") << plist(QString()) << true << "";
    // Each failing row must make readData return false and set a non-empty error: empty input, a
    // wrong root, dangling keys or values, unknown elements, markup inside text, truncation,
    // content after the root, or undefined entities.
    QTest::newRow("empty file") << QString() << false << "";
    QTest::newRow("not a plist") << QStringLiteral("<html><body/></html>") << false << "";
    QTest::newRow("top level array") << QStringLiteral("<plist><array/></plist>") << false << "";
    QTest::newRow("key without value") << plist(QStringLiteral("<key>k</key>")) << false << "";
    QTest::newRow("value without key") << plist(QStringLiteral("<string>v</string>")) << false << "";
    QTest::newRow("unknown element") << plist(QStringLiteral("<key>k</key><blob/>")) << false << "";
    QTest::newRow("markup inside string") << plist(QStringLiteral("<key>k</key><string>a<b/>c</string>")) << false << "";
    QTest::newRow("unclosed") << QStringLiteral("<plist><dict><key>k</key><string>v</string>") << false << "";
    QTest::newRow("trailing element") << plist(QString()) + QStringLiteral("<dict/>") << false << "";
    QTest::newRow("undefined entity") << plist(QStringLiteral("<key>k</key><string>&bogus;</string>")) << false << "";
}

void ConfigTest::plistReader()
{
    QFETCH(QString, xml);
    QFETCH(bool, ok);
    QFETCH(QString, summary);

    PlistDict dict;
    QString error;
    // The result must equal ok, and the error must be empty exactly when the parse succeeds; only
    // successful parses are compared further.
    QCOMPARE(PlistReader::readData(xml.toUtf8(), &dict, &error), ok);
    QCOMPARE(error.isEmpty(), ok);
    if (!ok)
        return;
    QStringList parts;
    for (auto it = dict.cbegin(); it != dict.cend(); ++it)
        parts << QStringLiteral("%1:%2:%3").arg(it.key()).arg(int(it->type)).arg(it->text);
    // Sorting makes the comparison independent of the dictionary's iteration order.
    parts.sort();
    QCOMPARE(parts.join(QLatin1Char(';')), summary);
}

// Reads the Info.plist from the folder named by the TAV_BUNDLE_DIR build definition and requires
// every key the getters consult to be present as a string; the feed is checked under SUFeedURL.
void ConfigTest::shippedInfoPlistHoldsEveryKey()
{
    PlistDict dict;
    QString error;
    QVERIFY2(PlistReader::readFile(QStringLiteral(TAV_BUNDLE_DIR "/Info.plist"), &dict, &error), qPrintable(error));
    const char* keys[] = {"apiBaseUrl", "firebaseApiKey", "firebaseProjectId", "firebaseAuthDomain",
                          "firebaseAppId", "SUFeedURL", "emailLinkContinueUrl", "posthogApiKey",
                          "posthogHost", "websiteBaseUrl", "oauthClientId", "oauthRedirectUri"};
    for (const char* key : keys) {
        QVERIFY2(dict.contains(QLatin1String(key)), key);
        QCOMPARE(dict.value(QLatin1String(key)).type, PlistValue::String);
    }
    QCOMPARE(dict.value(QStringLiteral("CFBundleVersion")).text, QStringLiteral("1.2.4"));
    QCOMPARE(dict.value(QStringLiteral("CFBundleShortVersionString")).text, QStringLiteral("1.2.4"));
}

int main(int argc, char** argv)
{
    // With --child as first argument the binary acts as the probe and never starts the test
    // runner.
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    ConfigTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_config.moc"
