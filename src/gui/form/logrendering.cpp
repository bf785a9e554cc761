/*
 * Turns the engine's log events into HTML lines for the window's log and gives the lines that
 * close a request. fromSettings reads fonts and colour names from the settings into a LogStyles,
 * and logLineHtml takes those styles for each event. styled wraps the already escaped words in a
 * span that carries one style's font fragment and colour.
 */
#include "logrendering.h"

#include "core/settings.h"
#include "gui/app/displaystyles.h"

LogStyles LogStyles::fromSettings()
{
    using namespace Settings;
    LogStyles s;
    s.information = {readStyleFont(Keys::infMsgFont), colorName(value(Keys::infMsgColor))};
    s.warning = {readStyleFont(Keys::wrnMsgFont), colorName(value(Keys::wrnMsgColor))};
    s.error = {readStyleFont(Keys::errMsgFont), colorName(value(Keys::errMsgColor))};
    return s;
}

namespace {

// With font F and colour C the style attribute reads "F color: C;", or just "F color: C" when
// endWithSemicolon is false.
QString styled(const LogStyle &style, const QString &words, bool endWithSemicolon = true)
{
    return QStringLiteral("<span style=\"%1 color: %2%3\">%4</span>")
        .arg(style.font, style.color, endWithSemicolon ? QStringLiteral(";") : QString(), words);
}

} // namespace

QString logLineHtml(const LogEvent &event, const LogStyles &styles)
{
    // The words are ours; every value in them may come from a server.
    const QString words = event.words().toHtmlEscaped();
    QString line;
    switch (event.kind()) {
    case LogEvent::Start:
        line = QStringLiteral("<b>%1</b>").arg(words);
        break;
    case LogEvent::Server:
        line = QStringLiteral("<i>%1</i>").arg(words);
        break;
    case LogEvent::Done:
        // A DirectDone line stays plain; every other done line is italic.
        line = event.message == LogEvent::DirectDone ? words : QStringLiteral("<i>%1</i>").arg(words);
        break;
    case LogEvent::Referral:
        line = styled(styles.information, words);
        break;
    case LogEvent::Information:
        line = words;
        break;
    case LogEvent::Warning:
        // A NoRecords warning's span leaves the semicolon off after the colour.
        line = styled(styles.warning, words, event.message != LogEvent::NoRecords);
        break;
    case LogEvent::Error:
        line = styled(styles.error, words);
        break;
    }
    // A kind the switch does not list leaves line empty, so the result is just "> ".
    return QStringLiteral("> ") + line;
}

QStringList requestEndLines()
{
    // A 5-pixel gap, a black full-width bar 2 pixels high, then another 5-pixel gap.
    return {
        QStringLiteral("<table width=\"100%\" height=\"5\"><tr><td></td></tr></table>"),
        QStringLiteral("<table width=\"100%\" height=\"2\" bgcolor=\"black\"><tr><td></td></tr></table>"),
        QStringLiteral("<table width=\"100%\" height=\"5\"><tr><td></td></tr></table>"),
    };
}
