#pragma once

// Screenshots for judging the sensitive-region scan, drawn in code: rows of
// secrets and of ordinary text in many font families and sizes, light and
// dark themes, selected, inverted and faint rows; photos of people and
// photos without people; colour emoji, drawn smileys and initials avatars.
// Each shot knows where every planted item was painted.

#include "RenderedShot.h"
#include "core/SensitiveKind.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <QString>

namespace corpus {

using rendered::Planted;

struct Shot {
    QString name;
    QString group;           // the class of shot the benchmark reports on
    QImage image;
    QList<Planted> planted;  // text secrets; kind Face for a face that must be found
    QList<QRect> ordinary;   // ordinary text runs that must give no hit
    QList<QRect> noFaces;    // drawn faces (emoji, icons) and photos without people: no face hit there
};

// What a secret or an ordinary run looks like; kind 0 is ordinary text.
struct Token {
    QString text;
    int kind = 0;
};

inline QList<Token> secretTokens()
{
    const int phone = int(SensitiveKind::Phone);
    const int email = int(SensitiveKind::Email);
    const int key = int(SensitiveKind::ApiKey);
    return {
        {QStringLiteral("sk-proj-Ab3dEf5gH7iJ9kL2mN4oP6qR8sT0uV1wX3yZ5aB7cD9eF_gH-iJ2kL4mN6o"), key},
        {QStringLiteral("sk-4fGh7Jk2LmN9pQr5StUvWx3Yz8Ab1Cd6EfGh"), key},
        {QStringLiteral("AKIAIOSFODNN7EXAMPLE"), key},
        {QStringLiteral("AKIA4JX7Q2B5LMN0PQRS"), key},
        {QStringLiteral("github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyzABCDEFGHIJ"), key},
        {QStringLiteral("ghp_16C7e42F292c6912E7710c838347Ae178B4a"), key},
        {QStringLiteral("sk_live_51HqLyjWDarjtT1zdp7dcXYZ"), key},
        {QStringLiteral("sk_test_4eC39HqLyjWDarjtT1zdp7dc"), key},
        {QStringLiteral("pk_live_51H8xJ2K3mN4pQ5rS6tU7vW8x"), key},
        {QStringLiteral("xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx"), key},
        {QStringLiteral("xoxp-2048123456-2049876543210-5551234567890-0a1b2c3d4e5f6071829"), key},
        {QStringLiteral("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c"), key},
        {QStringLiteral("jane.doe@example.com"), email},
        {QStringLiteral("ops-team@acme.io"), email},
        {QStringLiteral("first.last+billing@mail.company.co.uk"), email},
        {QStringLiteral("j.smith@univ-lyon.fr"), email},
        {QStringLiteral("anna_k@posteo.de"), email},
        {QStringLiteral("+1 415 555 0132"), phone},
        {QStringLiteral("+44 20 7946 0958"), phone},
        {QStringLiteral("+33 1 42 68 53 00"), phone},
        {QStringLiteral("+49 30 12345678"), phone},
        {QStringLiteral("(212) 555-0187"), phone},
        {QStringLiteral("020 7946 0958"), phone},
        {QStringLiteral("01 42 68 53 00"), phone},
        {QStringLiteral("030 12345678"), phone},
    };
}

inline QStringList ordinaryTokens()
{
    return {
        QStringLiteral("released 2024-05-17"),
        QStringLiteral("due 17/05/2024"),
        QStringLiteral("version 3.14.2"),
        QStringLiteral("build 10.0.19045.3803"),
        QStringLiteral("https://docs.example.com/start?ref=42"),
        QStringLiteral("www.example.org/pricing"),
        QStringLiteral("colour #1E90FF"),
        QStringLiteral("accent #ffaa00"),
        QStringLiteral("123e4567-e89b-12d3-a456-426614174000"),
        QStringLiteral("host 192.168.100.254"),
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
        QStringLiteral("commit 9fceb02d0ae598e95dc970b74767f19372d61af8"),
        QStringLiteral("total $1,299.00"),
        QStringLiteral("lodash@4.17.21"),
        QStringLiteral("@types/node@20.11.5"),
        QStringLiteral("order 48213-22 at 09:30"),
        QStringLiteral("1,234,567 rows in 12.5 s"),
        QStringLiteral("ISBN 978-3-16-148410-0"),
    };
}

// Font families from Debian's font packages (scripts/deps/test.list).
inline QStringList fontFamilies()
{
    return {QStringLiteral("DejaVu Sans"),    QStringLiteral("Liberation Sans"), QStringLiteral("Liberation Mono"),
            QStringLiteral("Cantarell"),      QStringLiteral("Inter"),           QStringLiteral("Open Sans"),
            QStringLiteral("Roboto"),         QStringLiteral("Hack"),            QStringLiteral("JetBrains Mono"),
            QStringLiteral("Lato"),           QStringLiteral("Go"),              QStringLiteral("FreeSerif"),
            QStringLiteral("Carlito"),        QStringLiteral("Noto Mono")};
}

inline QFont font(const QString& family, int pixelSize)
{
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// How one row is painted.
enum class RowStyle { Plain, Selected, Inverted, Faint };

struct Theme {
    QColor window, text, selectedBack, selectedText, invertedBack, invertedText, faintText;
};

inline Theme lightTheme()
{
    return {QColor(250, 250, 252), QColor(30, 30, 36),   QColor(53, 132, 228), QColor(255, 255, 255),
            QColor(36, 36, 40),    QColor(232, 232, 232), QColor(140, 140, 150)};
}

inline Theme darkTheme()
{
    return {QColor(30, 30, 32),  QColor(214, 214, 214), QColor(38, 79, 120), QColor(255, 255, 255),
            QColor(228, 228, 232), QColor(20, 20, 24),   QColor(120, 120, 128)};
}

// The ink of glyphs painted over `background` inside `box`.
inline QRect inkBounds(const QImage& image, const QRect& box, const QColor& background)
{
    const QRect area = box.intersected(image.rect());
    const int back = qGray(background.rgb());
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAbs(qGray(line[x]) - back) > 40)
                ink = ink.united(QRect(x, y, 1, 1));
    }
    return ink;
}

