#pragma once

// Screenshots of the places where text secrets are shared, drawn in code: chat
// windows, terminals, code editors and contact tables, light and dark, each
// in several font families. Beside the planted e-mail addresses, phone
// numbers and keys they hold decoys: numbers that are plainly something else
// (addresses, versions, dates, times, ids after their label, sizes, prices)
// and must give no hit.

#include "SensitiveCorpus.h"

namespace corpus {

namespace scene {

const int kPhone = int(SensitiveKind::Phone);
const int kEmail = int(SensitiveKind::Email);
const int kKey = int(SensitiveKind::ApiKey);

// Runs painted left to right from one baseline; runs of kind 0 that end in a
// space (labels, separators) are context, the other kind 0 runs are decoys.
struct TextCommand {
    int x = 0;
    int baseline = 0;
    QFont font;
    QColor ink;
    QColor background;
    QList<Token> runs;
};

struct FillCommand {
    QRect rect; // width -1: to the shot's right edge
    QColor color;
};

// Lays out a shot first and paints it when its width is known: the shot is
// as wide as its longest line needs, as a window would be sized to show it.
class Builder {
public:
    // A height of 0: as high as the lines need.
    Builder(QString name, QString group, int height, QColor window)
        : m_name(std::move(name)), m_group(std::move(group)), m_height(height), m_window(window)
    {
    }

    void fill(const QRect& rect, const QColor& color) { m_fills.append({rect, color}); }

    // Returns the x after the last run.
    int text(int x, int baseline, const QFont& f, const QColor& ink, const QColor& background, const QList<Token>& runs)
    {
        const QFontMetrics m(f);
        int end = x;
        for (const Token& t : runs)
            end += m.horizontalAdvance(t.text);
        m_width = qMax(m_width, end + 40);
        m_bottom = qMax(m_bottom, baseline + m.descent());
        m_texts.append({x, baseline, f, ink, background, runs});
        return end;
    }

