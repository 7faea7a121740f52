/*
 * Builds synthetic chat-window and team-page screenshots for face-detection tests, recording for
 * each shot the rectangles that hold a real person's face (planted) and the rectangles holding
 * things that should yield no face (noFaces). AvatarCanvas owns both the QPainter and the Shot it
 * paints into. Each of its drawing methods paints one element and appends that element's rect to
 * the matching list. paintAvatar and avatarFace apply the same scale and mirroring, so a planted
 * face rect lands on the painted head. chatShot and teamShot lay elements out on one canvas and
 * must call finish last, and avatarShots lists five configurations.
 */
#pragma once

// Chat windows and team lists drawn in code: people shown as small round or
// square photos (28-56 px, cropped tightly to the head, frontal, turned three
// quarters or in profile) beside what must not pass for a face there:
// initials avatars, emoji avatars and reactions, smiley and toolbar icons,
// and avatar photos without people (animals, food, landscapes, a drawing).

#include "SensitiveCorpus.h"

#include <QPainterPath>
#include <QTransform>

namespace corpus {

// A photo of a person: the square cut out as the avatar, and the face in it
// (eyebrows to chin, ear to ear), both in the photo's pixels.
struct AvatarPerson {
    // The whole fixture photo, which each entry's crop and face rects are measured in.
    QImage photo;
    // Every listed crop is square, so scaling it to a square avatar keeps the head's proportions.
    QRect crop;
    QRect face;
};

// Yields six entries, which AvatarCanvas::person indexes modulo the list size.
inline QList<AvatarPerson> avatarPeople()
{
    const QImage astronaut = fixture(QStringLiteral("astronaut.jpg"));
    const QImage cameraman = fixture(QStringLiteral("cameraman.jpg"));
    const QImage person = fixture(QStringLiteral("person.png"));
    const QImage footballer = fixture(QStringLiteral("footballer.jpg"));
    const QImage player = fixture(QStringLiteral("player.jpg"));
    // The two astronaut entries share one face rect but differ in crop, giving the same head tight
    // (100 px crop) and with more margin (124 px crop). At 40 px the face is then about 30 px or
    // 24 px wide.
    return {
        {astronaut, QRect(94, 34, 100, 100), QRect(107, 45, 74, 78)},
        {astronaut, QRect(82, 20, 124, 124), QRect(107, 45, 74, 78)},
        {cameraman, QRect(90, 40, 86, 86), QRect(104, 50, 58, 66)},
        {person, QRect(68, 56, 50, 50), QRect(75, 63, 36, 36)},
        {footballer, QRect(16, 30, 62, 62), QRect(27, 44, 38, 36)},
        {player, QRect(16, 26, 58, 58), QRect(25, 35, 38, 40)},
    };
}

// Index order matters to callers: 0 is cat.jpg, 3 is coffee.jpg and 5 is lake.jpg, as picked by
// chatShot.
inline QList<QImage> avatarPhotosWithoutPeople()
{
    QList<QImage> photos;
    for (const char* name : {"cat.jpg", "baboon.jpg", "robin.jpg", "coffee.jpg", "fruits.jpg", "lake.jpg"})
        photos.append(fixture(QString::fromLatin1(name)));
    return photos;
}

// Rounded is a square with corners of radius side/6, for example 8 px on a 48 px avatar.
enum class AvatarShape { Round, Square, Rounded };

// Paints `photo`'s square `crop` as an avatar of `side` px at `at`, mirrored
// when told (a head turned the other way). Returns the avatar's rect.
inline QRect paintAvatar(QPainter& p, const QPoint& at, int side, const QImage& photo, const QRect& crop,
                         AvatarShape shape, bool mirrored)
{
    // The crop is stretched to side by side without regard to its aspect ratio, so a non-square
    // crop is distorted.
    QImage pixels = photo.copy(crop).scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Flips left to right only, which avatarFace mirrors to match.
    if (mirrored)
        pixels = pixels.mirrored(true, false);
    const QRect box(at, QSize(side, side));
    QPainterPath clip;
    // The clip only shapes what is drawn. The returned rect is always the full square, corners
    // included.
    switch (shape) {
    case AvatarShape::Round: clip.addEllipse(QRectF(box)); break;
    case AvatarShape::Square: clip.addRect(QRectF(box)); break;
    case AvatarShape::Rounded: clip.addRoundedRect(QRectF(box), side / 6.0, side / 6.0); break;
    }
    // Saving and restoring the painter keeps the clip and render hints from leaking into later
    // painting on the same canvas.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipPath(clip);
    p.drawImage(box, pixels);
    p.restore();
    return box;
}

// The face of `person` in an avatar of `side` px painted at `box`.
inline QRect avatarFace(const AvatarPerson& person, const QRect& box, bool mirrored)
{
    // Scale from photo pixels to avatar pixels. Example: the footballer's 62 px crop at side 40
    // gives f ≈ 0.645.
    const double f = double(box.width()) / person.crop.width();
    // Moves the face into the crop's own coordinates. For the footballer, (27,44) minus (16,30)
    // gives (11,14).
    const QRect face = person.face.translated(-person.crop.topLeft());
    int x = qRound(face.x() * f);
    const int w = qRound(face.width() * f);
    // Reflects the face across the avatar's width. Footballer at 40 px: x = qRound(7.1) = 7 and w
    // = qRound(24.5) = 25, so the mirrored x is 40 - 7 - 25 = 8.
    if (mirrored)
        x = box.width() - x - w;
    // Offsets into the canvas and clips to the avatar square, so the planted rect never reaches
    // past the painted avatar.
    return QRect(box.x() + x, box.y() + qRound(face.y() * f), w, qRound(face.height() * f)).intersected(box);
}

// An initials avatar: a coloured disc or square with one or two letters.
inline QRect paintInitials(QPainter& p, const QPoint& at, int side, const QString& letters, int hue, AvatarShape shape)
{
    const QRect box(at, QSize(side, side));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Taking the hue modulo 360 wraps any non-negative hue into range. Saturation and value are
    // fixed, so only the hue varies between initials.
    p.setBrush(QColor::fromHsv(hue % 360, 130, 200));
    // Only Round gets a disc. Square and Rounded both draw a rect with side/6 corners.
    if (shape == AvatarShape::Round)
        p.drawEllipse(box);
    else
        p.drawRoundedRect(box, side / 6.0, side / 6.0);
    p.setPen(Qt::white);
    // The letters are 2/5 of the side in pixels, for example 16 px on a 40 px avatar.
    p.setFont(font(QStringLiteral("Inter"), side * 2 / 5));
    p.drawText(box, Qt::AlignCenter, letters);
    p.restore();
    return box;
}

// An emoji of the colour emoji font, centred in `box`.
inline void paintEmoji(QPainter& p, const QRect& box, const QString& emoji, int pixelSize)
{
    // Sets the font without restoring it, so the painter keeps the emoji font afterwards. Both
    // shown callers wrap it in save/restore.
    QFont f(QStringLiteral("Noto Color Emoji"));
    f.setPixelSize(pixelSize);
    p.setFont(f);
    p.drawText(box, Qt::AlignCenter, emoji);
}

// A reaction under a message: a pill with an emoji and a count.
inline QRect paintReaction(QPainter& p, const QPoint& at, const QString& emoji, int count, bool dark)
{
    // Fixed 48 x 26 px. A radius of 13, half the height, makes the ends fully round.
    // AvatarCanvas::reactions spaces pills 56 px apart, leaving an 8 px gap.
    const QRect pill(at, QSize(48, 26));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(dark ? QColor(80, 84, 92) : QColor(210, 214, 222), 1));
    p.setBrush(dark ? QColor(52, 56, 64) : QColor(240, 242, 246));
    p.drawRoundedRect(pill, 13, 13);
    // The emoji sits in a 22 px box inset 4 px from the left. The count occupies the 18 px after x
    // + 26.
    paintEmoji(p, QRect(pill.x() + 4, pill.y() + 2, 22, 22), emoji, 16);
    p.setPen(dark ? QColor(220, 220, 224) : QColor(60, 60, 70));
    p.setFont(font(QStringLiteral("Inter"), 12));
    p.drawText(QRect(pill.x() + 26, pill.y(), 18, 26), Qt::AlignVCenter | Qt::AlignLeft, QString::number(count));
    p.restore();
    return pill;
}

