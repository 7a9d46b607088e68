/*
 * Paints the icons at run time: a coloured rounded square with one white letter, drawn separately
 * for each requested size. An action's colour comes from its name and its letter from its caption
 * or, failing that, its hint.
 */
#include "app/qt/icons.h"

#include <QPainter>
#include <QPixmap>

namespace hammerlook {
namespace {

QColor ColourFor(const char* name) {
  static const QColor palette[] = {QColor(0xE6, 0x7E, 0x22), QColor(0x29, 0x80, 0xB9),
                                   QColor(0x27, 0xAE, 0x60), QColor(0x8E, 0x44, 0xAD),
                                   QColor(0xC0, 0x39, 0x2B), QColor(0x16, 0xA0, 0x85)};
  // The hash depends on the name alone, so an action keeps its colour from run to run; with six
  // colours, several actions can share one. Unsigned arithmetic wraps on overflow, as intended.
  unsigned hash = 2166136261u;
  for (const char* p = name; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
  return palette[hash % std::size(palette)];
}

QPixmap Draw(int size, const QColor& colour, const QString& letter) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  const qreal margin = size / 16.0;
  painter.drawRoundedRect(QRectF(margin, margin, size - 2 * margin, size - 2 * margin),
                          size / 5.0, size / 5.0);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  // Multiplying before dividing keeps the integer result exact: size 16 gives a letter of 10
  // pixels, size 24 one of 15.
  font.setPixelSize(size * 5 / 8);
  painter.setFont(font);
  painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, letter);
  return pixmap;
}

QIcon Make(const QColor& colour, const QString& letter, std::initializer_list<int> sizes) {
  QIcon icon;
  for (int size : sizes) icon.addPixmap(Draw(size, colour, letter));
  return icon;
}

}  // namespace

QIcon ActionIcon(const ActionDef& action, int small_size, int large_size) {
  // caption and hint must both be non-null; if the chosen text is blank, a dot replaces the
  // letter.
  QString text = QString::fromUtf8(*action.caption ? action.caption : action.hint);
  QString letter = text.trimmed().left(1).toUpper();
  return Make(ColourFor(action.name), letter.isEmpty() ? QStringLiteral("·") : letter, {small_size, large_size});
}

QIcon ApplicationIcon() { return Make(QColor(0xE6, 0x7E, 0x22), QStringLiteral("H"), {16, 24, 32, 48}); }

}  // namespace hammerlook
