#pragma once

#include <QString>

// Text for a terminal, shown as the window's formatted tab shows it: C0
// controls and DEL as their control pictures (ESC as "␛"), C1 controls and
// bidirectional controls (embeddings, overrides, isolates, LRM, RLM, ALM) by
// code ("<U+202E>"), and a carriage return that ends no line (one not
// followed by a line feed) as "␍". Tab, line feed and CRLF keep their
// meaning. So a server's answer cannot move the cursor, retitle the window,
// reorder what is read or overwrite a line with another.
QString terminalSafeText(const QString &text);

// The same for one JSON document (as QJsonDocument writes it): C1 and
// bidirectional controls and DEL become "\u202e"-style escapes, so the
// document stays valid and means the same. QJsonDocument escapes C0 itself.
QString terminalSafeJson(const QString &json);