// What one chat or list shot is painted with.
struct AvatarTheme {
    // window fills the whole image, and panel fills sidebars, header and composer. text is for
    // names and messages, and faint for secondary lines and icon outlines.
    bool dark = false;
    QColor window, panel, text, faint;
};

inline AvatarTheme avatarTheme(bool dark)
{
    if (dark)
        return {true, QColor(32, 34, 38), QColor(24, 25, 28), QColor(226, 226, 230), QColor(140, 142, 150)};
    return {false, QColor(255, 255, 255), QColor(244, 245, 248), QColor(28, 28, 34), QColor(120, 122, 130)};
}

// The shot's painter and bookkeeping: avatars of people are planted faces,
// everything else that could look like one is a place for no face hit.
struct AvatarCanvas {
    // Receives everything painted: the image, planted faces and no-face rects.
    Shot shot;
    QPainter p;
    AvatarTheme theme;
    // Loaded once per canvas. Each method picks from these lists by index modulo their size, so
    // any non-negative index works.
    QList<AvatarPerson> people = avatarPeople();
    QList<QImage> otherPhotos = avatarPhotosWithoutPeople();
    QStringList emoji = faceEmoji();

    // The constructor's body runs after theme is initialised, so the fill can use it. The painter
    // is begun only once the image exists and is filled.
    AvatarCanvas(const QString& name, const QSize& size, bool dark)
        : theme(avatarTheme(dark))
    {
        shot.name = name;
        shot.image = QImage(size, QImage::Format_RGB32);
        shot.image.fill(theme.window);
        // From here until finish, every method paints straight into shot.image.
        p.begin(&shot.image);
        p.setRenderHint(QPainter::TextAntialiasing);
    }