// One row: a label, then runs of text; planted runs are recorded.
struct Row {
    QList<Token> runs;
    int pixelSize = 16;
    RowStyle style = RowStyle::Plain;
    QString family; // empty: the shot's
};

// A run of text as painted: the box its glyphs may fill and what lies behind.
struct PaintedRun {
    Token token;
    QRect box;
    QColor background;
};

// Paints runs left to right from one baseline with the painter's font and pen.
inline void paintRuns(QPainter& p, int x, int baseline, const QList<Token>& runs, const QColor& background,
                      QList<PaintedRun>* painted)
{
    const QFontMetrics m(p.font());
    for (const Token& t : runs) {
        p.drawText(x, baseline, t.text);
        const int advance = m.horizontalAdvance(t.text);
        painted->append({t, QRect(x - 2, baseline - m.ascent(), advance + 4, m.height()), background});
        x += advance;
    }
}

// Records where the planted runs and the ordinary ones left their ink; runs
// that are only spaces or labels (ending in a space) are context, not judged.
inline void recordRuns(Shot* shot, const QList<PaintedRun>& painted)
{
    for (const PaintedRun& item : painted) {
        const QRect ink = inkBounds(shot->image, item.box, item.background);
        if (ink.isEmpty())
            continue;
        if (item.token.kind != 0)
            shot->planted.append({item.token.text, item.token.kind, ink});
        else if (item.token.text.trimmed().size() > 2 && !item.token.text.endsWith(QLatin1Char(' ')))
            shot->ordinary.append(ink);
    }
}

