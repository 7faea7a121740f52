#pragma once

#include <QString>

// The desktop entry that makes the program the handler of its URL scheme.
namespace DesktopEntry {

// One argument of an Exec line, quoted as the desktop-entry format wants it
// (and escaped for the file's string value).
QString execArgument(const QString& argument);
// The entry's text: Exec=<executable> %u, MimeType=x-scheme-handler/<scheme>;
QString urlHandlerEntry(const QString& executable, const QString& iconPath, const QString& scheme);
// Writes $XDG_DATA_HOME/applications/<fileName> (only when its text changed)
// and names it the scheme's default handler through xdg-mime, in the background.
bool installUrlHandler(const QString& fileName, const QString& text, const QString& scheme, QString* error = nullptr);

} // namespace DesktopEntry