    // The planted rect is the face, not the avatar box. The index wraps, so teamShot asking for
    // person 7 gets entry 1.
    void person(int index, const QPoint& at, int side, AvatarShape shape, bool mirrored = false)
    {
        const AvatarPerson& who = people[index % people.size()];
        const QRect box = paintAvatar(p, at, side, who.photo, who.crop, shape, mirrored);
        shot.planted.append({QStringLiteral("avatar"), int(SensitiveKind::Face), avatarFace(who, box, mirrored)});
    }
    void photoWithoutPeople(int index, const QPoint& at, int side, AvatarShape shape)
    {
        // A centred square crop of side min(width, height). A 600 x 400 photo would give the crop
        // (100, 0, 400, 400).
        const QImage& photo = otherPhotos[index % otherPhotos.size()];
        const int s = qMin(photo.width(), photo.height());
        shot.noFaces.append(paintAvatar(p, at, side, photo, QRect((photo.width() - s) / 2, (photo.height() - s) / 2, s, s),
                                        shape, false));
    }
    // Loads the fixture on each call and uses the whole image as the crop. The result goes into
    // noFaces.
    void drawing(const QPoint& at, int side, AvatarShape shape)
    {
        const QImage girl = fixture(QStringLiteral("drawn-girl.png"));
        shot.noFaces.append(paintAvatar(p, at, side, girl, girl.rect(), shape, false));
    }
    void initials(const QPoint& at, int side, const QString& letters, int hue, AvatarShape shape)
    {
        shot.noFaces.append(paintInitials(p, at, side, letters, hue, shape));
    }
    // A theme-tinted disc with an emoji at 2/3 of the side, for example 32 px on 48 px. The whole
    // square is recorded as a no-face rect.
    void emojiAvatar(int index, const QPoint& at, int side)
    {
        const QRect box(at, QSize(side, side));
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.dark ? QColor(60, 64, 72) : QColor(232, 236, 242));
        p.drawEllipse(box);
        p.setPen(theme.text);
        paintEmoji(p, box, emoji[index % emoji.size()], side * 2 / 3);
        p.restore();
        shot.noFaces.append(box);
    }
    // Pills are laid out 56 px apart from at. Emoji indices step by 7 and counts run 1 to 4. With
    // first = 13: emoji 13, 20 and 27 (modulo the emoji count) and counts 2, 3 and 4.
    void reactions(const QPoint& at, int first, int count)
    {
        for (int i = 0; i < count; ++i)
            shot.noFaces.append(paintReaction(p, at + QPoint(i * 56, 0), emoji[(first + i * 7) % emoji.size()], 1 + (first + i) % 4,
                                              theme.dark));
    }
    // Yellow fill with theme-dependent features. variant is passed through to paintSmiley
    // unchanged.
    void smiley(const QPoint& at, int side, int variant)
    {
        const QRect box(at, QSize(side, side));
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        paintSmiley(p, box, QColor(255, 204, 77), theme.dark ? QColor(230, 230, 230) : QColor(60, 60, 60), variant);
        p.restore();
        shot.noFaces.append(box);
    }
    // The point is the baseline's start, as QPainter::drawText with a QPoint takes it. Font and
    // pen stay set afterwards, since nothing is saved.
    void text(const QPoint& baselineStart, const QString& s, int pixelSize, bool bold = false, bool faint = false)
    {
        QFont f = font(QStringLiteral("Inter"), pixelSize);
        f.setBold(bold);
        p.setFont(f);
        p.setPen(faint ? theme.faint : theme.text);
        p.drawText(baselineStart, s);
    }
    // Toolbar icons: outlines of the shapes toolbars draw.
    void icons(const QPoint& at, int count)
    {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme.faint, 2));
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < count; ++i) {
            const QRect icon(at + QPoint(i * 36, 0), QSize(22, 22));
            switch (i % 4) {
            case 0: p.drawEllipse(icon.adjusted(2, 2, -2, -2)); p.drawLine(icon.center(), icon.center() + QPoint(0, -6)); break;
            case 1: p.drawRoundedRect(icon.adjusted(2, 4, -2, -4), 4, 4); p.drawEllipse(icon.center(), 3, 3); break;
            case 2: p.drawEllipse(icon.adjusted(2, 2, -8, -8)); p.drawLine(icon.center() + QPoint(2, 2), icon.bottomRight()); break;
            default: p.drawLine(icon.topLeft() + QPoint(11, 3), icon.bottomLeft() + QPoint(11, -3));
                     p.drawLine(icon.topLeft() + QPoint(3, 11), icon.topRight() + QPoint(-3, 11));
            }
            shot.noFaces.append(icon);
        }
        p.restore();
    }
    // Must come last, because it ends the painter on shot.image. Drawing methods called afterwards
    // would paint with an inactive painter.
    Shot finish()
    {
        p.end();
        return shot;
    }
};

