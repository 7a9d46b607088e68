/*
 * Shows a bar of tool buttons whose icons are painted in code. SetButtons creates one QToolButton
 * per requested kind, with its picture from ButtonIcon and its tooltip from Hint, and a click is
 * passed on as that kind through OnClicked; the bar moves no records itself. Button and SetEnabled
 * search buttons_, which SetButtons refills, so the buttons have to be set before their states.
 */
#include "platform/ui/qt/grid_navigator.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "platform/ui/grid_texts.h"
#include "platform/ui/qt/grid_view.h"

namespace plat {
namespace {

using B = NavigatorButton;

// A left- or right-pointing triangle in the square (x, y, 6, 8).
QPolygonF Triangle(qreal x, qreal y, bool left) {
  if (left) return QPolygonF({QPointF(x + 6, y), QPointF(x, y + 4), QPointF(x + 6, y + 8)});
  return QPolygonF({QPointF(x, y), QPointF(x + 6, y + 4), QPointF(x, y + 8)});
}

// Coordinates lie in a 16 by 16 square. The default is a filled shape without outline; cases that
// draw strokes set their own pen, which cannot leak into another icon because each pixmap gets its
// own painter.
void DrawButton(QPainter& p, B button) {
  const QColor ink(0x30, 0x4a, 0x70);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  switch (button) {
    case B::First: p.drawRect(QRectF(3, 4, 2, 8)); p.drawPolygon(Triangle(6, 4, true)); break;
    // Triangles are 6 wide, so starting at x 2 and x 8 they touch without overlapping.
    case B::PriorPage: p.drawPolygon(Triangle(2, 4, true)); p.drawPolygon(Triangle(8, 4, true)); break;
    case B::Prior: p.drawPolygon(Triangle(5, 4, true)); break;
    case B::Next: p.drawPolygon(Triangle(5, 4, false)); break;
    case B::NextPage: p.drawPolygon(Triangle(2, 4, false)); p.drawPolygon(Triangle(8, 4, false)); break;
    case B::Last: p.drawPolygon(Triangle(5, 4, false)); p.drawRect(QRectF(11, 4, 2, 8)); break;
    case B::Insert: p.drawRect(QRectF(3, 7, 10, 2)); p.drawRect(QRectF(7, 3, 2, 10)); break;
    case B::Delete: p.drawRect(QRectF(3, 7, 10, 2)); break;
    case B::Edit: p.drawPolygon(QPolygonF({QPointF(4, 10), QPointF(8, 5), QPointF(12, 10)})); break;
    case B::Post:
      p.setPen(QPen(QColor(0x2e, 0x8b, 0x3a), 2));
      p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(6, 11), QPointF(13, 4)}));
      break;
    case B::Cancel:
      p.setPen(QPen(QColor(0xb0, 0x30, 0x30), 2));
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case B::Refresh: {
      p.setPen(QPen(ink, 2));
      p.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
      // arc runs from 60 to 340 degrees, and the arrowhead sits at its 60 degree end; the pen is
      // switched off first so the head gets no outline.
      p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 280 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      p.drawPolygon(QPolygonF({QPointF(10, 1), QPointF(14, 4), QPointF(10, 6)}));
      break;
    }
    case B::SaveBookmark:
    case B::GotoBookmark:
      p.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(12, 2), QPointF(12, 14), QPointF(8, 10), QPointF(4, 14)}));
      // Both bookmark kinds share the ribbon; this one adds a white right-pointing triangle with
      // corners (6, 3), (12, 7) and (6, 11).
      if (button == B::GotoBookmark) {
        p.setBrush(Qt::white);
        p.drawPolygon(Triangle(6, 4, false).translated(0, -1).toPolygon());
      }
      break;
    case B::Filter:
      p.drawPolygon(QPolygonF({QPointF(2, 3), QPointF(14, 3), QPointF(9, 8), QPointF(9, 13), QPointF(7, 14),
                               QPointF(7, 8)}));
      break;
  }
}

QIcon ButtonIcon(B button) {
  QIcon icon;
  // Painted once per size instead of stretched, so the 32 pixel version stays sharp on
  // high-density screens. The scale maps the 16 unit drawing onto it with factor 2.
  for (int size : {16, 32}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    DrawButton(p, button);
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// The English wording is the argument Hint passes to GridText, so rewording it here changes that
// request. A new kind needs a case both here and in DrawButton; otherwise it gets the empty
// wording and a blank icon.
const char* HintWording(B button) {
  switch (button) {
    case B::First: return "First record";
    case B::PriorPage: return "Prior page";
    case B::Prior: return "Prior record";
    case B::Next: return "Next record";
    case B::NextPage: return "Next page";
    case B::Last: return "Last record";
    case B::Insert: return "Insert record";
    case B::Delete: return "Delete record";
    case B::Edit: return "Edit record";
    case B::Post: return "Post edit";
    case B::Cancel: return "Cancel edit";
    case B::Refresh: return "Refresh data";
    case B::SaveBookmark: return "Save Bookmark";
    case B::GotoBookmark: return "Goto Bookmark";
    case B::Filter: return "Filter data";
  }
  return "";
}

}  // namespace

GridNavigatorBar::GridNavigatorBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Navigator"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 1, 2, 1);
  layout->setSpacing(1);
  // The stretch stays last in the layout and pushes the buttons to the left. The bar remains
  // hidden until SetButtons gets a non-empty list.
  layout->addStretch(1);
  setVisible(false);
}

void GridNavigatorBar::SetButtons(const std::vector<NavigatorButton>& buttons) {
  // Deleting a widget also takes it out of the layout, leaving just the stretch. As this happens
  // at once, SetButtons must not be called from within OnClicked, where the clicked button is
  // still in use. Enabled states are lost as well: new buttons start enabled.
  for (auto& [kind, widget] : buttons_) delete widget;
  buttons_.clear();
  auto* row = static_cast<QHBoxLayout*>(layout());
  int index = 0;
  for (NavigatorButton kind : buttons) {
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("Navigator_%1").arg(static_cast<int>(kind)));
    button->setIcon(ButtonIcon(kind));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    button->setToolTip(QString::fromStdString(Hint(kind)));
    connect(button, &QToolButton::clicked, this, [this, kind] {
      if (OnClicked) OnClicked(kind);
    });
    // Inserting at 0, 1, 2 and so on keeps the requested order and stays in front of the stretch.
    row->insertWidget(index++, button);
    buttons_.emplace_back(kind, button);
  }
  setVisible(!buttons_.empty());
}

QAbstractButton* GridNavigatorBar::Button(NavigatorButton button) const {
  for (const auto& [kind, widget] : buttons_) {
    if (kind == button) return widget;
  }
  return nullptr;
}

// A kind that is not on the bar is ignored, so callers can update states without knowing which
// buttons are shown.
void GridNavigatorBar::SetEnabled(NavigatorButton button, bool enabled) {
  if (QAbstractButton* widget = Button(button)) widget->setEnabled(enabled);
}

std::string GridNavigatorBar::Hint(NavigatorButton button) { return GridText(HintWording(button)); }

}  // namespace plat
