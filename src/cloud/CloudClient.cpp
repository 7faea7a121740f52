/*
 * Talks to the cloud API and to the storage addresses it hands out, waiting on each call in a
 * local event loop. authorizedJson is the common path: it gets an ID token from the session, sends
 * JSON with a bearer header, and turns a failed answer into the code field of the body, or
 * UPLOAD_FAILED. An upload calls presign, then PUTs the PNG to the returned address, then
 * confirms. Progress reports are the only calls that do not wait: each one's reply cleans itself
 * up when it finishes, or is aborted by its own timer.
 */
#include "cloud/CloudClient.h"

#include "cloud/AuthSession.h"
#include "core/Config.h"
#include "core/HttpClient.h"
#include "core/HttpReply.h"
#include "platform/linux/WholeFile.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

// Callers may pass a null error pointer, so every error code is written through this helper.
void setError(QString* error, const QString& code)
{
    if (error)
        *error = code;
}

QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject jsonObject(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

// Keeps logged error bodies to their first 400 characters.
QString bodyHead(const QByteArray& body)
{
    return QString::fromUtf8(body).left(400);
}

// Anything but a whole number that fits in an int becomes 0. For example, 3.5 gives 0, 1e12 gives
// 0, and the string "12" gives 0 because it is not a JSON number.
int intOrZero(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (std::floor(number) != number || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return 0;
    return int(number);
}

} // namespace

CloudClient::CloudClient(AuthSession* session, HttpClient* http) : session(session), http(http) {}

void CloudClient::setTimeouts(int requestMs, int transferMs, int uploadMs, int progressReportMs)
{
    requestTimeoutMs = requestMs;
    transferTimeoutMs = transferMs;
    uploadTimeoutMs = uploadMs;
    progressReportTimeoutMs = progressReportMs;
}

bool CloudClient::authorizedJson(const QString& method, const QString& path, const QByteArray& body,
                                 QByteArray* reply, QString* error)
{
    QString idToken;
    // With no token the request is never sent, and the error is whatever the session reported.
    if (!session->ensureIdToken(&idToken, error))
        return false;

    const QUrl address(Config::apiBaseUrl() + path);
    OutgoingRequest request(address);
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Authorization", "Bearer " + idToken.toUtf8());
    // The request carries a secret: never let a redirect hand it to another host.
    request.redirects = OutgoingRequest::Redirects::SameOrigin;
    qInfo().noquote() << "CloudClient:" << method << address.toString(QUrl::RemoveQuery);

    // GET goes through its own call, and every other verb, with its body, through the
    // custom-request call.
    HttpReply* answer = method == QLatin1String("GET")
                            ? http->get(request)
                            : http->sendCustomRequest(request, method.toLatin1(), body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Both signals are connected before the wait starts. The isFinished check below covers a reply
    // that finished before the loop could run.
    QObject::connect(answer, &HttpReply::finished, &loop, &QEventLoop::quit);
    timer.start(requestTimeoutMs);
    if (!answer->isFinished())
        loop.exec();

    // Still unfinished here means the timer ended the wait. Even non-upload calls then report
    // UPLOAD_FAILED.
    if (!answer->isFinished()) {
        qWarning().noquote().nospace() << "CloudClient: no answer within " << requestTimeoutMs << " ms " << method
                                       << " " << address.toString(QUrl::RemoveQuery);
        answer->abort();
        answer->deleteLater();
        setError(error, QStringLiteral("UPLOAD_FAILED"));
        return false;
    }

    const QByteArray data = answer->readAll();
    const int status = answer->status();
    const int networkError = answer->error();
    const bool succeeded = answer->succeeded();
    answer->deleteLater();
    // The body is handed back on failure too, so callers can inspect an error answer.
    if (reply)
        *reply = data;
    qInfo().noquote().nospace() << "CloudClient: status=" << status << " bytes=" << data.size()
                                << " networkError=" << networkError;
    if (succeeded)
        return true;

    // The error code comes from the body's "code" field. An empty code, or a body that is not
    // JSON, falls back to UPLOAD_FAILED.
    const QString code = jsonObject(data).value(QLatin1String("code")).toString();
    setError(error, code.isEmpty() ? QStringLiteral("UPLOAD_FAILED") : code);
    qWarning().noquote() << "CloudClient: error body" << bodyHead(data);
    return false;
}

bool CloudClient::presignAndPut(const QByteArray& png, const QString& fileId, QString* shotId, QString* error,
                                const ProgressFunction& progress)
{
    qInfo().noquote().nospace() << "CloudClient: presign fileId=" << fileId << " bytes=" << png.size();
    // The presign request states the size, the PNG type and the caller's file id.
    QJsonObject presign;
    presign.insert(QStringLiteral("bytes"), qint64(png.size()));
    presign.insert(QStringLiteral("contentType"), QStringLiteral("image/png"));
    presign.insert(QStringLiteral("fileId"), fileId);
    QByteArray presignAnswer;
    if (!authorizedJson(QStringLiteral("POST"), QStringLiteral("/v1/uploads/presign"), compactJson(presign),
                        &presignAnswer, error))
        return false;

    const QJsonObject answer = jsonObject(presignAnswer);
    const QString serverShotId = answer.value(QLatin1String("shotId")).toString();
    const QString uploadUrl = answer.value(QLatin1String("uploadUrl")).toString();
    // The shot id is handed back as soon as presign succeeds, so a caller still has it if the PUT
    // or a later step fails.
    if (shotId)
        *shotId = serverShotId;
    qInfo().noquote().nospace() << "CloudClient: presigned shotId=" << serverShotId << " bytes=" << png.size()
                                << " fileId=" << fileId;

    // The address is the server's word: anything but a web address (a file:
    // one would have the PUT write over a local file) is not sent anywhere.
    const QUrl uploadAddress(uploadUrl);
    const QString scheme = uploadAddress.scheme().toLower();
    if (!uploadAddress.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        qWarning().noquote().nospace() << "CloudClient: PUT refused, upload address is not a web address scheme="
                                       << scheme << " chars=" << uploadUrl.size();
        setError(error, QStringLiteral("UPLOAD_FAILED"));
        return false;
    }

    OutgoingRequest request{uploadAddress};
    request.setHeader("Content-Type", "image/png");
    request.setHeader("Content-Length", QByteArray::number(qint64(png.size())));
    // This limit applies per request, to a transfer that stalls. uploadTimeoutMs below bounds the
    // whole PUT.
    request.transferTimeoutMs = transferTimeoutMs;
    HttpReply* reply = http->put(request, png);

    QEventLoop loop;
    // lastReportMs starts at 0, so the first progress event with a known total is always reported,
    // since the current epoch time is far past the interval.
    PutProgress upload{progress, serverShotId, 0};
    QObject::connect(reply, &HttpReply::finished, &loop, &QEventLoop::quit);
    // Bound to the wait: no progress is handled once this call has returned.
    QObject::connect(reply, &HttpReply::uploadProgress, &loop,
                     [this, &upload](qint64 sent, qint64 total) { onPutUploadProgress(&upload, sent, total); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(uploadTimeoutMs);
    if (!reply->isFinished())
        loop.exec();
    // A timed-out PUT is aborted and then read like any other failed reply, so it ends in
    // UPLOAD_FAILED below.
    if (!reply->isFinished()) {
        qWarning().noquote().nospace() << "CloudClient: PUT not done within " << uploadTimeoutMs << " ms";
        reply->abort();
    }

    const int networkError = reply->error();
    const int status = reply->status();
    const bool succeeded = reply->succeeded();
    const QByteArray body = reply->readAll();
    // Qt's text can name the address, whose query is the storage's signature.
    QString errorText = reply->errorString();
    // The address is replaced in its plain, display and encoded forms, because the error text may
    // contain any of them.
    for (const QString& form : {request.url.toString(), request.url.toDisplayString(),
                                QString::fromLatin1(request.url.toEncoded())}) {
        if (!form.isEmpty())
            errorText.replace(form, QStringLiteral("<upload address>"));
    }
    reply->deleteLater();
    qInfo().noquote().nospace() << "CloudClient: PUT status=" << status << " networkError=" << int(networkError)
                                << " error=" << (networkError == HttpReply::kNoError ? QString() : errorText);

    if (succeeded) {
        // A final report with sent equal to total and done set is sent once the PUT succeeds, even
        // if the last progress event was throttled.
        postUploadProgress(serverShotId, png.size(), png.size(), true);
        return true;
    }
    qWarning().noquote().nospace() << "CloudClient: PUT failed status=" << status << " body=" << bodyHead(body);
    setError(error, QStringLiteral("UPLOAD_FAILED"));
    return false;
}

bool CloudClient::progressReportDue(qint64 sent, qint64 total, qint64 nowMs, qint64 lastReportMs)
{
    // A report is due at the end, or once 200 ms have passed. With last=1000, now=1199 gives 199 >
    // 199, which is false; now=1200 gives true.
    return sent >= total || nowMs - lastReportMs > kProgressIntervalMs - 1;
}

void CloudClient::onPutUploadProgress(PutProgress* upload, qint64 sent, qint64 total)
{
    qInfo().noquote().nospace() << "CloudClient: PUT progress sent=" << sent << " total=" << total;
    // The caller's callback sees every event, including those with an unknown or zero total and
    // those throttled below.
    if (upload->progress)
        upload->progress(sent, total);
    // With a total under 1 there is nothing to show as a fraction, and postUploadProgress would
    // refuse it anyway.
    if (total < 1) {
        qInfo().noquote().nospace() << "CloudClient: skip progress POST total=" << total
                                    << " shot=" << upload->shotId;
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!progressReportDue(sent, total, now, upload->lastReportMs))
        return;
    upload->lastReportMs = now;
    postUploadProgress(upload->shotId, sent, total, sent >= total);
}

void CloudClient::postUploadProgress(const QString& shotId, qint64 sent, qint64 total, bool done)
{
    // Reports with a negative sent, a total that is not positive, or no shot id are logged and
    // never sent.
    if (sent < 0 || total <= 0 || shotId.isEmpty()) {
        qWarning().noquote().nospace() << "CloudClient: progress POST skipped shot=" << shotId << " sent=" << sent
                                       << " total=" << total << " done=" << done;
        return;
    }
    QJsonObject report;
    report.insert(QStringLiteral("sent"), sent);
    report.insert(QStringLiteral("total"), total);
    report.insert(QStringLiteral("done"), done);
    const QByteArray body = compactJson(report);
    const QString address = Config::apiBaseUrl() + QStringLiteral("/v1/uploads/progress/")
                            + QString::fromLatin1(QUrl::toPercentEncoding(shotId));
    OutgoingRequest request{QUrl(address)};
    request.setHeader("Content-Type", "application/json");
    HttpReply* reply = http->post(request, body);
    qInfo().noquote().nospace() << "CloudClient: progress POST shot=" << shotId << " sent=" << sent
                                << " total=" << total << " done=" << done << " bytes=" << body.size();
    // The reply serves as the context object, so the handler runs only while the reply exists and
    // deletes it once it has finished.
    QObject::connect(reply, &HttpReply::finished, reply, [reply, shotId] {
        qInfo().noquote().nospace() << "CloudClient: progress POST finished shot=" << shotId
                                    << " status=" << reply->status()
                                    << " networkError=" << int(reply->error());
        reply->deleteLater();
    });
    // Progress, not data: one that hangs must not hold a connection the
    // host's other requests wait for.
    QTimer::singleShot(progressReportTimeoutMs, reply, [reply, shotId, limit = progressReportTimeoutMs] {
        if (reply->isFinished())
            return;
        qWarning().noquote().nospace() << "CloudClient: progress POST dropped, no answer within " << limit
                                       << " ms shot=" << shotId;
        reply->abort();
    });
}

bool CloudClient::confirm(const QString& shotId, bool publish, CloudConfirmResult* result, QString* error)
{
    QJsonObject request;
    request.insert(QStringLiteral("shotId"), shotId);
    request.insert(QStringLiteral("publish"), publish);
    QByteArray data;
    if (!authorizedJson(QStringLiteral("POST"), QStringLiteral("/v1/uploads/confirm"), compactJson(request), &data,
                        error))
        return false;
    // A body that is not an object gives empty strings, 0 bytes and no evicted ids, and the call
    // still returns true.
    const QJsonObject answer = jsonObject(data);
    if (result) {
        result->shotId = answer.value(QLatin1String("shotId")).toString();
        result->publicUrl = answer.value(QLatin1String("publicUrl")).toString();
        result->usedBytes = intOrZero(answer.value(QLatin1String("usedBytes")));
        // The list is cleared first, so a reused result does not keep ids from an earlier call.
        result->evictedIds.clear();
        const QJsonArray evicted = answer.value(QLatin1String("evictedIds")).toArray();
        for (const QJsonValue& id : evicted)
            result->evictedIds.append(id.isString() ? id.toString() : id.toVariant().toString());
    }
    qInfo().noquote().nospace() << "CloudClient: confirmed shotId=" << shotId << " publish=" << publish;
    return true;
}

bool CloudClient::uploadPrivate(const QByteArray& png, const QString& fileId, CloudConfirmResult* result,
                                QString* error)
{
    QString shotId;
    // No progress callback is passed, but reports to the API are still sent during the PUT.
    if (!presignAndPut(png, fileId, &shotId, error, {}))
        return false;
    return confirm(shotId, false, result, error);
}

bool CloudClient::uploadAndPublish(const QByteArray& png, const QString& fileId, QString* publicUrl,
                                   CloudConfirmResult* result, QString* error, const ProgressFunction& progress)
{
    QString shotId;
    if (!presignAndPut(png, fileId, &shotId, error, progress))
        return false;
    CloudConfirmResult local;
    // A local result is used when the caller passes none, because the public URL is read from it.
    CloudConfirmResult* target = result ? result : &local;
    if (!confirm(shotId, true, target, error))
        return false;
    if (publicUrl)
        *publicUrl = target->publicUrl;
    // An empty public URL counts as failure but writes no error code, so error keeps whatever it
    // held before.
    if (target->publicUrl.isEmpty()) {
        qWarning().noquote().nospace() << "CloudClient: confirm answer without publicUrl shotId=" << shotId;
        return false;
    }
    return true;
}

bool CloudClient::publishExisting(const QString& shotId, QString* publicUrl, QString* error)
{
    QJsonObject request;
    request.insert(QStringLiteral("shotId"), shotId);
    QByteArray data;
    if (!authorizedJson(QStringLiteral("POST"), QStringLiteral("/v1/shots/publish"), compactJson(request), &data,
                        error))
        return false;
    const QString address = jsonObject(data).value(QLatin1String("publicUrl")).toString();
    if (publicUrl)
        *publicUrl = address;
    // As in uploadAndPublish, a missing URL returns false without setting an error code.
    if (address.isEmpty()) {
        qWarning().noquote().nospace() << "CloudClient: publish answer without publicUrl shotId=" << shotId;
        return false;
    }
    qInfo().noquote().nospace() << "CloudClient: published shotId=" << shotId;
    return true;
}

bool CloudClient::exportAccount(const QString& path, QString* error)
{
    QByteArray data;
    if (!authorizedJson(QStringLiteral("GET"), QStringLiteral("/v1/account/export"), QByteArray(), &data, error))
        return false;
    // A full disk leaves any earlier file at the path as it was, and is reported.
    QString writeError;
    if (!WholeFile::write(path, data, &writeError)) {
        qWarning().noquote().nospace() << "CloudClient: export write failed path=" << path << " bytes=" << data.size()
                                       << " error=" << writeError;
        setError(error, QStringLiteral("EXPORT_FAILED"));
        return false;
    }
    qInfo().noquote().nospace() << "CloudClient: export wrote path=" << path << " bytes=" << data.size();
    return true;
}

bool CloudClient::deleteAccount(QString* error)
{
    if (authorizedJson(QStringLiteral("DELETE"), QStringLiteral("/v1/account"), QByteArray(), nullptr, error)) {
        qInfo().noquote() << "CloudClient: account deleted";
        return true;
    }
    // A failure that left no code, for example a token step that wrote none, still reports a code.
    if (error && error->isEmpty())
        *error = QStringLiteral("DELETE_ACCOUNT_FAILED");
    qWarning().noquote().nospace() << "CloudClient: account deletion failed error=" << (error ? *error : QString());
    return false;
}