// A chat window: a conversation list, a channel header with its members, and
// messages with their senders' avatars and reactions.
inline Shot chatShot(const QString& name, bool dark, AvatarShape shape, int listSide, int messageSide, int headerSide)
{
    AvatarCanvas c(name, QSize(1280, 800), dark);
    const AvatarTheme& t = c.theme;
    // A 300 px left panel for the conversation list and a 56 px header band across the rest.
    c.p.fillRect(QRect(0, 0, 300, 800), t.panel);
    c.p.fillRect(QRect(300, 0, 980, 56), t.panel);
    c.text(QPoint(20, 36), QStringLiteral("Messages"), 20, true);
    c.icons(QPoint(200, 18), 2);

    // The conversation list.
    const QStringList names = {QStringLiteral("Eileen Collins"), QStringLiteral("Design review"), QStringLiteral("Marco Diaz"),
                               QStringLiteral("Sam Porter"),     QStringLiteral("Whiskers fan club"), QStringLiteral("Leo Ramos"),
                               QStringLiteral("Priya Natarajan"), QStringLiteral("Ben Walsh"),   QStringLiteral("Weekend trip"),
                               QStringLiteral("Ana Torres")};
    // Rows 1, 4, 7 and 8 are not people. The other six rows take people 0 to 5 in order, and
    // person 2 and person 5 (rows 3 and 9) are mirrored, because personIndex % 3 == 2.
    int personIndex = 0;
    for (int i = 0; i < names.size(); ++i) {
        const int rowTop = 72 + i * 72;
        // Vertically centred in the 72 px row, then raised 8 px. With listSide 40, row 0 gives y =
        // 72 + 16 - 8 = 80.
        const QPoint at(16, rowTop + (72 - listSide) / 2 - 8);
        switch (i) {
        case 1: c.initials(at, listSide, QStringLiteral("DR"), 210, shape); break;
        case 4: c.photoWithoutPeople(0, at, listSide, shape); break;
        case 7: c.emojiAvatar(i * 11, at, listSide); break;
        case 8: c.photoWithoutPeople(5, at, listSide, shape); break;
        default: c.person(personIndex, at, listSide, shape, personIndex % 3 == 2); ++personIndex;
        }
        // Text starts 12 px past the avatar's right edge at 16 + listSide.
        c.text(QPoint(28 + listSide, rowTop + 22), names[i], 15, true);
        c.text(QPoint(28 + listSide, rowTop + 44), QStringLiteral("See you at the review tomorrow"), 13, false, true);
    }

    // The channel header and its members, side by side.
    c.text(QPoint(324, 36), QStringLiteral("# launch-planning"), 18, true);
    for (int i = 0; i < 4; ++i) {
        // Centred in the 56 px header band. With headerSide 28, y is 14 and the x values are 980,
        // 1014, 1048 and 1082.
        const QPoint at(980 + i * (headerSide + 6), (56 - headerSide) / 2);
        if (i == 2)
            c.initials(at, headerSide, QStringLiteral("K"), 30, shape);
        else
            c.person(i + 3, at, headerSide, shape, i == 1);
    }
    c.icons(QPoint(1180, 17), 2);

    // Messages.
    struct Message {
        int who; // a person; -1 initials, -2 a photo without people, -3 the drawing
        const char* sender;
        const char* line;
        int reactions;
    };
    const Message messages[] = {
        {1, "Eileen", "Pushed the new onboarding screens, have a look when you can.", 3},
        {-1, "Kim", "Looks great. The second step reads much better now.", 0},
        {2, "Marco", "Can we move the review to the afternoon?", 2},
        {-2, "Whiskers", "Sure, after lunch works for everyone here.", 1},
        {4, "Leo", "I will bring the printed mock-ups and the notes from last week.", 0},
        {-3, "Mika", "Sounds good, see you all there.", 4},
    };
    // Each message advances y by messageSide + 34, plus 26 more when it has reactions. With
    // messageSide 36, the first message sits at 80, its pills at 138, and the next message at 176.
    int y = 80;
    int k = 0;
    for (const Message& m : messages) {
        const QPoint at(324, y);
        if (m.who >= 0)
            c.person(m.who, at, messageSide, shape, m.who == 4);
        else if (m.who == -1)
            c.initials(at, messageSide, QStringLiteral("KL"), 120, shape);
        else if (m.who == -2)
            c.photoWithoutPeople(k, at, messageSide, shape);
        else
            c.drawing(at, messageSide, shape);
        c.text(QPoint(336 + messageSide, y + 16), QString::fromLatin1(m.sender), 15, true);
        c.text(QPoint(336 + messageSide, y + 38), QString::fromLatin1(m.line), 14);
        y += messageSide + 34;
        if (m.reactions > 0) {
            // The pills sit 12 px above the advanced y. Seeding with k * 13 varies the emoji and
            // counts between messages.
            c.reactions(QPoint(336 + messageSide, y - 12), k * 13, m.reactions);
            y += 26;
        }
        ++k;
    }

    // The composer, with its emoji button and a few smileys typed in.
    c.p.fillRect(QRect(316, 730, 948, 52), t.panel);
    c.text(QPoint(340, 762), QStringLiteral("Write a message"), 14, false, true);
    // Three smileys with variants 0 to 2, plus one toolbar icon to their left at x 1050.
    for (int i = 0; i < 3; ++i)
        c.smiley(QPoint(1100 + i * 34, 742), 26, i);
    c.icons(QPoint(1050, 744), 1);
    return c.finish();
}