    Shot finish(int minWidth = 1280) const
    {
        const int width = qMax(minWidth, m_width);
        const int height = qMax(m_height, m_bottom + 24);
        Shot shot;
        shot.name = m_name;
        shot.group = m_group;
        shot.image = QImage(width, height, QImage::Format_RGB32);
        shot.image.fill(m_window);
        QPainter p(&shot.image);
        p.setRenderHint(QPainter::TextAntialiasing);
        for (const FillCommand& f : m_fills)
            p.fillRect(f.rect.width() < 0 ? QRect(f.rect.x(), f.rect.y(), width - f.rect.x(), f.rect.height()) : f.rect,
                       f.color);
        QList<PaintedRun> painted;
        for (const TextCommand& c : m_texts) {
            p.setFont(c.font);
            p.setPen(c.ink);
            paintRuns(p, c.x, c.baseline, c.runs, c.background, &painted);
        }
        p.end();
        recordRuns(&shot, painted);
        return shot;
    }

private:
    QString m_name, m_group;
    int m_height = 0;
    int m_width = 0;
    int m_bottom = 0;
    QColor m_window;
    QList<FillCommand> m_fills;
    QList<TextCommand> m_texts;
};

inline Token item(const char* text, int kind)
{
    return {QString::fromUtf8(text), kind};
}

inline Token words(const char* text)
{
    return {QString::fromUtf8(text), 0};
}

// Secrets of the forms these places show, rotated through the shots so the
// corpus holds each several times in different fonts and colours.
inline QList<Token> sceneEmails()
{
    return {item("first.last+billing@company.com", kEmail), item("maya_chen@north-wind.io", kEmail),
            item("ops+alerts@acme-corp.com", kEmail),       item("li_wei@data-labs.co.uk", kEmail),
            item("j.doe+tickets@help-desk.org", kEmail),    item("dev_ops@build-farm.io", kEmail),
            item("r_patel@cloud-nine.net", kEmail),         item("support@my-shop.de", kEmail)};
}

inline QList<Token> scenePhones()
{
    return {item("+1-415-555-0132", kPhone),  item("+1 (415) 555-0199", kPhone), item("+44 20 7946 0958", kPhone),
            item("+1-212-555-0187", kPhone),  item("(650) 253-0000", kPhone),    item("+49 30 12345678", kPhone),
            item("+33 1 42 68 53 00", kPhone), item("+1-415-555-0144", kPhone)};
}

inline QString webToken()
{
    return QStringLiteral("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIn0."
                          "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c");
}

inline QList<Token> sceneKeys()
{
    return {item("sk_test_4eC39HqLyjWDarjtT1zdp7dc", kKey),
            item("ghp_16C7e42F292c6912E7710c838347Ae178B4a", kKey),
            item("AKIA4JX7Q2B5LMN0PQRS", kKey),
            item("sk-proj-Zx9Yw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe-Dc_Ba98765", kKey),
            item("xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOp", kKey),
            item("sk_live_51HqLyjWDarjtT1zdp7dcXYZ", kKey)};
}

struct Palette {
    QColor window, panel, ink, muted, accent, string, selection, code;
};

inline Palette palette(bool dark)
{
    if (dark)
        return {QColor(30, 31, 34),   QColor(43, 45, 49),    QColor(219, 222, 225), QColor(148, 155, 164),
                QColor(88, 166, 255), QColor(206, 145, 120), QColor(38, 79, 120),   QColor(24, 25, 28)};
    return {QColor(255, 255, 255), QColor(242, 243, 245), QColor(32, 34, 37),   QColor(104, 110, 120),
            QColor(9, 105, 218),   QColor(163, 21, 21),   QColor(179, 215, 255), QColor(246, 248, 250)};
}

inline QString themeName(bool dark)
{
    return dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// A chat window: channels on the left, messages with their senders and
// times, a code block and the message field.
inline Shot chatShot(const QString& family, bool dark, int variant)
{
    const Palette c = palette(dark);
    const int size = 14 + variant % 3;
    const QList<Token> mails = sceneEmails(), phones = scenePhones(), keys = sceneKeys();
    auto at = [variant](const QList<Token>& list, int k) { return list.at((variant * 3 + k) % list.size()); };
    Builder b(QStringLiteral("chat %1 %2").arg(themeName(dark), family), QStringLiteral("chat"), 0, c.window);
    b.fill(QRect(0, 0, 230, 4000), c.panel);
    QFont side = font(family, size - 1);
    const char* channels[] = {"# general", "# deploys", "# support", "# random", "Maya Chen", "Li Wei", "Sam Ortiz"};
    for (int i = 0; i < 7; ++i)
        b.text(20, 60 + i * 32, side, i == 1 ? c.ink : c.muted, c.panel, {words(channels[i])});
    const QFont body = font(family, size);
    QFont bold = body;
    bold.setBold(true);
    const QFont small = font(family, size - 2);
    int y = 56;
    const int left = 260;
    auto message = [&](const char* sender, const char* time, const QList<Token>& runs) {
        const int x = b.text(left, y, bold, c.ink, c.window, {words(sender)});
        b.text(x + 12, y, small, c.muted, c.window, {words(time)});
        b.text(left, y + size + 10, body, c.ink, c.window, runs);
        y += 2 * size + 34;
    };
    message("Maya Chen", "10:42 AM", {words("Standup moved, "), words("Meeting ID: 845 229 117"), words(", passcode "),
                                      words("4821")});
    message("Li Wei", "10:44 AM", {words("Mail me at "), at(mails, 0), words(" or call "), at(phones, 0)});
    message("Sam Ortiz", "10:45 AM", {words("Staging is on "), words("192.168.10.24/24"), words(", release "),
                                      words("v2.14.3"), words(" went out "), words("2024-05-17")});
    message("Ana Souza", "10:47 AM", {words("Test key for the demo, rotate after: "), at(keys, 0)});
    message("Maya Chen", "10:48 AM", {words("Closed "), words("Ticket 845 229 117"), words(", invoice "),
                                      words("$1,299.00"), words(", export "), words("1.2 GB"), words(" at "),
                                      words("14:30:05")});
    message("Jon Berg", "10:51 AM", {words("Billing contact: "), at(mails, 1), words(", desk "), at(phones, 1)});
    // A code block: a different background behind the pasted lines.
    const QFont mono = font(QStringLiteral("DejaVu Sans Mono"), size - 1);
    b.fill(QRect(left, y - size - 4, -1, 2 * size + 40), c.code);
    b.text(left + 12, y + 4, mono, c.ink, c.code, {words("Authorization: Bearer "), {webToken(), kKey}});
    b.text(left + 12, y + size + 16, mono, c.ink, c.code, {words("STRIPE_KEY="), at(keys, 1)});
    y += 2 * size + 60;
    message("Ana Souza", "10:53 AM", {words("Reach the on-call lead "), at(mails, 2), words(" / "), at(phones, 2)});
    b.fill(QRect(left, y - size, -1, 44), c.panel);
    b.text(left + 16, y + 12, body, c.muted, c.panel, {words("Message #deploys")});
    return b.finish();
}

// A terminal: prompts, command output with addresses, sizes and dates,
// exported keys and a token pasted into a command.
inline Shot terminalShot(const QString& family, bool dark, int variant)
{
    const QColor back = dark ? QColor(23, 20, 33) : QColor(253, 253, 250);
    const QColor ink = dark ? QColor(204, 204, 204) : QColor(40, 40, 40);
    const QColor prompt = dark ? QColor(138, 226, 52) : QColor(46, 125, 50);
    const int size = 13 + variant % 3;
    const QFont mono = font(family, size);
    const QList<Token> mails = sceneEmails(), phones = scenePhones(), keys = sceneKeys();
    auto at = [variant](const QList<Token>& list, int k) { return list.at((variant * 5 + k) % list.size()); };
    Builder b(QStringLiteral("terminal %1 %2").arg(themeName(dark), family), QStringLiteral("terminal"), 0, back);
    int y = 30;
    const int step = qRound(size * 1.5);
    auto line = [&](const QList<Token>& runs, bool isPrompt = false) {
        int x = 16;
        if (isPrompt)
            x = b.text(x, y, mono, prompt, back, {words("dev@build-01:~$ ")});
        b.text(x, y, mono, ink, back, runs);
        y += step;
    };
    line({words("ip -4 addr show eth0")}, true);
    line({words("2: eth0: <BROADCAST,MULTICAST,UP> mtu 1500 qdisc fq state UP")});
    line({words("    inet "), words("192.168.10.24/24"), words(" brd "), words("192.168.10.255"), words(" scope global")});
    line({words("export STRIPE_SECRET_KEY="), at(keys, 0)}, true);
    line({words("git log -1")}, true);
    line({words("commit 9fceb02d0ae598e95dc970b74767f19372d61af8")});
    line({words("Author: Dev Ops <"), at(mails, 0), words(">")});
    line({words("Date:   Tue Dec 15 10:26:18 2026 +0100")});
    line({words("ls -l backups")}, true);
    line({words("-rw-r--r-- 1 dev dev "), words("845229117"), words(" Dec 15 10:26 dump.sql")});
    line({words("-rw-r--r-- 1 dev dev "), words("4155550132"), words(" Dec 14 23:59 media.tar")});
    line({words("curl -H \"Authorization: Bearer "), {webToken(), kKey}, words("\" api/v1/me")}, true);
    line({words("{\"id\": "), words("8452291170"), words(", \"phone\": \""), at(phones, 0), words("\", \"email\": \""),
          at(mails, 1), words("\"}")});
    line({words("cat ~/.aws/credentials")}, true);
    line({words("aws_access_key_id = "), at(keys, 2)});
    line({words("python3 --version")}, true);
    line({words("Python 3.11.2 (main, Mar 13 2023, 11:14:08) [GCC 12.2.0] on linux")});
    line({words("ping -c1 10.0.0.1")}, true);
    line({words("64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms")});
    line({words("ssh -p 2222 admin@10.24.0.15")}, true);
    return b.finish();
}

// A code editor: a gutter of line numbers and a settings file whose values
// are coloured as strings.
inline Shot editorShot(const QString& family, bool dark, int variant)
{
    const Palette c = palette(dark);
    const QColor keyInk = dark ? QColor(156, 220, 254) : QColor(0, 16, 128);
    const QColor commentInk = dark ? QColor(106, 153, 85) : QColor(0, 128, 0);
    const int size = 13 + variant % 3;
    const QFont mono = font(family, size);
    const QList<Token> mails = sceneEmails(), phones = scenePhones(), keys = sceneKeys();
    auto at = [variant](const QList<Token>& list, int k) { return list.at((variant * 7 + k) % list.size()); };
    Builder b(QStringLiteral("editor %1 %2").arg(themeName(dark), family), QStringLiteral("editor"), 0, c.code);
    b.fill(QRect(0, 0, 56, 4000), c.window);
    const int step = qRound(size * 1.6);
    int y = 32, number = 1;
    // One line: the key, " = " and the value, the value a string when quoted.
    auto line = [&](const char* key, const QList<Token>& value, bool quoted = false) {
        b.text(12, y, mono, c.muted, c.window, {words(qPrintable(QString::number(number++).rightJustified(3)))});
        if (!key) {
            b.text(72, y, mono, commentInk, c.code, value);
        } else {
            int x = b.text(72, y, mono, keyInk, c.code, {words(key), words(" = ")});
            if (quoted)
                x = b.text(x, y, mono, c.string, c.code, {words("\"")});
            x = b.text(x, y, mono, quoted ? c.string : c.ink, c.code, value);
            if (quoted)
                b.text(x, y, mono, c.string, c.code, {words("\"")});
        }
        y += step;
    };
    line(nullptr, {words("# Service settings, edited 2024-05-17 14:30")});
    line("APP_VERSION", {words("2.14.3")});
    line("LISTEN_ADDR", {words("0.0.0.0:8080")});
    line("SUBNET", {words("10.24.0.0/16")}, true);
    line("GATEWAY", {words("192.168.10.24/24")}, true);
    line("SUPPORT_EMAIL", {at(mails, 0)}, true);
    line("SUPPORT_PHONE", {at(phones, 0)}, true);
    line("OPENAI_API_KEY", {at(keys, 0)}, true);
    line("MAX_UPLOAD", {words("1.5 GB")}, true);
    line("PRICE_EUR", {words("49.90")});
    line("MEETING_ID", {words("845 229 117")}, true);
    line("ORDER_ID", {words("4155550132")});
    line("SESSION_TIMEOUT", {words("00:30:00")}, true);
    line("SLACK_BOT_TOKEN", {at(keys, 1)}, true);
    line("ALERTS_TO", {at(mails, 1)}, true);
    line("JWT_SAMPLE", {{webToken(), kKey}}, true);
    line("FALLBACK_PHONE", {at(phones, 1)}, true);
    line(nullptr, {words("# build 5.15.0-91, released 17.05.2024")});
    return b.finish();
}

// A contact table: a header row, ruled rows in two shades and one selected
// row; ids, dates and amounts in their own columns beside the contacts.
inline Shot contactsShot(const QString& family, bool dark, int variant)
{
    const Palette c = palette(dark);
    const int size = 13 + variant % 2;
    const QFont cell = font(family, size);
    QFont head = cell;
    head.setBold(true);
    const QList<Token> mails = sceneEmails(), phones = scenePhones();
    Builder b(QStringLiteral("contacts %1 %2").arg(themeName(dark), family), QStringLiteral("contacts"), 0, c.window);
    const QFontMetrics m(cell);
    const char* names[] = {"Maya Chen", "Li Wei", "Sam Ortiz", "Ana Souza", "Jon Berg", "Priya Patel"};
    const char* tickets[] = {"#48213", "#48214", "#51907", "#100245", "#48220", "#73341"};
    const char* dates[] = {"2024-05-17", "17/05/2024", "May 17, 2024", "2024-06-02", "02.06.2024", "Jun 2, 2024"};
    const char* amounts[] = {"$1,299.00", "€ 49,90", "$12.50", "£3,400.00", "$0.99", "€ 1.250,00"};
    // Column lefts: each as wide as its widest cell.
    int widest[6] = {};
    for (int i = 0; i < 6; ++i) {
        widest[0] = qMax(widest[0], m.horizontalAdvance(QString::fromUtf8(names[i])));
        widest[1] = qMax(widest[1], m.horizontalAdvance(mails.at((variant + i) % mails.size()).text));
        widest[2] = qMax(widest[2], m.horizontalAdvance(phones.at((variant + i) % phones.size()).text));
        widest[3] = qMax(widest[3], m.horizontalAdvance(QString::fromUtf8(tickets[i])));
        widest[4] = qMax(widest[4], m.horizontalAdvance(QString::fromUtf8(dates[i])));
        widest[5] = qMax(widest[5], m.horizontalAdvance(QString::fromUtf8(amounts[i])));
    }
    int lefts[6];
    int x = 24;
    for (int k = 0; k < 6; ++k) {
        lefts[k] = x;
        x += qMax(widest[k], 90) + 36;
    }
    const int rowHeight = size * 2 + 8;
    const char* headers[] = {"Name", "E-mail", "Phone", "Ticket", "Updated", "Amount"};
    b.fill(QRect(0, 16, -1, rowHeight), c.panel);
    for (int k = 0; k < 6; ++k)
        b.text(lefts[k], 16 + rowHeight / 2 + size / 2 - 1, head, c.muted, c.panel, {words(headers[k])});
    const QColor stripe = dark ? QColor(37, 38, 42) : QColor(248, 249, 251);
    for (int i = 0; i < 6; ++i) {
        const int top = 16 + (i + 1) * rowHeight;
        const bool selected = i == 2 + variant % 3;
        const QColor back = selected ? c.selection : i % 2 ? stripe : c.window;
        const QColor ink = selected && dark ? QColor(255, 255, 255) : c.ink;
        b.fill(QRect(0, top, -1, rowHeight), back);
        b.fill(QRect(0, top + rowHeight - 1, -1, 1), c.panel);
        const int baseline = top + rowHeight / 2 + size / 2 - 1;
        b.text(lefts[0], baseline, cell, ink, back, {words(names[i])});
        b.text(lefts[1], baseline, cell, ink, back, {mails.at((variant + i) % mails.size())});
        b.text(lefts[2], baseline, cell, ink, back, {phones.at((variant + i) % phones.size())});
        b.text(lefts[3], baseline, cell, ink, back, {words(tickets[i])});
        b.text(lefts[4], baseline, cell, ink, back, {words(dates[i])});
        b.text(lefts[5], baseline, cell, ink, back, {words(amounts[i])});
    }
    return b.finish(x + 24);
}

// Families of each place: chat and tables in interface faces, terminals and
// editors in monospaced ones.
inline QStringList interfaceFamilies()
{
    return {QStringLiteral("Inter"), QStringLiteral("Lato"), QStringLiteral("Open Sans"), QStringLiteral("Roboto"),
            QStringLiteral("Cantarell"), QStringLiteral("Liberation Sans")};
}

inline QStringList monospaceFamilies()
{
    return {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Hack"), QStringLiteral("JetBrains Mono"),
            QStringLiteral("Liberation Mono"), QStringLiteral("Go Mono"), QStringLiteral("Noto Mono")};
}

// Items of the shapes that are easy to cut short or to miss: hyphens and
// underscores in an address's local part, second-level country domains,
// plus tags, long publishable keys, a web token, numbers with single spaces.
inline QList<Token> windowEmails()
{
    return {item("name-part@acme-corp.co.uk", kEmail), item("k_tanaka@example.co.jp", kEmail),
            item("first.j+tag@host.example", kEmail), item("mary-ann_lee+billing@mail.north-wind.com.au", kEmail),
            item("jane.doe@example.com", kEmail),     item("ops_team-eu@data-labs.co.nz", kEmail)};
}

inline QList<Token> windowPhones()
{
    return {item("+1 415 555 0132", kPhone), item("+44 20 7946 0958", kPhone), item("(212) 555-0187", kPhone),
            item("+81 3-1234-5678", kPhone), item("+49 30 12345678", kPhone),  item("+1 212 555 0187", kPhone)};
}

inline QList<Token> windowKeys()
{
    return {item("pk_live_51H8xJ2K3mN4pQ5rS6tU7vW8xYz0aB1cD2eF3gH4", kKey), item("sk_live_51HgT9qLkXyZ8aBcDeFgHiJkL", kKey),
            {webToken(), kKey}, item("pk_live_51MzQ2aBcDeFgHiJkLmNoPqRsTuV", kKey)};
}

// Numbers and words that look like secrets and are none: versions, dates,
// ids, hashes, addresses and near-keys.
inline QList<Token> windowDecoys()
{
    return {words("v2.14.3-rc.1"),     words("2024-05-17T14:30:05Z"), words("10.24.0.15:8443"),
            words("9fceb02d0ae598e9"), words("pk-live-51H8xJ2K"),     words("sk-live-demo-only"),
            words("build 5.15.0-91"),  words("#845 229 117"),         words("0x7ffd4a2c91b0")};
}

// A region picked around one window with its title bar and a strip of the
// desktop beside and above it: a terminal or a pane, one label and value a
// line, as in a shell's output.
inline Shot windowShot(const QString& family, int pixelSize, bool dark, int variant)
{
    const QColor desktop = variant % 2 ? QColor(0, 0, 0) : QColor(46, 52, 64);
    const QColor back = dark ? QColor(30, 30, 30) : QColor(255, 255, 255);
    const QColor ink = dark ? QColor(212, 212, 212) : QColor(0, 0, 0);
    const QList<Token> emails = windowEmails(), phones = windowPhones(), keys = windowKeys(), decoys = windowDecoys();
    const QFont f = font(family, pixelSize);
    const int left = 24 + variant % 3 * 4, top = 5, titleHeight = 20;
    Builder b(QStringLiteral("window %1 %2 px %3").arg(family).arg(pixelSize).arg(themeName(dark)),
              QStringLiteral("windows"), 0, back);
    b.fill(QRect(0, 0, left, 4000), desktop);
    b.fill(QRect(0, 0, -1, top), desktop);
    b.fill(QRect(left, top, 1, 4000), QColor(88, 90, 93));
    // The title bar: a gradient of one-pixel rows, a rule under it, the title.
    const QColor barTop = dark ? QColor(62, 62, 66) : QColor(233, 233, 232);
    const QColor barBottom = dark ? QColor(44, 44, 48) : QColor(208, 207, 205);
    for (int r = 0; r < titleHeight; ++r) {
        const double t = double(r) / titleHeight;
        b.fill(QRect(left + 1, top + r, -1, 1),
               QColor::fromRgbF(barTop.redF() + t * (barBottom.redF() - barTop.redF()),
                                barTop.greenF() + t * (barBottom.greenF() - barTop.greenF()),
                                barTop.blueF() + t * (barBottom.blueF() - barTop.blueF())));
    }
    b.fill(QRect(left + 1, top + titleHeight, -1, 1), dark ? QColor(20, 20, 20) : QColor(153, 153, 153));
    b.text(left + 300, top + 15, font(QStringLiteral("DejaVu Sans"), 11), dark ? QColor(200, 200, 200) : QColor(60, 60, 60),
           barBottom, {words("bash")});
    const int step = qRound(pixelSize * 1.4);
    int y = top + titleHeight + 4 + pixelSize;
    const int x = left + 3;
    auto decoyLine = [&](int k) {
        b.text(x, y, f, ink, back, {words("Info: "), decoys.at((variant + k) % decoys.size()), words("  "),
                                    decoys.at((variant + k + 4) % decoys.size())});
    };
    // Each item is seen in light and in dark windows, in several faces.
    const int turn = variant + variant / 6;
    const QList<QList<Token>> lines = {{words("Contact: "), emails.at(turn % emails.size())},
                                       {},
                                       {words("Phone: "), phones.at((turn + 3) % phones.size())},
                                       {words("Key: "), keys.at((variant + variant / 4) % keys.size())},
                                       {}};
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            decoyLine(i);
        else
            b.text(x, y, f, ink, back, lines.at(i));
        y += step;
    }
    return b.finish(qMax(560, left + 420));
}

} // namespace scene

// Single windows picked with their title bars: terminals in monospaced
// faces and panes in interface faces, 13 to 20 px (10 to 15 pt), light and
// dark, over a black or a coloured desktop.
inline QList<Shot> windowShots()
{
    QList<Shot> shots;
    const QStringList families = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                                  QStringLiteral("Hack"),             QStringLiteral("Noto Mono"),
                                  QStringLiteral("Inter"),            QStringLiteral("Cantarell")};
    const int sizes[] = {13, 15, 17, 20};
    int variant = 0;
    for (const QString& family : families) {
        for (int k = 0; k < 3; ++k, ++variant)
            shots.append(scene::windowShot(family, sizes[variant % 4], variant % 2, variant));
    }
    return shots;
}

// Chat windows, terminals, editors and contact tables: each in three font
// families, light and dark.
inline QList<Shot> sceneShots()
{
    QList<Shot> shots;
    const QStringList ui = scene::interfaceFamilies(), mono = scene::monospaceFamilies();
    for (int v = 0; v < 3; ++v) {
        for (int dark = 0; dark < 2; ++dark) {
            // Each theme gets its own families, so six of each kind are seen.
            const int f = v * 2 + dark;
            shots.append(scene::chatShot(ui.at(f), dark, v));
            shots.append(scene::terminalShot(mono.at(f), dark, v));
            shots.append(scene::editorShot(mono.at((f + 3) % mono.size()), dark, v));
            shots.append(scene::contactsShot(ui.at((f + 3) % ui.size()), dark, v));
        }
    }
    return shots;
}

} // namespace corpus
