// Page-to-text figures for hostile gateway pages: linear in the page's size,
// and a page that costs much per byte ends at the conversion's time limit.
#include <QCoreApplication>

#include "benchutil.h"
#include "engine/htmltext.h"

namespace {
QString nestedTables(int depth, qsizetype bytes)
{
    const QString one = QString("<table><tr><td>cell ").repeated(depth) + QString("</td></tr></table>").repeated(depth);
    QString page;
    while (page.size() < bytes)
        page += one;
    return page;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool ok = true;
    auto run = [&](const char *what, const QString &page, int budget, double target) {
        const double ms = medianMs(3, [&] { htmlToPlainText(page, budget); });
        report(what, ms, "ms", target);
        ok = ok && ms < target;
    };
    run("330 KB of tables nested 80 deep", nestedTables(80, 330 * 1024), -1, 300);
    run("3.3 MB of tables nested 80 deep", nestedTables(80, 3300 * 1024), -1, 3000);
    run("4000 nested tables (132 KB)",
        QString("<table><tr><td>").repeated(4000) + "x" + QString("</td></tr></table>").repeated(4000), -1, 100);
    run("16 MiB of end tags that close nothing, default time limit",
        QString("<b>").repeated(16000) + QString("</i>").repeated(4 * 1024 * 1024 - 12000), HtmlTextBudgetMs,
        HtmlTextBudgetMs + 1000);
    return ok ? 0 : 1;
}
