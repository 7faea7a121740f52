// The feed: version order, item parsing and the choice of the update;
// addresses; the archive signature.

#include "UpdateTestSupport.h"
#include "support/LogCapture.h"
#include "update/engine/Appcast.h"
#include "update/engine/UpdateSignature.h"
#include "update/engine/UpdateVersion.h"

#include <QtTest>
#include <QTemporaryDir>

using namespace UpdateTest;

// Each private slot is one test; a slot with a _data twin runs once for every row that twin adds,
// reading the columns back with QFETCH by the same names.
class TestUpdateFeed : public QObject
{
    Q_OBJECT

private slots:
    // The order column holds only the sign of compare(a, b). The rows cover zero-padding of
    // missing segments, numeric rather than text comparison, and a longer version ranking above
    // its prefix.
    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("higher patch") << "1.2.5" << "1.2.4" << 1;
        QTest::newRow("equal") << "1.2.4" << "1.2.4" << 0;
        QTest::newRow("missing segment counts 0") << "1.2" << "1.2.0" << 0;
        QTest::newRow("numeric, not text") << "1.10.0" << "1.9.9" << 1;
        QTest::newRow("lower") << "1.2.3" << "1.2.4" << -1;
        QTest::newRow("plain build numbers") << "42" << "41" << 1;
        QTest::newRow("longer wins when above") << "1.2.4.1" << "1.2.4" << 1;
    }
    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // compare may return any magnitude, so qBound reduces it to its sign. For example, a
        // return of 7 becomes 1 before it is compared with order.
        QCOMPARE(qBound(-1, UpdateVersion::compare(a, b), 1), order);
        // Swapping the arguments must flip the sign. This catches a compare that is not
        // antisymmetric.
        QCOMPARE(qBound(-1, UpdateVersion::compare(b, a), 1), -order);
    }

    void malformedVersionsDoNotParse()
    {
        // Each string must fail to parse. The string itself is the failure message, so a failing
        // case names itself.
        for (const char* bad : {"", "1.2.4b", "1..2", ".1", "1.", "v1", "1.2.-4", "1234567890", "1 .2"})
            QVERIFY2(!UpdateVersion::parse(QString::fromLatin1(bad)), bad);
        // A lone "0" must parse, so the rejections above are not about single or zero segments.
        QVERIFY(UpdateVersion::parse(QStringLiteral("0")));
    }

    // An empty expected value means bestUpdate must return no item.
    void bestItemIsTheHighestAboveTheRunningVersion_data()
    {
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("expected");
        QTest::newRow("higher") << QStringList{"1.2.5"} << "1.2.4" << "1.2.5";
        QTest::newRow("equal") << QStringList{"1.2.4"} << "1.2.4" << "";
        QTest::newRow("lower: never a downgrade") << QStringList{"1.2.3", "0.9"} << "1.2.4" << "";
        QTest::newRow("highest of several, any order") << QStringList{"1.3.0", "2.0.1", "1.10.0"} << "1.2.4" << "2.0.1";
        QTest::newRow("malformed skipped") << QStringList{"9.9.9b", "1.2.6"} << "1.2.4" << "1.2.6";
        QTest::newRow("running version malformed") << QStringList{"2.0"} << "abc" << "";
        // The version names the downloaded file.
        const QString longest = "2" + QString(".0").repeated(30) + ".11";
        QTest::newRow("version of the longest length") << QStringList{longest, "1.2.6"} << "1.2.4" << longest;
        QTest::newRow("longer version skipped") << QStringList{longest + "1", "1.2.6"} << "1.2.4" << "1.2.6";
    }
    void bestItemIsTheHighestAboveTheRunningVersion()
    {
        QFETCH(QStringList, versions);
        QFETCH(QString, running);
        QFETCH(QString, expected);
        const KeyPair keys = makeKeys();
        QList<FeedItem> items;
        // Every item gets its own https address, a length of 100 and a signature over "x". Only
        // their form matters here, not what they sign.
        for (const QString& v : versions)
            items.append({v, QStringLiteral("https://example.com/t-%1.tar.gz").arg(v), 100, sign("x", keys)});
        QList<AppcastItem> parsed;
        // parse succeeds even when some items are dropped. Skipping an item is not a feed error.
        QVERIFY(Appcast::parse(feed(items), &parsed));
        const std::optional<AppcastItem> best = Appcast::bestUpdate(parsed, running);
        // An empty optional maps to an empty string, which matches the rows that expect no update.
        QCOMPARE(best ? best->version : QString(), expected);
    }

    void itemsWithoutAUsableEnclosureAreSkipped()
    {
        const KeyPair keys = makeKeys();
        const QByteArray sig = sign("x", keys);
        // Apart from the loopback and information-only items, each item breaks one rule: it has no
        // enclosure, uses plain http, has a zero length, has a short signature, or uses a
        // non-https scheme.
        const QList<FeedItem> items{
            {QStringLiteral("2.0.0"), QStringLiteral("https://example.com/a"), 10, sig, false, false}, // no enclosure
            {QStringLiteral("2.0.1"), QStringLiteral("http://example.com/a"), 10, sig},                // plain http
            {QStringLiteral("2.0.2"), QStringLiteral("https://example.com/a"), 0, sig},                // no length
            {QStringLiteral("2.0.3"), QStringLiteral("https://example.com/a"), 10, QByteArray("short")},
            {QStringLiteral("2.0.4"), QStringLiteral("ftp://example.com/a"), 10, sig},
            {QStringLiteral("1.5.0"), QStringLiteral("http://127.0.0.1:8080/a.tar.gz"), 10, sig},      // loopback http
            {QStringLiteral("3.0.0"), QString(), 0, {}, true, false},                                  // information only
        };
        QList<AppcastItem> parsed;
        QVERIFY(Appcast::parse(feed(items), &parsed));
        // Only two items survive, and they stay in feed order: the loopback http item, then the
        // information-only one.
        QCOMPARE(parsed.size(), 2);
        QCOMPARE(parsed.at(0).version, QStringLiteral("1.5.0"));
        // The surviving item's length, signature and address come through exactly as the feed gave
        // them.
        QCOMPARE(parsed.at(0).length, 10);
        QCOMPARE(parsed.at(0).signature, sig);
        QCOMPARE(parsed.at(0).url, QUrl(QStringLiteral("http://127.0.0.1:8080/a.tar.gz")));
        // An information-only item is kept without an address, so a caller must check the flag
        // before downloading.
        QVERIFY(parsed.at(1).informationOnly);
        QVERIFY(parsed.at(1).url.isEmpty());
    }

    // A skipped item's version is the feed's text: it never starts a log line
    // of its own, and however long it is, the line stays short.
    void skippedItemCannotForgeALogLine_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QString>("logged");
        // The character references decode to a line feed and a carriage return inside the version.
        // The log must show them escaped, after an opening quote, so "UpdateEngine: forged" never
        // begins a line.
        QTest::newRow("line breaks") << QByteArray("1.0&#10;UpdateEngine: forged&#13;")
                                     << QStringLiteral("\"1.0\\nUpdateEngine: forged");
        // Each soft hyphen is two UTF-8 bytes but one QString character. The version is therefore
        // 2,000,001 characters long, and that is the count the shortened log line must report.
        QByteArray hyphens = "1";
        for (int i = 0; i < 2000000; ++i)
            hyphens += "\xc2\xad"; // a soft hyphen, shown as nothing
        QTest::newRow("two million soft hyphens") << hyphens << QStringLiteral("... (2000001 chars)");
    }
    void skippedItemCannotForgeALogLine()
    {
        QFETCH(QByteArray, version);
        QFETCH(QString, logged);
        // The item has a version and nothing else, so it is always skipped and logged, never
        // parsed into an item.
        const QByteArray xml = "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
                               "<sparkle:version>" + version + "</sparkle:version>"
                               "</item></channel></rss>";
        LogCapture log;
        QList<AppcastItem> parsed;
        QVERIFY(Appcast::parse(xml, &parsed));
        QVERIFY(parsed.isEmpty());
        // Exactly one skip line is expected, even though the version holds line breaks.
        const QStringList skipped = log.lines().filter(QStringLiteral("feed item skipped"));
        QCOMPARE(skipped.size(), 1);
        const QString line = skipped.first();
        // The line must stay under 2,000 characters even for a 2,000,001-character version. The
        // actual size is printed when this fails.
        QVERIFY2(line.size() < 2000, qPrintable(QString::number(line.size())));
        QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), qPrintable(line));
        QVERIFY2(line.contains(logged), qPrintable(line));
    }

    void versionAndFlagsFromEitherPlace()
    {
        // The version and short version come as enclosure attributes, and critical comes as an
        // empty element. The signature is 64 bytes of 'a', which passes the parse-time length
        // check without being a real signature.
        const QByteArray xml =
            "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
            "<title>T</title><sparkle:criticalUpdate/>"
            "<enclosure url=\"https://e.com/a.zip\" length=\"5\" sparkle:version=\"7.1\" "
            "sparkle:shortVersionString=\"Seven\" sparkle:edSignature=\""
            + QByteArray(64, 'a').toBase64() + "\"/></item></channel></rss>";
        QList<AppcastItem> parsed;
        QVERIFY(Appcast::parse(xml, &parsed));
        QCOMPARE(parsed.size(), 1);
        QCOMPARE(parsed.at(0).version, QStringLiteral("7.1"));
        QCOMPARE(parsed.at(0).displayVersion, QStringLiteral("Seven"));
        QVERIFY(parsed.at(0).critical);
    }

    void notAFeed()
    {
        QList<AppcastItem> parsed;
        QString error;
        // This is well-formed XML that is not a feed, so it must fail.
        QVERIFY(!Appcast::parse("<html><body>502</body></html>", &parsed, &error));
        // Unterminated XML must fail and fill in the error text.
        QVERIFY(!Appcast::parse("<rss><channel><item>", &parsed, &error));
        QVERIFY(!error.isEmpty());
        // The error pointer is optional, and an empty input must also fail.
        QVERIFY(!Appcast::parse("", &parsed));
    }

    // https is allowed for any host, but http is allowed only for loopback. The near misses
    // include a v4-compatible rather than mapped address, the unspecified addresses, a
    // trailing-dot localhost and a DNS name that merely contains loopback digits.
    void addresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://tavrinel.com/appcast.xml" << true;
        QTest::newRow("http loopback v4") << "http://127.0.0.1:9/a" << true;
        QTest::newRow("http loopback v6") << "http://[::1]:9/a" << true;
        QTest::newRow("http localhost") << "http://localhost/a" << true;
        // Every spelling of a loopback address, and near misses.
        QTest::newRow("http loopback short form") << "http://127.1/a" << true;
        QTest::newRow("http loopback as one number") << "http://0x7f000001/a" << true;
        QTest::newRow("http loopback top") << "http://127.255.255.254/a" << true;
        QTest::newRow("http loopback mapped v4") << "http://[::ffff:127.0.0.1]/a" << true;
        // %25 is the percent-encoded "%" that introduces an IPv6 zone.
        QTest::newRow("http loopback v6 with zone") << "http://[::1%25lo]/a" << true;
        QTest::newRow("http LOCALHOST") << "http://LOCALHOST/a" << true;
        QTest::newRow("http below loopback") << "http://126.255.255.255/a" << false;
        QTest::newRow("http v4-compatible") << "http://[::127.0.0.1]/a" << false;
        QTest::newRow("http mapped private") << "http://[::ffff:10.0.0.1]/a" << false;
        QTest::newRow("http any v4") << "http://0.0.0.0/a" << false;
        QTest::newRow("http any v6") << "http://[::]/a" << false;
        QTest::newRow("http localhost dot") << "http://localhost./a" << false;
        QTest::newRow("http loopback as a name") << "http://127.0.0.1.nip.io/a" << false;
        QTest::newRow("http other host") << "http://tavrinel.com/appcast.xml" << false;
        QTest::newRow("http private address") << "http://192.168.1.2/a" << false;
        QTest::newRow("file") << "file:///tmp/a" << false;
        QTest::newRow("no host") << "https:///a" << false;
    }
    void addresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        // The QUrl constructor does the parsing, so spellings such as 127.1 or the hex form reach
        // isAllowedUrl in whatever form QUrl normalizes them to.
        QCOMPARE(Appcast::isAllowedUrl(QUrl(url)), allowed);
    }

    void signatureOverTheWholeArchive()
    {
        const KeyPair keys = makeKeys();
        const KeyPair other = makeKeys();
        QTemporaryDir dir;
        // The archive holds a 5,000-byte file, so the middle byte flipped below lies inside real
        // content.
        const QByteArray data = tarOf({{Entry::File, QStringLiteral("Tavrinel/a"), QByteArray(5000, 'x')}});
        const QString path = dir.filePath(QStringLiteral("a.tar.gz"));
        QVERIFY(writeFile(path, data));
        const QByteArray sig = sign(data, keys);
        QString error;
        QVERIFY(UpdateSignature::verifyFile(path, sig, keys.publicKey, &error));

        QByteArray changed = data;
        // XOR with 1 flips the lowest bit of one byte. A single changed bit must break the
        // signature, which shows the whole file is covered.
        changed[changed.size() / 2] = char(changed.at(changed.size() / 2) ^ 1);
        QVERIFY(writeFile(path, changed));
        QVERIFY(!UpdateSignature::verifyFile(path, sig, keys.publicKey, &error));
        // The original bytes are restored first, so the next failure can only come from the wrong
        // key.
        QVERIFY(writeFile(path, data));
        QVERIFY(!UpdateSignature::verifyFile(path, sig, other.publicKey, &error));
        QVERIFY(!UpdateSignature::verifyFile(dir.filePath(QStringLiteral("missing")), sig, keys.publicKey, &error));
        // A missing file fails with "unreadable" in the error, distinct from a bad signature.
        QVERIFY(error.contains(QStringLiteral("unreadable")));
    }

    // Only an exact 64-byte signature counts: a short one must not be read
    // past its end, and trailing bytes after a valid one must not pass.
    void signatureMustBeExactly64Bytes_data()
    {
        // The loop adds a 0x5a-filled row for each of the lengths 0, 63, 65 and 128. It adds a
        // second row built from the valid signature for every length except 0, making seven rows
        // in all.
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("validPrefix");
        for (int length : {0, 63, 65, 128}) {
            QTest::addRow("%d bytes", length) << length << false;
            if (length > 0)
                QTest::addRow("%d bytes, a valid signature's", length) << length << true;
        }
    }
    void signatureMustBeExactly64Bytes()
    {
        QFETCH(int, length);
        QFETCH(bool, validPrefix);
        const KeyPair keys = makeKeys();
        const QByteArray data("release archive bytes");
        const QByteArray valid = sign(data, keys);
        // The valid signature is 64 bytes and verifies, so any later failure is due to length
        // alone.
        QCOMPARE(valid.size(), 64);
        QVERIFY(UpdateSignature::verify(data, valid, keys.publicKey));
        // left() returns the whole array when length exceeds its size. For 65, the row gets all 64
        // valid bytes plus one padding byte whose value is its index, 64. For 63, it gets the
        // first 63 valid bytes and no padding.
        QByteArray signature = validPrefix ? valid.left(length) : QByteArray(length, '\x5a');
        while (signature.size() < length)
            signature.append(char(signature.size()));
        QVERIFY(!UpdateSignature::verify(data, signature, keys.publicKey));
    }

    void publicKeyMustBe32Bytes()
    {
        const KeyPair keys = makeKeys();
        QByteArray key;
        // A decoded key of the right size is written through the out pointer and matches the raw
        // key.
        QVERIFY(UpdateSignature::decodePublicKey(keys.publicBase64(), &key));
        QCOMPARE(key, keys.publicKey);
        // Keys of 31 and 33 bytes, an empty string and non-base64 text are all rejected. A null
        // out pointer is accepted on these paths.
        QVERIFY(!UpdateSignature::decodePublicKey(QString::fromLatin1(keys.publicKey.left(31).toBase64()), nullptr));
        QVERIFY(!UpdateSignature::decodePublicKey(QString::fromLatin1((keys.publicKey + 'x').toBase64()), nullptr));
        QVERIFY(!UpdateSignature::decodePublicKey(QString(), nullptr));
        QVERIFY(!UpdateSignature::decodePublicKey(QStringLiteral("not base64!"), nullptr));
    }
};

// The test runs without a GUI application. The .moc include is needed because a Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestUpdateFeed)
#include "test_update_feed.moc"