// Paints rows top to bottom; the shot grows wide enough for its longest row.
inline Shot paintRows(const QString& name, const QString& family, bool dark, const QList<Row>& rows, int minWidth = 1280)
{
    const Theme theme = dark ? darkTheme() : lightTheme();
    int width = minWidth;
    int height = 24;
    for (const Row& row : rows) {
        const QFontMetrics m(font(row.family.isEmpty() ? family : row.family, row.pixelSize));
        int w = 48;
        for (const Token& t : row.runs)
            w += m.horizontalAdvance(t.text);
        width = qMax(width, w + 48);
        height += qRound(row.pixelSize * 2.0);
    }
    Shot shot;
    shot.name = name;
    shot.image = QImage(width, height + 24, QImage::Format_RGB32);
    shot.image.fill(theme.window);
    QPainter p(&shot.image);
    p.setRenderHint(QPainter::TextAntialiasing);
    QList<PaintedRun> painted;
    int y = 24;
    for (const Row& row : rows) {
        const QFont f = font(row.family.isEmpty() ? family : row.family, row.pixelSize);
        const QFontMetrics m(f);
        const int rowHeight = qRound(row.pixelSize * 2.0);
        QColor back = theme.window, ink = theme.text;
        switch (row.style) {
        case RowStyle::Plain: break;
        case RowStyle::Selected: back = theme.selectedBack; ink = theme.selectedText; break;
        case RowStyle::Inverted: back = theme.invertedBack; ink = theme.invertedText; break;
        case RowStyle::Faint: ink = theme.faintText; break;
        }
        if (back != theme.window)
            p.fillRect(QRect(0, y, width, rowHeight), back);
        p.setFont(f);
        p.setPen(ink);
        const int baseline = y + (rowHeight + m.ascent() - m.descent()) / 2;
        paintRuns(p, 32, baseline, row.runs, back, &painted);
        y += rowHeight;
    }
    p.end();
    recordRuns(&shot, painted);
    return shot;
}

// The text shots: every family, light and dark; sizes from 12 to 30 px
// across the rows; one selected, one inverted and one faint row each.
inline QList<Shot> textShots(const QStringList& families = fontFamilies())
{
    const QList<Token> secrets = secretTokens();
    const QStringList ordinary = ordinaryTokens();
    const int sizes[] = {12, 14, 16, 20, 24, 30, 13, 18};
    QList<Shot> shots;
    int familyIndex = 0;
    for (const QString& family : families) {
        for (int dark = 0; dark < 2; ++dark) {
            QList<Row> rows;
            const int offset = familyIndex * 3 + dark * 5;
            for (qsizetype i = 0; i < secrets.size(); ++i) {
                Row row;
                row.pixelSize = sizes[(i + offset) % 8];
                const qsizetype style = (i + offset) % secrets.size();
                row.style = style == 1 ? RowStyle::Selected
                    : style == 2       ? RowStyle::Inverted
                    : style == 3       ? RowStyle::Faint
                                       : RowStyle::Plain;
                row.runs = {{QStringLiteral("Value: ")}, secrets[i]};
                const QString tail = ordinary[(i + offset) % ordinary.size()];
                if (secrets[i].text.size() < 40)
                    row.runs += QList<Token>{{QStringLiteral("   ")}, {tail}};
                rows.append(row);
            }
            for (qsizetype i = 0; i < ordinary.size(); i += 2) {
                Row row;
                row.pixelSize = sizes[(i + offset + 3) % 8];
                row.style = i == 4 ? RowStyle::Selected : RowStyle::Plain;
                row.runs = {{ordinary[i]}, {QStringLiteral("   ")}, {ordinary[(i + 1) % ordinary.size()]}};
                rows.append(row);
            }
            shots.append(paintRows(QStringLiteral("%1 %2").arg(family, dark ? QStringLiteral("dark") : QStringLiteral("light")),
                                   family, dark, rows));
            shots.last().group = QStringLiteral("text rows");
        }
        ++familyIndex;
    }
    return shots;
}

inline QImage fixture(const QString& name)
{
    return QImage(QStringLiteral(TAV_SOURCE_DIR "/tests/imaging/fixtures/") + name);
}

