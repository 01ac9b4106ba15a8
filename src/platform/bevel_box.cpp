/*
 * Paints two widgets with one shared one-pixel edge helper. The box insets an inner child widget
 * by two pixels when bevelled and draws a raised outer edge and a lowered inner edge around it.
 * The panel fills a navy field, draws a lowered edge and a centred white caption, and forwards
 * mouse presses with their position.
 */
#include "platform/bevel_box.h"

#include "platform/accessibility.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// Top-left in `light`, bottom-right in `dark`, one pixel wide, on the edge of `r`.
void drawEdge(QPainter& p, const QRect& r, const QColor& light, const QColor& dark) {
    p.setPen(light);
    p.drawLine(r.left(), r.top(), r.right(), r.top());
    p.drawLine(r.left(), r.top(), r.left(), r.bottom());
    p.setPen(dark);
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
}

const QColor kHighlight(0xB0, 0xB0, 0xB0);
const QColor kShadow(0x40, 0x40, 0x40);

} // namespace

BevelBox::BevelBox(QWidget* parent, const QColor& background, bool bevelled)
    : QWidget(parent), inner_(new QWidget(this)), bevelled_(bevelled) {
    // Autofill paints the palette's Window colour, so this background shows through the inner
    // widget, which fills nothing itself.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background);
    setPalette(pal);
    inner_->setAutoFillBackground(false);
}

void BevelBox::resizeEvent(QResizeEvent*) {
    // Each side gets two pixels, one for each of the two edges paintEvent draws; an unbevelled box
    // gives the inner widget its whole area.
    const int margin = bevelled_ ? 2 : 0;
    inner_->setGeometry(rect().adjusted(margin, margin, -margin, -margin));
}

void BevelBox::paintEvent(QPaintEvent*) {
    if (!bevelled_)
        return;
    QPainter p(this);
    drawEdge(p, rect(), kHighlight, kShadow);                        // outer, raised
    drawEdge(p, rect().adjusted(1, 1, -1, -1), kShadow, kHighlight); // inner, lowered
}

Panel::Panel(QWidget* parent) : QWidget(parent) {
    // The field and the bevel cover it all: a new caption repaints the panel, not what lies under it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Panel::setText(const QString& text) {
    // An unchanged caption neither repaints nor announces a change to assistive technology.
    if (text == text_)
        return;
    text_ = text;
    update();
    AnnounceAccessibleChange(this);
}

void Panel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0x80));
    // Shadow at top-left and highlight at bottom-right, the reverse of the box's outer edge, make
    // the field look lowered.
    drawEdge(p, rect(), kShadow, kHighlight);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(rect().adjusted(2, 1, -2, -1), Qt::AlignCenter, text_);
}

void Panel::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    emit mouseDown(event->button(), pos.x(), pos.y());
}
