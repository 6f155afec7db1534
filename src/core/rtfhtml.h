// The user guide's RTF as HTML for Qt's rich-text widgets, for desktops where no program opens
// RTF.
#pragma once

#include <QByteArray>
#include <QString>

// An RTF document in Windows-1251 (the guide's code page) as an HTML page: paragraphs with
// their spacing, indents and centring; bold, italic and underline; font sizes; the document's
// title. Tables, pictures and fonts are left out (their groups are skipped). Anything that is
// not RTF comes out as plain text; a group left open ends with the text.
QString rtfToHtml(const QByteArray& rtf);
