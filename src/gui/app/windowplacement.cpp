/*
 * Works out window rectangles by arithmetic on available areas only. firstGeometry sizes a first
 * window and centres it. fitted picks the screen a saved rectangle overlaps most, then
 * placedInside shrinks the rectangle to that screen's area and clamps its corner into it.
 */
#include "windowplacement.h"

#include <algorithm>

namespace WindowPlacement {

namespace {
QRect placedInside(QSize size, const QRect &area, const QPoint &wanted)
{
    // The size is shrunk first so that each clamp's upper bound is not below its lower bound,
    // which std::clamp requires.
    size = size.boundedTo(area.size());
    const int x = std::clamp(wanted.x(), area.left(), area.left() + area.width() - size.width());
    const int y = std::clamp(wanted.y(), area.top(), area.top() + area.height() - size.height());
    return {QPoint(x, y), size};
}

qint64 overlap(const QRect &a, const QRect &b)
{
    const QRect common = a.intersected(b);
    // The area is multiplied in 64 bits so large rectangles cannot overflow int.
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}
} // namespace

QRect firstGeometry(const QRect &available, const QSize &needed)
{
    if (available.isEmpty())
        return {QPoint(0, 0), needed};
    // For example, a 1920x1080 area gives a share of 1152x648. If 1200x500 is needed, the size
    // becomes 1200x648, placed 360 from the left and 216 from the top.
    const QSize share(int(available.width() * FirstShare), int(available.height() * FirstShare));
    const QSize size = share.expandedTo(needed).boundedTo(available.size());
    const QPoint centred(available.left() + (available.width() - size.width()) / 2,
                         available.top() + (available.height() - size.height()) / 2);
    return {centred, size};
}

QRect fitted(const QRect &saved, const QList<QRect> &screens, const QRect &primary)
{
    if (screens.isEmpty() && primary.isEmpty())
        return saved;
    QRect best = primary.isEmpty() ? screens.first() : primary;
    // The overlap starts at 0 and must be strictly larger to win. So a rectangle that touches no
    // screen stays on primary, or on the first screen when primary is empty, and ties go to the
    // earlier screen.
    qint64 bestOverlap = 0;
    for (const QRect &screen : screens) {
        const qint64 o = overlap(saved, screen);
        if (o > bestOverlap) {
            bestOverlap = o;
            best = screen;
        }
    }
    // An invalid saved size takes the whole area of the chosen screen.
    const QSize size = saved.size().isValid() ? saved.size() : best.size();
    return placedInside(size, best, saved.topLeft());
}

} // namespace WindowPlacement
