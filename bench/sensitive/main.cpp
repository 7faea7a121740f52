// Full sensitive-region scan of a 1920x1080 rendered screenshot, beside the
// command-line text recogniser on the same image.
//
//   bench_sensitive [runs] [--keep shot.png] [--verbose]
//
// Reports the median time of each, their ratio (target: the scan is no slower
// than the command-line recognition alone) and the recall of the planted
// secrets (target: all found).

#include "imaging/DetectSensitive.h"
#include "imaging/RenderedShot.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <cstdio>

namespace {

bool verbose = false;

void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (verbose || (type != QtInfoMsg && type != QtDebugMsg))
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0);
}

QList<rendered::Line> benchLines()
{
    using rendered::Line;
    const int face = int(SensitiveKind::Face);
    Q_UNUSED(face);
    const int phone = int(SensitiveKind::Phone);
    const int email = int(SensitiveKind::Email);
    const int key = int(SensitiveKind::ApiKey);
    return {
        Line{{QStringLiteral("Release checklist for the billing service, reviewed on Monday by the platform team")}},
        Line{{QStringLiteral("Owner: ")}, {QStringLiteral("jane.doe@example.com"), email}, {QStringLiteral(" (backup ")},
             {QStringLiteral("ops-team@acme.io"), email}, {QStringLiteral(")")}},
        Line{{QStringLiteral("On call: ")}, {QStringLiteral("+1 415 555 0132"), phone}, {QStringLiteral(" or ")},
             {QStringLiteral("(212) 555-0187"), phone}},
        Line{{QStringLiteral("London office ")}, {QStringLiteral("+44 20 7946 0958"), phone},
             {QStringLiteral(", docs at https://docs.example.com/start")}},
        Line{{QStringLiteral("OPENAI_API_KEY=")}, {QStringLiteral("sk-proj-Ab3dEf5gH7iJ9kL2mN4oP6qR8sT"), key}},
        Line{{QStringLiteral("aws_access_key_id = ")}, {QStringLiteral("AKIAIOSFODNN7EXAMPLE"), key}},
        Line{{QStringLiteral("GITHUB_TOKEN=")}, {QStringLiteral("ghp_16C7e42F292c6912E7710c838347Ae178B4a"), key}},
        Line{{QStringLiteral("STRIPE_KEY=")}, {QStringLiteral("sk_live_51HqLyjWDarjtT1zdp7dc"), key}},
        Line{{QStringLiteral("SLACK_BOT=")}, {QStringLiteral("xoxb-2048-1024-AbCdEfGhIjKlMnOp"), key}},
        Line{{QStringLiteral("The quick brown fox jumps over the lazy dog, build 2024-05-17, version 3.14.2")}},
        Line{{QStringLiteral("Deploys run at 09:30 UTC; rollbacks need two approvals and a ticket number 48213")}},
        Line{{QStringLiteral("Questions go to the channel, not to individual engineers, thank you")}},
    };
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("runs"), QStringLiteral("timed runs of each (default 5)"));
    QCommandLineOption keep(QStringLiteral("keep"), QStringLiteral("write the screenshot here"), QStringLiteral("file"));
    QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("print the scan's log"));
    parser.addOption(keep);
    parser.addOption(verboseOption);
    parser.process(app);
    verbose = parser.isSet(verboseOption);
    const int runs = qMax(1, parser.positionalArguments().value(0, QStringLiteral("5")).toInt());
    qInstallMessageHandler(quietHandler);

    const QImage photo(QStringLiteral(TAV_SOURCE_DIR "/tests/imaging/fixtures/person.png"));
    if (photo.isNull()) {
        std::fprintf(stderr, "bench: fixture photo missing\n");
        return 1;
    }
    const rendered::Shot shot = rendered::renderShot(QSize(1920, 1080), benchLines(), photo);

    QTemporaryDir dir;
    const QString path = parser.isSet(keep) ? parser.value(keep) : dir.filePath(QStringLiteral("shot.png"));
    if (!shot.image.save(path)) {
        std::fprintf(stderr, "bench: cannot write %s\n", qPrintable(path));
        return 1;
    }
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));

    QList<double> scanTimes;
    QList<double> scanCpu;
    QList<double> cliTimes;
    QList<double> cliSingleTimes;
    QList<SensitiveHit> hits;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        const std::clock_t cpuStart = std::clock();
        timer.start();
        QString error;
        hits = detectSensitive(shot.image, SensitiveMask::All, &error);
        scanTimes.append(timer.nsecsElapsed() / 1e6);
        scanCpu.append(double(std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC);
        if (!error.isEmpty())
            std::fprintf(stderr, "bench: scan error %s\n", qPrintable(error));

        if (!tesseract.isEmpty()) {
            QProcess process;
            timer.restart();
            process.start(tesseract, {path, QStringLiteral("stdout")});
            process.waitForFinished(300000);
            cliTimes.append(timer.nsecsElapsed() / 1e6);

            // The same with one thread, as the scan's recogniser runs: on a
            // busy machine the library's spinning thread team costs a lot.
            QProcess single;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
            single.setProcessEnvironment(env);
            timer.restart();
            single.start(tesseract, {path, QStringLiteral("stdout")});
            single.waitForFinished(300000);
            cliSingleTimes.append(timer.nsecsElapsed() / 1e6);
        }
    }

    int found = 0;
    for (const rendered::Planted& planted : shot.planted) {
        const bool hit = std::any_of(hits.begin(), hits.end(), [&](const SensitiveHit& h) {
            return h.kind == planted.kind && h.rect.contains(planted.rect);
        });
        found += hit;
        std::printf("  %-6s %-42s (%d,%d %dx%d) %s\n", hit ? "found" : "MISSED", qPrintable(planted.text),
                    planted.rect.x(), planted.rect.y(), planted.rect.width(), planted.rect.height(),
                    planted.kind == int(SensitiveKind::Phone) ? "phone"
                        : planted.kind == int(SensitiveKind::Email) ? "e-mail"
                                                                    : "API key");
    }
    const bool faceFound = std::any_of(hits.begin(), hits.end(), [&](const SensitiveHit& h) {
        return h.kind == int(SensitiveKind::Face) && shot.photoRect.contains(h.rect.center());
    });
    int unexpected = 0;
    for (const SensitiveHit& h : hits) {
        const bool known = (h.kind == int(SensitiveKind::Face) && shot.photoRect.contains(h.rect.center()))
            || std::any_of(shot.planted.begin(), shot.planted.end(), [&](const rendered::Planted& p) {
                   return p.kind == h.kind && h.rect.intersects(p.rect);
               });
        if (!known) {
            ++unexpected;
            std::printf("  unexpected hit kind=%d at %d,%d %dx%d\n", h.kind, h.rect.x(), h.rect.y(), h.rect.width(),
                        h.rect.height());
        }
    }
    std::printf("  %-6s face in the photo\n", faceFound ? "found" : "MISSED");

    const double scan = median(scanTimes);
    std::printf("scan (all kinds, 1920x1080): median %.0f ms over %d runs (CPU %.0f ms)\n", scan, runs,
                median(scanCpu));
    if (!cliTimes.isEmpty()) {
        const double cli = median(cliTimes);
        std::printf("tesseract command line:      median %.0f ms over %d runs\n", cli, runs);
        std::printf("  same, OMP_THREAD_LIMIT=1:  median %.0f ms\n", median(cliSingleTimes));
        std::printf("ratio scan / command line: %.2f (target <= 1.00)\n", scan / cli);
    } else {
        std::printf("tesseract command line: not installed, no comparison\n");
    }
    std::printf("recall: %d of %d planted secrets, face %s; unexpected hits: %d\n", found, int(shot.planted.size()),
                faceFound ? "found" : "missed", unexpected);
    return 0;
}
