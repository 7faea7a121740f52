// The sensitive-region scan over a corpus of screenshots drawn in code (text
// in fourteen font families at 12-30 px, light and dark, selected, inverted
// and faint rows; chat windows, terminals, editors and contact tables with
// numbers that are no phone numbers; photos with and without people; colour
// emoji, smiley icons and avatars; single windows picked with their title
// bar and a strip of the desktop), each beside the command-line text
// recogniser on the same image.
//
//   bench_sensitive [--runs N] [--only text|scenes|windows|photos|drawn|avatars] [--name TEXT] [--cli single|plain|none]
//                   [--keep DIR] [--misses] [--verbose]
//
// Prints, per kind and per class of shot, how many planted items one hit
// covers whole (recall) and how many hits fall on nothing planted (false
// hits; on ordinary text and decoys, too), and per shot the time
// of the scan over the time of the command line (target: at most 1.00 on
// every shot). The command line runs with one thread unless told "plain":
// the library's thread team spins, and on a loaded machine it takes many
// times longer than one thread does, which would flatter the scan.

#include "imaging/AvatarCorpus.h"
#include "imaging/SensitiveScenes.h"
#include "imaging/DetectSensitive.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

// Set from --verbose before quietHandler is installed; the handler reads it on every message, so
// the scan's info and debug lines stay silent unless asked for.
bool verbose = false;

// Warnings, criticals and fatals always reach stderr; info and debug messages reach it only with
// --verbose.
void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (verbose || (type != QtInfoMsg && type != QtDebugMsg))
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Takes the list by value and sorts the copy. An empty list gives 0, which is what makes the
// command-line median 0 when the recogniser never ran. Example: {3, 1, 2} gives 2; {4, 1, 3, 2}
// sorts to {1, 2, 3, 4} and gives (2 + 3) / 2 = 2.5.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0);
}

const char* kindName(int kind)
{
    switch (kind) {
    case 1: return "face";
    case 2: return "phone";
    case 3: return "e-mail";
    case 4: return "API key";
    default: return "?";
    }
}

// A hit covers a planted item only when their kinds match. For the text kinds the hit must contain
// the whole planted rectangle, so a hit over half a phone number is a miss. For a face, the hit
// must hold the face's centre and overlap at least half its area. Example: a planted face at (0,0)
// sized 100x100 and a hit at (20,20) sized 100x100 overlap 80x80 = 6400 ≥ 5000, with the centre
// inside, so the face counts as covered.
bool coversWhole(const SensitiveHit& hit, const rendered::Planted& planted)
{
    if (hit.kind != planted.kind)
        return false;
    if (planted.kind != int(SensitiveKind::Face))
        return hit.rect.contains(planted.rect);
    // A face: the hit holds the face's centre and most of it.
    const QRect inter = hit.rect.intersected(planted.rect);
    return hit.rect.contains(planted.rect.center())
        && double(inter.width()) * inter.height() >= 0.5 * planted.rect.width() * planted.rect.height();
}