// A profile page: a photo beside a few lines of text.
inline Shot photoShot(const QString& name, const QImage& photo, int photoWidth, const QList<QRect>& facesInPhoto,
                      bool people)
{
    const QImage scaled = photo.scaledToWidth(photoWidth, Qt::SmoothTransformation);
    const double f = double(photoWidth) / photo.width();
    Shot shot;
    shot.name = name;
    shot.group = QStringLiteral("photos");
    shot.image = QImage(qMax(960, photoWidth + 520), qMax(600, scaled.height() + 120), QImage::Format_RGB32);
    shot.image.fill(QColor(246, 246, 248));
    QPainter p(&shot.image);
    p.setRenderHint(QPainter::Antialiasing);
    rendered::paintChrome(p, shot.image.size(), 180);
    const QPoint at(220, 80);
    p.drawImage(at, scaled);
    p.setFont(font(QStringLiteral("DejaVu Sans"), 16));
    p.setPen(QColor(30, 30, 36));
    p.drawText(at.x() + photoWidth + 32, 110, QStringLiteral("Profile"));
    p.drawText(at.x() + photoWidth + 32, 140, QStringLiteral("Member since March"));
    p.end();
    const QRect photoRect(at, scaled.size());
    for (const QRect& face : facesInPhoto) {
        const QRect r(at.x() + qRound(face.x() * f), at.y() + qRound(face.y() * f), qRound(face.width() * f),
                      qRound(face.height() * f));
        shot.planted.append({QStringLiteral("face"), int(SensitiveKind::Face), r});
    }
    if (!people)
        shot.noFaces.append(photoRect);
    return shot;
}

// Photos of people (faces to find) and photos without people.
inline QList<Shot> photoShots()
{
    QList<Shot> shots;
    // Face boxes in the fixtures' own pixels: eyebrows to chin, ear to ear.
    const QImage astronaut = fixture(QStringLiteral("astronaut.jpg"));
    for (int w : {140, 320, 560})
        shots.append(photoShot(QStringLiteral("portrait %1 px").arg(w), astronaut, w, {QRect(107, 45, 74, 78)}, true));
    const QImage cameraman = fixture(QStringLiteral("cameraman.jpg"));
    for (int w : {320, 560})
        shots.append(photoShot(QStringLiteral("profile %1 px").arg(w), cameraman, w, {QRect(104, 50, 58, 66)}, true));
    const QImage person = fixture(QStringLiteral("person.png"));
    shots.append(photoShot(QStringLiteral("person"), person, 240, {QRect(75, 63, 36, 36)}, true));
    shots.append(photoShot(QStringLiteral("cat"), fixture(QStringLiteral("cat.jpg")), 300, {}, false));
    shots.append(photoShot(QStringLiteral("coffee"), fixture(QStringLiteral("coffee.jpg")), 300, {}, false));
    return shots;
}