// A team page: a list of members with their photos, names and roles.
inline Shot teamShot(const QString& name, bool dark, AvatarShape shape, int side)
{
    AvatarCanvas c(name, QSize(1100, 820), dark);
    c.p.fillRect(QRect(0, 0, 1100, 60), c.theme.panel);
    c.text(QPoint(24, 40), QStringLiteral("Team members"), 20, true);
    c.icons(QPoint(960, 20), 3);
    const char* roles[] = {"Engineering lead", "Product design", "Support", "Marketing", "Engineering", "Finance"};
    const int rowHeight = side + 20;
    int personIndex = 0;
    // Twelve slots in two columns 540 px apart, with rows side + 30 px apart. Slots 3, 6, 8 and 10
    // are not people.
    for (int i = 0; i < 12; ++i) {
        const int column = i % 2;
        const int row = i / 2;
        const QPoint at(32 + column * 540, 84 + row * (rowHeight + 10));
        switch (i) {
        case 3: c.initials(at, side, QStringLiteral("RB"), 300, shape); break;
        // With the listed sides (48, 56 and 32), side % 4 is always 0, so this slot always shows
        // baboon.jpg.
        case 6: c.photoWithoutPeople(1 + (side % 4), at, side, shape); break;
        case 8: c.emojiAvatar(90 + side, at, side); break;
        // 2 + side % 3 gives robin.jpg at 48 px and fruits.jpg at 56 px and at 32 px.
        case 10: c.photoWithoutPeople(2 + (side % 3), at, side, shape); break;
        // The side shifts which person each slot gets. At 48 px the offset is 6, which wraps to
        // none, and people 1, 4 and 7 (slots 1, 5 and 11) are mirrored, since (personIndex + 48) %
        // 3 == 1.
        default: c.person(personIndex + side / 8, at, side, shape, (personIndex + side) % 3 == 1); ++personIndex;
        }
        // Labels run from "Member A" to "Member L" by slot, and roles cycle every six slots.
        c.text(at + QPoint(side + 16, side / 2 - 2), QStringLiteral("Member %1").arg(QChar(QLatin1Char('A' + i))), 15, true);
        c.text(at + QPoint(side + 16, side / 2 + 18), QString::fromLatin1(roles[i % 6]), 13, false, true);
        // A 22 px smiley in each row at x + 440, centred on the avatar's height, with variant
        // equal to the slot number.
        c.smiley(at + QPoint(440, side / 2 - 11), 22, i);
    }
    return c.finish();
}

// Chat windows and team lists, light and dark, with avatars from 28 to 56 px.
inline QList<Shot> avatarShots()
{
    // Covers all three shapes, both themes and avatar sides 28 to 56 px. The second and fifth
    // shots use the Rounded shape.
    return {
        chatShot(QStringLiteral("chat light round"), false, AvatarShape::Round, 40, 36, 28),
        chatShot(QStringLiteral("chat dark square"), true, AvatarShape::Rounded, 44, 32, 30),
        teamShot(QStringLiteral("team light round 48 px"), false, AvatarShape::Round, 48),
        teamShot(QStringLiteral("team dark square 56 px"), true, AvatarShape::Square, 56),
        teamShot(QStringLiteral("team light square 32 px"), false, AvatarShape::Rounded, 32),
    };
}

} // namespace corpus