// Counters for one kind (or one kind within one class of shot). planted and covered give the
// recall; falseHits counts hits that touch no planted item of their own kind.
struct Tally {
    int planted = 0;
    int covered = 0;
    int falseHits = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform is used unless the caller chose one, so the QGuiApplication that the
    // corpus needs for its fonts starts without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("timed runs of each (default 1)"),
                                  QStringLiteral("n"), QStringLiteral("1"));
    QCommandLineOption onlyOption(QStringLiteral("only"), QStringLiteral("text, scenes, windows, photos, drawn or avatars"),
                                  QStringLiteral("set"));
    QCommandLineOption nameOption(QStringLiteral("name"), QStringLiteral("only shots whose name holds this"),
                                  QStringLiteral("text"));
    QCommandLineOption keepOption(QStringLiteral("keep"), QStringLiteral("write the shots into this folder"),
                                  QStringLiteral("dir"));
    QCommandLineOption cliOption(QStringLiteral("cli"), QStringLiteral("single (default), plain or none"),
                                 QStringLiteral("mode"), QStringLiteral("single"));
    QCommandLineOption missesOption(QStringLiteral("misses"), QStringLiteral("list every miss and false hit"));
    QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("print the scan's log"));
    parser.addOptions({runsOption, onlyOption, nameOption, cliOption, keepOption, missesOption, verboseOption});
    parser.process(app);
    verbose = parser.isSet(verboseOption);
    const bool listMisses = parser.isSet(missesOption);
    // A non-numeric value (toInt gives 0) or any value below 1 still gives one run.
    const int runs = qMax(1, parser.value(runsOption).toInt());
    const QString only = parser.value(onlyOption);
    qInstallMessageHandler(quietHandler);

    // The sets are appended in this fixed order, and a shot's index in the final list names its
    // file. --only and --name therefore change which shot becomes shot-00.png.
    QList<corpus::Shot> shots;
    if (only.isEmpty() || only == QLatin1String("text"))
        shots += corpus::textShots();
    if (only.isEmpty() || only == QLatin1String("scenes"))
        shots += corpus::sceneShots();
    if (only.isEmpty() || only == QLatin1String("windows"))
        shots += corpus::windowShots();
    if (only.isEmpty() || only == QLatin1String("photos"))
        shots += corpus::photoShots();
    if (only.isEmpty() || only == QLatin1String("drawn"))
        shots += corpus::drawnFaceShots();
    // Avatar shots without a group are put in an "avatars" class of their own, so their figures
    // don't land under an empty class name.
    if (only.isEmpty() || only == QLatin1String("avatars")) {
        for (corpus::Shot& shot : corpus::avatarShots()) {
            if (shot.group.isEmpty())
                shot.group = QStringLiteral("avatars");
            shots.append(shot);
        }
    }
    // A case-sensitive substring match on the shot's name; it runs after the sets are merged, so
    // it can narrow any of them.
    if (parser.isSet(nameOption))
        shots.removeIf([&](const corpus::Shot& shot) { return !shot.name.contains(parser.value(nameOption)); });

    // The temporary folder is removed when main returns. With --keep, the shots go to the given
    // folder, are created there if needed, and remain.
    QTemporaryDir temp;
    const QString dir = parser.isSet(keepOption) ? parser.value(keepOption) : temp.path();
    QDir().mkpath(dir);
    const QString cliMode = parser.value(cliOption);
    // An empty path, from --cli none or from no tesseract on PATH, turns the command line off for
    // every shot. The ratios then stay 0 and the time line at the end is replaced.
    const QString tesseract = cliMode == QLatin1String("none")
        ? QString()
        : QStandardPaths::findExecutable(QStringLiteral("tesseract"));

    // The first scan opens the engines' module and reads the face cascades,
    // once per process; no shot should carry that.
    {
        QImage warmUp(64, 64, QImage::Format_RGB32);
        warmUp.fill(Qt::white);
        detectSensitive(warmUp, SensitiveMask::All, nullptr);
    }

    // Keyed by kind number and by group name in ordered maps, so the report lists kinds in numeric
    // order and classes alphabetically.
    std::map<int, Tally> tallies;
    std::map<QString, std::map<int, Tally>> classTallies;
    std::map<QString, int> classOrdinaryHits;
    // ordinaryHits counts false hits of any kind on regions marked ordinary. drawnFaceHits counts
    // only false face hits on regions marked as having no faces.
    int ordinaryHits = 0, drawnFaceHits = 0;
    double worstRatio = 0.0, scanTotal = 0.0, cliTotal = 0.0;
    QString worstShot;
    std::printf("%-28s %9s %9s %6s  %s\n", "shot", "scan ms", "cli ms", "ratio", "found/planted, false hits");
    for (qsizetype s = 0; s < shots.size(); ++s) {
        const corpus::Shot& shot = shots[s];
        // The index is zero-padded to two digits: shot 7 gives shot-07.png, and shot 123 gives
        // shot-123.png.
        const QString path = QStringLiteral("%1/shot-%2.png").arg(dir).arg(s, 2, 10, QLatin1Char('0'));
        // Written before the timed runs because the command line reads the file, while the scan
        // works on the image in memory. The result of the save is not checked.
        shot.image.save(path);
        QList<double> scanTimes, cliTimes;
        QList<SensitiveHit> hits;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            QString error;
            // Every run overwrites hits, so only the last run's hits are scored, while all runs
            // feed the median time.
            hits = detectSensitive(shot.image, SensitiveMask::All, &error);
            scanTimes.append(timer.nsecsElapsed() / 1e6);
            if (!error.isEmpty())
                std::fprintf(stderr, "bench: scan error %s on %s\n", qPrintable(error), qPrintable(shot.name));
            if (!tesseract.isEmpty()) {
                QProcess process;
                // Any mode other than "plain", including a misspelt one, gets the one-thread
                // limit.
                if (cliMode != QLatin1String("plain")) {
                    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
                    process.setProcessEnvironment(env);
                }
                timer.restart();
                process.start(tesseract, {path, QStringLiteral("stdout")});
                // Waits up to 300000 ms (five minutes). A time-out still records the elapsed time,
                // and neither the exit status nor the output is looked at.
                process.waitForFinished(300000);
                cliTimes.append(timer.nsecsElapsed() / 1e6);
            }
        }

        int found = 0, falseHere = 0;
        for (const rendered::Planted& planted : shot.planted) {
            Tally& t = tallies[planted.kind];
            Tally& c = classTallies[shot.group][planted.kind];
            ++t.planted;
            ++c.planted;
            // One hit can cover several planted items; a single hit over two adjacent phone
            // numbers counts for both.
            const bool ok = std::any_of(hits.begin(), hits.end(),
                                        [&](const SensitiveHit& h) { return coversWhole(h, planted); });
            found += ok;
            t.covered += ok;
            c.covered += ok;
            // For a miss, the listing adds every hit of any kind that overlaps the planted item,
            // marked "partly", to show whether the scan came close.
            if (!ok && listMisses) {
                QStringList near;
                for (const SensitiveHit& h : hits)
                    if (h.rect.intersects(planted.rect))
                        near.append(QStringLiteral("%1 (%2,%3 %4x%5)").arg(kindName(h.kind)).arg(h.rect.x()).arg(h.rect.y()).arg(h.rect.width()).arg(h.rect.height()));
                std::printf("    missed %-7s %s at (%d,%d %dx%d)%s%s\n", kindName(planted.kind),
                            qPrintable(planted.text.left(48)), planted.rect.x(), planted.rect.y(),
                            planted.rect.width(), planted.rect.height(), near.isEmpty() ? "" : " partly: ",
                            qPrintable(near.join(QStringLiteral(", "))));
            }
        }
        // The test for a false hit is looser than coversWhole: it only needs an overlap with a
        // planted item of the same kind. A hit that overlaps such an item without covering it is
        // therefore neither a cover nor a false hit.
        for (const SensitiveHit& h : hits) {
            const bool planted = std::any_of(shot.planted.begin(), shot.planted.end(), [&](const rendered::Planted& p) {
                return p.kind == h.kind && h.rect.intersects(p.rect);
            });
            if (planted)
                continue;
            ++tallies[h.kind].falseHits;
            ++classTallies[shot.group][h.kind].falseHits;
            ++falseHere;
            // Computed only for false hits. One hit can count both as on ordinary text and as on a
            // region without faces.
            const bool onOrdinary = std::any_of(shot.ordinary.begin(), shot.ordinary.end(),
                                                [&](const QRect& r) { return h.rect.intersects(r); });
            const bool onDrawn = std::any_of(shot.noFaces.begin(), shot.noFaces.end(),
                                             [&](const QRect& r) { return h.rect.intersects(r); });
            ordinaryHits += onOrdinary;
            classOrdinaryHits[shot.group] += onOrdinary;
            drawnFaceHits += onDrawn && h.kind == int(SensitiveKind::Face);
            if (listMisses)
                std::printf("    false %-7s at (%d,%d %dx%d)%s\n", kindName(h.kind), h.rect.x(), h.rect.y(),
                            h.rect.width(), h.rect.height(), onOrdinary ? " on ordinary text" : "");
        }
        const double scan = median(scanTimes);
        const double cli = median(cliTimes);
        // With no command-line time the ratio is 0. Because worstRatio starts at 0 and the
        // comparison is strict, such shots never become the worst, and among equal ratios the
        // first shot keeps the title.
        const double ratio = cli > 0 ? scan / cli : 0.0;
        // The totals add per-shot medians, not every run, so --runs does not scale them.
        scanTotal += scan;
        cliTotal += cli;
        if (ratio > worstRatio) {
            worstRatio = ratio;
            worstShot = shot.name;
        }
        // Names are cut to 28 characters to keep the columns aligned.
        std::printf("%-28s %9.0f %9.0f %6.2f  %d/%d, %d\n", qPrintable(shot.name.left(28)), scan, cli, ratio, found,
                    int(shot.planted.size()), falseHere);
        // Flushed after each shot so progress shows as it happens even when stdout is piped.
        std::fflush(stdout);
    }

    std::printf("\n%-8s %8s %8s %8s %11s\n", "kind", "planted", "covered", "recall", "false hits");
    // Recall is covered / planted as a percentage; a kind that only has false hits shows 0 planted
    // and 0.0% instead of dividing by zero.
    for (const auto& [kind, t] : tallies)
        std::printf("%-8s %8d %8d %7.1f%% %11d\n", kindName(kind), t.planted, t.covered,
                    t.planted ? 100.0 * t.covered / t.planted : 0.0, t.falseHits);
    std::printf("\n%-12s %-8s %8s %8s %8s %11s\n", "class", "kind", "planted", "covered", "recall", "false hits");
    for (const auto& [group, kinds] : classTallies) {
        for (const auto& [kind, t] : kinds)
            std::printf("%-12s %-8s %8d %8d %7.1f%% %11d\n", qPrintable(group), kindName(kind), t.planted, t.covered,
                        t.planted ? 100.0 * t.covered / t.planted : 0.0, t.falseHits);
        // operator[] yields 0 for classes without ordinary hits, so every class gets this line.
        std::printf("%-12s hits on ordinary text and decoys: %d\n", qPrintable(group), classOrdinaryHits[group]);
    }
    std::printf("hits on ordinary text: %d; face hits on emoji, icons or photos without people: %d\n", ordinaryHits,
                drawnFaceHits);
    if (!tesseract.isEmpty())
        std::printf("time: scan %.1f s, command line %.1f s, overall ratio %.2f, worst shot %.2f (%s) (target <= 1.00)\n",
                    scanTotal / 1000, cliTotal / 1000, cliTotal > 0 ? scanTotal / cliTotal : 0.0, worstRatio,
                    qPrintable(worstShot));
    else
        std::printf("tesseract command line: not installed, no time comparison\n");
    // The exit code is 0 whatever the recall or the ratios.
    return 0;
}