// Face emoji of the colour emoji font, with skin tones.
inline QStringList faceEmoji()
{
    return QString::fromUtf8(
               "😀 😃 😄 😁 😆 😅 😂 🤣 😊 😇 🙂 🙃 😉 😌 😍 🥰 😘 😋 😛 😜 🤪 🤨 🧐 🤓 😎 🤩 🥳 😏 😒 😞 "
               "😔 😟 😕 🙁 😣 😖 😫 😩 🥺 😢 😭 😤 😠 😡 🤯 😳 😱 😨 😰 😓 🤗 🤔 🤭 🤫 😶 😐 😑 😬 🙄 😯 "
               "😴 🤤 😪 😵 🤐 🥴 🤢 🤮 🤧 😷 🤒 🤕 🤑 🤠 😈 👿 🤡 👻 👽 🤖 😺 😸 😹 😻 🐶 🐱 🐵 🐼 🐨 🦁 "
               "👶 👧 🧒 👦 👩 🧑 👨 👵 🧓 👴 👲 👳 🧕 👮 👷 💂 🕵 👩🏻 👨🏼 🧑🏽 👩🏾 👨🏿 👧🏽 👴🏻 👵🏿 🧔 👱")
        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A smiley drawn as an icon set draws it: a disc or ring, two eyes, a mouth.
inline void paintSmiley(QPainter& p, const QRectF& box, const QColor& fill, const QColor& ink, int variant)
{
    const double s = box.width();
    p.setPen(QPen(ink, qMax(1.5, s / 16)));
    p.setBrush(variant % 2 ? Qt::NoBrush : QBrush(fill));
    p.drawEllipse(box.adjusted(s / 16, s / 16, -s / 16, -s / 16));
    p.setBrush(ink);
    const double eye = s / 10;
    p.drawEllipse(QPointF(box.left() + s * 0.35, box.top() + s * 0.38), eye / 2 + (variant % 3), eye * 0.7);
    p.drawEllipse(QPointF(box.left() + s * 0.65, box.top() + s * 0.38), eye / 2 + (variant % 3), eye * 0.7);
    p.setBrush(Qt::NoBrush);
    const QRectF mouth(box.left() + s * 0.28, box.top() + s * 0.42, s * 0.44, s * 0.34);
    if (variant % 4 == 3)
        p.drawLine(QPointF(mouth.left(), mouth.bottom() - s * 0.1), QPointF(mouth.right(), mouth.bottom() - s * 0.1));
    else
        p.drawArc(mouth, 200 * 16, 140 * 16);
}

// Chat and reaction panels: colour emoji, smiley icons and initials avatars.
inline QList<Shot> drawnFaceShots()
{
    QList<Shot> shots;
    const QStringList emoji = faceEmoji();
    for (int size : {16, 24, 32, 48, 72, 112}) {
        Shot shot;
        shot.name = QStringLiteral("emoji %1 px").arg(size);
        shot.group = QStringLiteral("drawn faces");
        const int cell = size + size / 2 + 8;
        const int columns = qMax(6, 1400 / cell);
        const int rows = int((emoji.size() + columns - 1) / columns);
        shot.image = QImage(columns * cell + 64, qMax(400, rows * cell + 64), QImage::Format_RGB32);
        shot.image.fill(size % 32 ? QColor(255, 255, 255) : QColor(40, 44, 52));
        QPainter p(&shot.image);
        QFont f(QStringLiteral("Noto Color Emoji"));
        f.setPixelSize(size);
        p.setFont(f);
        for (qsizetype i = 0; i < emoji.size(); ++i) {
            const QRect box(32 + int(i % columns) * cell, 32 + int(i / columns) * cell, cell, cell);
            p.drawText(box, Qt::AlignCenter, emoji[i]);
            shot.noFaces.append(box);
        }
        p.end();
        shots.append(shot);
    }
    {
        Shot shot;
        shot.name = QStringLiteral("smiley icons and avatars");
        shot.group = QStringLiteral("drawn faces");
        shot.image = QImage(1280, 720, QImage::Format_RGB32);
        shot.image.fill(QColor(248, 248, 250));
        QPainter p(&shot.image);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fills[] = {QColor(255, 204, 77), QColor(255, 170, 120), QColor(120, 200, 255), QColor(250, 250, 250)};
        int x = 24, y = 24, variant = 0;
        for (int size : {24, 32, 48, 64, 96, 128, 160, 200}) {
            for (int k = 0; k < 3; ++k) {
                if (x + size > 1256) {
                    x = 24;
                    y += 210;
                }
                const QRect box(x, y, size, size);
                paintSmiley(p, box, fills[variant % 4], QColor(40, 40, 40), variant);
                shot.noFaces.append(box);
                x += size + 24;
                ++variant;
            }
        }
        // Initials avatars.
        y = 620;
        x = 24;
        const char* initials[] = {"JD", "AK", "M", "LS", "TW", "R", "EB", "Q"};
        for (int i = 0; i < 8; ++i) {
            const QRect box(x, y, 64, 64);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromHsv((i * 53) % 360, 140, 210));
            p.drawEllipse(box);
            p.setPen(Qt::white);
            p.setFont(font(QStringLiteral("Inter"), 26));
            p.drawText(box, Qt::AlignCenter, QString::fromLatin1(initials[i]));
            shot.noFaces.append(box);
            x += 96;
        }
        p.end();
        shots.append(shot);
    }
    return shots;
}

} // namespace corpus
