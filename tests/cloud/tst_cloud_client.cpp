#include "support/LogCapture.h"
#include "support/FileSizeLimit.h"
#include "support/FullDisk.h"
#include "support/LoopbackCloud.h"
#include "support/PeakMemory.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>


namespace {

const char kPublishPath[] = "/api/v1/shots/publish";
const char kExportPath[] = "/api/v1/account/export";
const char kAccountPath[] = "/api/v1/account";

QJsonObject json(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

QByteArray pngBytes(int size)
{
    QByteArray png(size, '\0');
    for (int i = 0; i < size; ++i)
        png[i] = char((qint64(i) * 131) >> 3);
    return png;
}

} // namespace

class TestCloudClient : public QObject, private LoopbackCloud
{
    Q_OBJECT

private:
    void presignTo(const QString& uploadPath, const QByteArray& shotId = "shot-1")
    {
        QJsonObject answer;
        if (!shotId.isNull())
            answer.insert(QStringLiteral("shotId"), QString::fromUtf8(shotId));
        if (!uploadPath.isNull())
            answer.insert(QStringLiteral("uploadUrl"), uploadPath.isEmpty() ? QString() : http->baseUrl() + uploadPath);
        http->setRoute("POST", QString::fromLatin1(kPresignPath),
                       HttpResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact)));
    }

    static void verifyAuthorised(const HttpRequest& request, const QByteArray& method)
    {
        QCOMPARE(request.method, method);
        QCOMPARE(request.header("authorization"), QByteArray("Bearer id-cloud"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
    }

    // An export from before, which a failed export must leave as it was.
    static bool writeFile(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QList<HttpRequest> progressReports() const
    {
        QList<HttpRequest> reports;
        for (const HttpRequest& request : http->requests()) {
            if (request.target.startsWith("/api/v1/uploads/progress/"))
                reports << request;
        }
        return reports;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
        qputenv("TAVRINEL_FIREBASE_API_KEY", "cloud-test-key");
    }

    void init() { setUpCloud(); }
    void cleanup() { tearDownCloud(); }

    void uploadAndPublish()
    {
        signIn();
        const QByteArray png = pngBytes(3 * 1024 * 1024);
        presignTo(QStringLiteral("/storage/object?sig=a%2Fb"), "shot/1 x");
        http->setRoute("PUT", QString::fromLatin1(kObjectPath), HttpResponse::text(200, ""));
        http->setRoute("POST", QString::fromLatin1(kConfirmPath),
                       HttpResponse::json(200, R"({"shotId":"shot/1 x","publicUrl":"https:\/\/tavrinel.test/s/1",)"
                                               R"("usedBytes":4096,"evictedIds":["old-1","old-2"]})"));
        QList<QPair<qint64, qint64>> progress;
        QString publicUrl;
        CloudConfirmResult result;
        result.evictedIds = QStringList{"left over"};
        QString error;
        QVERIFY(cloud->uploadAndPublish(png, QStringLiteral("abcdef012345"), &publicUrl, &result, &error,
                                        [&](qint64 sent, qint64 total) { progress.append({sent, total}); }));
        QVERIFY(error.isEmpty());
        QCOMPARE(publicUrl, QStringLiteral("https://tavrinel.test/s/1"));
        QCOMPARE(result.shotId, QStringLiteral("shot/1 x"));
        QCOMPARE(result.usedBytes, 4096);
        QCOMPARE(result.evictedIds, QStringList({"old-1", "old-2"}));

        const HttpRequest presign = http->requestsTo(QString::fromLatin1(kPresignPath)).value(0);
        verifyAuthorised(presign, "POST");
        QCOMPARE(presign.body, QByteArray(R"({"bytes":3145728,"contentType":"image/png","fileId":"abcdef012345"})"));

        const HttpRequest put = http->requestsTo(QString::fromLatin1(kObjectPath)).value(0);
        QCOMPARE(put.method, QByteArray("PUT"));
        QCOMPARE(put.target, QByteArray("/storage/object?sig=a%2Fb"));
        QCOMPARE(put.header("content-type"), QByteArray("image/png"));
        QCOMPARE(put.header("content-length"), QByteArray::number(png.size()));
        QVERIFY(!put.hasHeader("authorization"));
        QVERIFY(put.body == png);

        const HttpRequest confirm = http->requestsTo(QString::fromLatin1(kConfirmPath)).value(0);
        verifyAuthorised(confirm, "POST");
        QCOMPARE(confirm.body, QByteArray(R"({"publish":true,"shotId":"shot/1 x"})"));

        // The caller saw the whole upload.
        // (Qt closes an upload with a (0, 0) event, which is passed on too.)
        const QPair<qint64, qint64> whole(png.size(), png.size());
        QVERIFY(progress.contains(whole));
        for (int i = 1; i < progress.size(); ++i) {
            if (progress[i].second > 0)
                QVERIFY(progress[i].first >= progress[i - 1].first);
        }

        // Reports go out without a token, under the encoded shot id, and the
        // upload ends with "done" at the full size (once from the progress,
        // once after the PUT).
        const auto doneReported = [this] {
            const QList<HttpRequest> reports = progressReports();
            return int(std::count_if(reports.cbegin(), reports.cend(), [](const HttpRequest& report) {
                return json(report.body).value(QLatin1String("done")).toBool();
            }));
        };
        QTRY_COMPARE(doneReported(), 2);
        // Room for a report too many to arrive.
        QTest::qWait(50);
        const QList<HttpRequest> reports = progressReports();
        QVERIFY(reports.size() <= progress.size() + 1);
        int doneReports = 0;
        for (const HttpRequest& report : reports) {
            QCOMPARE(report.method, QByteArray("POST"));
            QCOMPARE(report.target, QByteArray("/api/v1/uploads/progress/shot%2F1%20x"));
            QCOMPARE(report.header("content-type"), QByteArray("application/json"));
            QVERIFY(!report.hasHeader("authorization"));
            const QJsonObject body = json(report.body);
            QCOMPARE(body.keys(), QStringList({"done", "sent", "total"}));
            QCOMPARE(body.value(QLatin1String("total")).toInteger(), png.size());
            if (body.value(QLatin1String("done")).toBool()) {
                ++doneReports;
                QCOMPARE(body.value(QLatin1String("sent")).toInteger(), png.size());
            }
        }
        QCOMPARE(doneReports, 2);
    }

    void uploadPrivateConfirmsWithoutPublishing()
    {
        signIn();
        presignTo(QString::fromLatin1(kObjectPath));
        http->setRoute("PUT", QString::fromLatin1(kObjectPath), HttpResponse::text(201, ""));
        http->setRoute("POST", QString::fromLatin1(kConfirmPath),
                       HttpResponse::json(200, R"({"shotId":"shot-1","usedBytes":2.5e12})"));
        CloudConfirmResult result;
        QVERIFY(cloud->uploadPrivate(pngBytes(1000), QStringLiteral("f1"), &result, nullptr));
        QCOMPARE(http->requestsTo(QString::fromLatin1(kConfirmPath)).value(0).body,
                 QByteArray(R"({"publish":false,"shotId":"shot-1"})"));
        QCOMPARE(result.shotId, QStringLiteral("shot-1"));
        QVERIFY(result.publicUrl.isEmpty());
        QCOMPARE(result.usedBytes, 0); // outside the range of int
    }

    void publishedWithoutAddress()
    {
        signIn();
        presignTo(QString::fromLatin1(kObjectPath));
        http->setRoute("PUT", QString::fromLatin1(kObjectPath), HttpResponse::text(200, ""));
        http->setRoute("POST", QString::fromLatin1(kConfirmPath), HttpResponse::json(200, R"({"shotId":"shot-1"})"));
        http->setRoute("POST", QString::fromLatin1(kPublishPath), HttpResponse::json(200, R"({"publicUrl":""})"));
        QString error = QStringLiteral("untouched");
        CloudConfirmResult result;
        QVERIFY(!cloud->uploadAndPublish(pngBytes(100), QStringLiteral("f1"), nullptr, &result, &error, {}));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(result.shotId, QStringLiteral("shot-1"));
        QVERIFY(!cloud->publishExisting(QStringLiteral("shot-1"), nullptr, &error));
        QCOMPARE(error, QStringLiteral("untouched"));

        http->setRoute("POST", QString::fromLatin1(kPublishPath),
                       HttpResponse::json(200, R"({"publicUrl":"https:\/\/tavrinel.test/s/2"})"));
        QString publicUrl;
        QVERIFY(cloud->publishExisting(QStringLiteral("shot-2"), &publicUrl, &error));
        QCOMPARE(publicUrl, QStringLiteral("https://tavrinel.test/s/2"));
        const HttpRequest publish = http->requestsTo(QString::fromLatin1(kPublishPath)).last();
        verifyAuthorised(publish, "POST");
        QCOMPARE(publish.body, QByteArray(R"({"shotId":"shot-2"})"));
    }

    void errorAnswers_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QString>("code");
        QTest::newRow("server code") << HttpResponse::json(413, R"({"code":"CLOUD_IMAGE_REJECTED"})")
                                     << "CLOUD_IMAGE_REJECTED";
        QTest::newRow("unknown server code") << HttpResponse::json(409, R"({"code":"QUOTA_EXCEEDED","msg":"x"})")
                                             << "QUOTA_EXCEEDED";
        QTest::newRow("empty code") << HttpResponse::json(500, R"({"code":""})") << "UPLOAD_FAILED";
        QTest::newRow("code not a text") << HttpResponse::json(400, R"({"code":42})") << "UPLOAD_FAILED";
        QTest::newRow("no code") << HttpResponse::json(403, R"({"message":"forbidden"})") << "UPLOAD_FAILED";
        QTest::newRow("not JSON") << HttpResponse::text(502, "<html>Bad gateway</html>") << "UPLOAD_FAILED";
        QTest::newRow("not found") << HttpResponse::json(404, R"({"code":"SHOT_NOT_FOUND"})") << "SHOT_NOT_FOUND";
        QTest::newRow("closed without status") << HttpResponse::closeWithoutStatus() << "UPLOAD_FAILED";
    }

    void errorAnswers()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(QString, code);
        signIn();
        for (const char* path : {kPresignPath, kConfirmPath, kPublishPath, kExportPath, kAccountPath})
            http->setRoute("*", QString::fromLatin1(path), answer);
        QTemporaryDir dir;
        QString error;
        QVERIFY(!cloud->uploadAndPublish(pngBytes(10), QStringLiteral("f"), nullptr, nullptr, &error, {}));
        QCOMPARE(error, code);
        QVERIFY(http->requestsTo(QString::fromLatin1(kConfirmPath)).isEmpty());
        error.clear();
        QVERIFY(!cloud->confirm(QStringLiteral("s"), true, nullptr, &error));
        QCOMPARE(error, code);
        error.clear();
        QVERIFY(!cloud->publishExisting(QStringLiteral("s"), nullptr, &error));
        QCOMPARE(error, code);
        error.clear();
        QVERIFY(!cloud->exportAccount(dir.filePath(QStringLiteral("export.json")), &error));
        QCOMPARE(error, code);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("export.json"))));
        error.clear();
        QVERIFY(!cloud->deleteAccount(&error));
        QCOMPARE(error, code);
    }

    void errorBodyLoggedCut()
    {
        signIn();
        const QByteArray long_ = "{\"code\":\"X_FAILED\",\"detail\":\"" + QByteArray(1000, 'd') + "\"}";
        http->setRoute("POST", QString::fromLatin1(kPublishPath), HttpResponse::json(500, long_));
        LogCapture log;
        QVERIFY(!cloud->publishExisting(QStringLiteral("s"), nullptr, nullptr));
        const QStringList lines = log.lines().filter(QStringLiteral("CloudClient: error body"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith(QString::fromLatin1(long_.left(400))));
        QVERIFY(!log.contains(QStringLiteral("id-cloud")));
    }

    void notSignedInSendsNothing()
    {
        QString error;
        QVERIFY(!cloud->uploadAndPublish(pngBytes(10), QStringLiteral("f"), nullptr, nullptr, &error, {}));
        QCOMPARE(error, QStringLiteral("STORAGE_NEED_SIGN_IN"));
        error.clear();
        QVERIFY(!cloud->deleteAccount(&error));
        QCOMPARE(error, QStringLiteral("STORAGE_NEED_SIGN_IN"));
        QVERIFY(!cloud->exportAccount(QStringLiteral("/tmp/never"), &error));
        QCOMPARE(http->requestCount(), 0);
    }

    void serverNeverAnswers()
    {
        signIn();
        cloud->setTimeouts(300, 5000);
        http->setRoute("*", QString::fromLatin1(kPublishPath), HttpResponse::neverAnswer());
        http->setRoute("*", QString::fromLatin1(kAccountPath), HttpResponse::json(200, "{}").late(3000));
        QString error;
        QVERIFY(!cloud->publishExisting(QStringLiteral("s"), nullptr, &error));
        QCOMPARE(error, QStringLiteral("UPLOAD_FAILED"));
        error.clear();
        // A late answer is no answer; the deletion keeps the time-out's code.
        QVERIFY(!cloud->deleteAccount(&error));
        QCOMPARE(error, QStringLiteral("UPLOAD_FAILED"));
    }

    void failedPut_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("uploadMs");
        // How long the upload may go without moving a byte: short where that
        // ends it, a bound for a hang where bytes keep moving and another
        // limit must end it.
        QTest::addColumn<int>("transferMs");
        QTest::newRow("stops reading") << 64 * 1024 * 1024 << HttpResponse::stopReadingAfter(1024) << QString() << 60000
                                       << 300;
        QTest::newRow("never answers") << 4096 << HttpResponse::neverAnswer() << QString() << 60000 << 300;
        QTest::newRow("refused") << 4096 << HttpResponse::text(403, "<Error>SignatureDoesNotMatch</Error>")
                                 << QString() << 60000 << 300;
        QTest::newRow("closed") << 4096 << HttpResponse::closeWithoutStatus() << QString() << 60000 << 300;
        QTest::newRow("answers a page that never ends")
            << 4096 << HttpResponse::endlessBody(200) << QStringLiteral("answer larger than") << 60000 << kHangLimitMs;
        QTest::newRow("answers a byte now and then, past the upload's limit")
            << 4096 << HttpResponse::endlessBody(200, 50) << QStringLiteral("CloudClient: PUT not done within 1500 ms")
            << 1500 << kHangLimitMs;
    }

    void failedPut()
    {
        QFETCH(int, size);
        QFETCH(HttpResponse, answer);
        QFETCH(QString, logged);
        QFETCH(int, uploadMs);
        QFETCH(int, transferMs);
        signIn();
        cloud->setTimeouts(kHangLimitMs, transferMs, uploadMs);
        presignTo(QString::fromLatin1(kObjectPath) + QStringLiteral("?sig=storage-secret"));
        http->setRoute("PUT", QString::fromLatin1(kObjectPath), answer);
        const QByteArray png = pngBytes(size);
        QString shotId;
        QString error;
        LogCapture log;
        resetPeakResident();
        const qint64 residentBefore = peakResidentKb();
        QVERIFY(!cloud->presignAndPut(png, QStringLiteral("f"), &shotId, &error, {}));
        QCOMPARE(error, QStringLiteral("UPLOAD_FAILED"));
        // Ended by its own limit, not by the wait for moving bytes.
        if (!logged.isEmpty())
            QVERIFY(log.contains(logged));
        QVERIFY(!log.contains(QStringLiteral("storage-secret")));
        QCOMPARE(shotId, QStringLiteral("shot-1"));
        QVERIFY(http->requestsTo(QString::fromLatin1(kConfirmPath)).isEmpty());
        QVERIFY(!http->requestsTo(QString::fromLatin1(kObjectPath)).isEmpty());
        // The answer is held to the cap for answers, never more than twice it.
        const qint64 grownKb = peakResidentKb() - residentBefore;
        if (kResidentMeasuresHeld)
            QVERIFY2(grownKb < 2 * OutgoingRequest().maxBodyBytes / 1024, QByteArray::number(grownKb) + " KiB");
    }

    void presignAnswerGaps()
    {
        signIn();
        LogCapture log;
        // No upload address: the PUT cannot go anywhere.
        presignTo(QString());
        QString error;
        QVERIFY(!cloud->uploadAndPublish(pngBytes(10), QStringLiteral("f"), nullptr, nullptr, &error, {}));
        QCOMPARE(error, QStringLiteral("UPLOAD_FAILED"));
        QVERIFY(http->requestsTo(QString::fromLatin1(kConfirmPath)).isEmpty());

        // No shot id: the upload goes on, only the reports are skipped.
        presignTo(QString::fromLatin1(kObjectPath), QByteArray());
        http->setRoute("PUT", QString::fromLatin1(kObjectPath), HttpResponse::text(200, ""));
        http->setRoute("POST", QString::fromLatin1(kConfirmPath), HttpResponse::json(200, R"({"publicUrl":"https:\/\/p"})"));
        QVERIFY(cloud->uploadAndPublish(pngBytes(10), QStringLiteral("f"), nullptr, nullptr, &error, {}));
        QCOMPARE(http->requestsTo(QString::fromLatin1(kConfirmPath)).value(0).body,
                 QByteArray(R"({"publish":true,"shotId":""})"));
        QVERIFY(log.contains(QStringLiteral("CloudClient: progress POST skipped shot=")));
        QTest::qWait(50);
        QVERIFY(progressReports().isEmpty());
    }

    // The upload address comes from the server: one that is not a web address
    // must not make the upload write a local file or be reported as done.
    void presignAddressOffTheWebIsRefused()
    {
        signIn();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("overwritten"));
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
        existing.close();
        QJsonObject answer{{QStringLiteral("shotId"), QStringLiteral("shot-1")},
                           {QStringLiteral("uploadUrl"), QUrl::fromLocalFile(target).toString()}};
        http->setRoute("POST", QString::fromLatin1(kPresignPath),
                       HttpResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact)));
        QString error;
        QVERIFY(!cloud->uploadAndPublish(pngBytes(64), QStringLiteral("f"), nullptr, nullptr, &error, {}));
        QCOMPARE(error, QStringLiteral("UPLOAD_FAILED"));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("keep me"));
        QVERIFY(http->requestsTo(QString::fromLatin1(kConfirmPath)).isEmpty());
    }

    void progressReportDue_data()
    {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<bool>("due");
        QTest::newRow("first event") << qint64(1) << qint64(100) << qint64(1700000000000) << qint64(0) << true;
        QTest::newRow("150 ms later") << qint64(50) << qint64(100) << qint64(1150) << qint64(1000) << false;
        QTest::newRow("199 ms later") << qint64(50) << qint64(100) << qint64(1199) << qint64(1000) << false;
        QTest::newRow("200 ms later") << qint64(50) << qint64(100) << qint64(1200) << qint64(1000) << true;
        QTest::newRow("end right after") << qint64(100) << qint64(100) << qint64(1001) << qint64(1000) << true;
    }

    void progressReportDue()
    {
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        QFETCH(qint64, now);
        QFETCH(qint64, last);
        QFETCH(bool, due);
        QCOMPARE(CloudClient::progressReportDue(sent, total, now, last), due);
    }

    void progressEvents()
    {
        QList<qint64> seen;
        CloudClient::PutProgress upload{[&](qint64 sent, qint64) { seen << sent; }, QStringLiteral("s 1"), 0};
        LogCapture log;
        // An unknown total reaches the caller but is never reported.
        cloud->onPutUploadProgress(&upload, 0, 0);
        QVERIFY(log.contains(QStringLiteral("CloudClient: skip progress POST total=0")));
        QCOMPARE(upload.lastReportMs, qint64(0));
        cloud->onPutUploadProgress(&upload, 10, 100);
        const qint64 first = upload.lastReportMs;
        QVERIFY(first > 0);
        cloud->onPutUploadProgress(&upload, 20, 100);  // too soon after the first
        cloud->onPutUploadProgress(&upload, 100, 100); // the end always goes out
        QCOMPARE(seen, QList<qint64>({0, 10, 20, 100}));
        QVERIFY(http->waitForRequests(2));
        QTest::qWait(50);
        const QList<HttpRequest> reports = progressReports();
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports[0].body, QByteArray(R"({"done":false,"sent":10,"total":100})"));
        QCOMPARE(reports[1].body, QByteArray(R"({"done":true,"sent":100,"total":100})"));
        QCOMPARE(reports[0].target, QByteArray("/api/v1/uploads/progress/s%201"));

        // Nonsense values never go out.
        cloud->postUploadProgress(QString(), 1, 2, false);
        cloud->postUploadProgress(QStringLiteral("s"), -1, 2, false);
        cloud->postUploadProgress(QStringLiteral("s"), 1, 0, false);
        QCOMPARE(log.count(QStringLiteral("CloudClient: progress POST skipped shot=")), 3);
        QTest::qWait(50);
        QCOMPARE(progressReports().size(), 2);
    }

    void exportReplacesFile()
    {
        signIn();
        QByteArray data("{\"shots\":[1,2]}\n\0binary\xff", 24);
        http->setRoute("GET", QString::fromLatin1(kExportPath), HttpResponse::text(200, data, "application/json"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.json"));
        QVERIFY(writeFile(path, QByteArray(5000, 'o')));

        QString error;
        QVERIFY(cloud->exportAccount(path, &error));
        QVERIFY(error.isEmpty());
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), data);
        const HttpRequest request = http->requestsTo(QString::fromLatin1(kExportPath)).value(0);
        verifyAuthorised(request, "GET");
        QVERIFY(request.body.isEmpty());

        QVERIFY(!cloud->exportAccount(dir.filePath(QStringLiteral("missing/export.json")), &error));
        QCOMPARE(error, QStringLiteral("EXPORT_FAILED"));
    }

    // A page that never ends is cut at the program's cap for answers: the
    // export fails and the earlier file stays.
    void exportWhosePageNeverEnds()
    {
        signIn();
        // Room for 64 MiB through instrumented code on a busy machine, which
        // has taken more than 10 s; still a limit that tells the two ends apart.
        cloud->setTimeouts(60000, 60000);
        http->setRoute("GET", QString::fromLatin1(kExportPath), HttpResponse::endlessBody(200));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.json"));
        QVERIFY(writeFile(path, "earlier"));

        LogCapture log;
        QString error;
        QVERIFY(!cloud->exportAccount(path, &error));
        QCOMPARE(error, QStringLiteral("UPLOAD_FAILED"));
        // Ended at the cap, not at the request's time limit.
        QVERIFY(log.contains(QStringLiteral("answer larger than")));
        QVERIFY(!log.contains(QStringLiteral("CloudClient: no answer within")));
        QCOMPARE(readFile(path), QByteArray("earlier"));
        const qint64 cap = OutgoingRequest().maxBodyBytes;
        QVERIFY2(http->streamedBytes() < 2 * cap, QByteArray::number(http->streamedBytes()));
    }

    // An answer cut off mid-body (a connection dropped) is no answer: the
    // call fails, and an earlier export stays as it was.
    void anAnswerCutOffIsNoAnswer_data()
    {
        QTest::addColumn<bool>("exporting");
        QTest::newRow("export") << true;
        QTest::newRow("deletion") << false;
    }
    void anAnswerCutOffIsNoAnswer()
    {
        QFETCH(bool, exporting);
        signIn();
        QByteArray body = "{\"shots\":[" + QByteArray(200000, '1');
        body.replace(body.size() - 2, 2, "]}");
        const HttpResponse cut = HttpResponse::cutBodyAfter(200, body, 1038).withHeader("Content-Type",
                                                                                         "application/json");
        http->setRoute(exporting ? "GET" : "DELETE", QString::fromLatin1(exporting ? kExportPath : kAccountPath), cut);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.json"));
        QVERIFY(writeFile(path, "earlier export"));

        LogCapture log;
        QString error;
        QVERIFY(!(exporting ? cloud->exportAccount(path, &error) : cloud->deleteAccount(&error)));
        QCOMPARE(error, QStringLiteral("UPLOAD_FAILED"));
        QVERIFY(!log.contains(QStringLiteral("CloudClient: export wrote")));
        QVERIFY(!log.contains(QStringLiteral("CloudClient: account deleted")));
        QCOMPARE(readFile(path), QByteArray("earlier export"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"export.json"}));
    }

    void exportToFullDisk()
    {
        signIn();
        const QByteArray data(256 * 1024, 'x');
        http->setRoute("GET", QString::fromLatin1(kExportPath), HttpResponse::text(200, data, "application/json"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.json"));
        QVERIFY(writeFile(path, "earlier export"));

        LogCapture log;
        QString error;
        bool ok = true;
        {
            FileSizeLimit limit(16 * 1024);
            QVERIFY(limit.ok);
            ok = cloud->exportAccount(path, &error);
        }
        QVERIFY(!ok);
        QCOMPARE(error, QStringLiteral("EXPORT_FAILED"));
        QVERIFY(!log.contains(QStringLiteral("CloudClient: export wrote")));
        QCOMPARE(readFile(path), QByteArray("earlier export"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"export.json"}));
    }

    // Most exports are small enough to sit in the file's write buffer until
    // the end: the full disk refuses them only then.
    void smallExportOntoFullDisk_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::newRow("a line") << 40;
        QTest::newRow("4 KiB") << 4096;
        QTest::newRow("12 KiB") << 12 * 1024;
    }
    void smallExportOntoFullDisk()
    {
        if (FullDisk::folder().isEmpty()) {
            FullDisk::runRowInside();
            return;
        }
        QFETCH(int, bytes);
        signIn();
        http->setRoute("GET", QString::fromLatin1(kExportPath),
                       HttpResponse::text(200, QByteArray(bytes, 'x'), "application/json"));
        const QString dir = FullDisk::folder() + QStringLiteral("/exports");
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/export.json");
        QVERIFY(writeFile(path, "earlier export"));
        QVERIFY(FullDisk::fill());

        LogCapture log;
        QString error;
        QVERIFY(!cloud->exportAccount(path, &error));
        QCOMPARE(error, QStringLiteral("EXPORT_FAILED"));
        QVERIFY(log.contains(QStringLiteral("CloudClient: export write failed")));
        QCOMPARE(readFile(path), QByteArray("earlier export"));
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList({"export.json"}));
    }

    void deleteAccount()
    {
        signIn();
        http->setRoute("DELETE", QString::fromLatin1(kAccountPath), HttpResponse::text(204, ""));
        QString error;
        QVERIFY(cloud->deleteAccount(&error));
        QVERIFY(error.isEmpty());
        const HttpRequest request = http->requestsTo(QString::fromLatin1(kAccountPath)).value(0);
        verifyAuthorised(request, "DELETE");
        QVERIFY(request.body.isEmpty());
        // The session is the caller's business.
        QVERIFY(session->hasSession());
    }

    void bearerTokenNeverFollowsARedirectToAnotherOrigin()
    {
        signIn();
        HttpFixture elsewhere;
        elsewhere.setDefaultResponse(HttpResponse::text(204, ""));
        HttpResponse moved = HttpResponse::text(307, "");
        moved.headers.append({"Location", elsewhere.url(QStringLiteral("/collect")).toEncoded()});
        http->setRoute("DELETE", QString::fromLatin1(kAccountPath), moved);
        QString error;
        QVERIFY(!cloud->deleteAccount(&error));
        QVERIFY(!error.isEmpty());
        for (const HttpRequest& request : elsewhere.requests())
            QVERIFY(!request.hasHeader("authorization"));
    }
};

QTEST_GUILESS_MAIN(TestCloudClient)
#include "tst_cloud_client.moc"
