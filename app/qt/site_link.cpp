/*
 * Paints MainWindow's two custom Qt controls and turns presses on them into a window move or a
 * link open. SiteLink keeps hot_ and visited_, repaints when either changes, and takes its text
 * colour from LinkTextColor. PromoLabel draws one fixed line of text and passes a left press to
 * MoveWindowWithPointer, which asks the window system to move the top-level window.
 */
#include "app/qt/site_link.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "app/qt/main_window.h"
#include "app/site_link.h"
#include "platform/controls.h"
#include "platform/qt/to_qt.h"
#include "platform/texts.h"

namespace ostrand::qt {

void MoveWindowWithPointer(QWidget* widget) {
  QWidget* window = widget->window();
  // A window with no platform handle yet is simply not moved.
  if (QWindow* handle = window->windowHandle())
    handle->startSystemMove();
}

SiteLink::SiteLink(QWidget* parent) : QWidget(parent) {
  const std::string caption = texts::kSiteCaption;
  // When the caption text is empty, the link shows its address instead.
  caption_ = ToQt(caption.empty() ? texts::kSiteAddress : texts::kSiteCaption);
  setCursor(Qt::PointingHandCursor);
  // Mouse tracking delivers moves even with no button held, so mouseMoveEvent can follow the
  // pointer into and out of the rectangle.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  // The paint routine fills every pixel itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor SiteLink::TextColour() const {
  const Rgb colour = LinkTextColor(hot_, visited_);
  return QColor(colour.r, colour.g, colour.b);
}

void SiteLink::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), palette().color(QPalette::Button));
  painter.setPen(TextColour());
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, caption_);
}

void SiteLink::SetHot(bool hot) {
  // Repaints only on a real change, so repeated moves inside the control cost no paint.
  if (hot_ == hot)
    return;
  hot_ = hot;
  update();
}

void SiteLink::enterEvent(QEnterEvent* event) {
  SetHot(true);
  QWidget::enterEvent(event);
}

void SiteLink::leaveEvent(QEvent* event) {
  SetHot(false);
  QWidget::leaveEvent(event);
}

void SiteLink::mouseMoveEvent(QMouseEvent* event) {
  SetHot(rect().contains(event->position().toPoint()));
  QWidget::mouseMoveEvent(event);
}

void SiteLink::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  // visited_ takes the result of OpenLinkTarget. If the open throws, RunHandler swallows the
  // exception and visited_ keeps its old value.
  RunHandler([this] { visited_ = ui::OpenLinkTarget(texts::kSiteAddress); });
  update();
  event->accept();
}

PromoLabel::PromoLabel(QWidget* parent) : QWidget(parent), text_(ToQt(texts::kPromoText)) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PromoLabel::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), palette().color(QPalette::Button));
  painter.setPen(Qt::black);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                   text_);
}

// Only the left button moves the window; any other button goes on to QWidget's own handling.
void PromoLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    MoveWindowWithPointer(this);
    event->accept();  // the label itself never sees the press
    return;
  }
  QWidget::mousePressEvent(event);
}

}  // namespace ostrand::qt
