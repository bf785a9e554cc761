#pragma once

#include <QList>
#include <QRect>
#include <QSize>

// Where a main window goes, from the screens' available areas alone (in
// the device-independent pixels Qt gives at any scale factor), so the rules
// can be tried without those screens.
namespace WindowPlacement {

// The share of the available area a first window takes in each direction.
inline constexpr double FirstShare = 0.6;

// A first start: FirstShare of the area, at least what the content needs,
// never more than the area, centred in it.
QRect firstGeometry(const QRect &available, const QSize &needed);

// A saved geometry put back on a screen: the one it overlaps most, else
// primary (one off every screen). Shrunk to the area when larger, moved
// inside it. An empty list of screens leaves it as it is.
QRect fitted(const QRect &saved, const QList<QRect> &screens, const QRect &primary);

} // namespace WindowPlacement
