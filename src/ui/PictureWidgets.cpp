// The picture area, the zoom window and the colour tiles.
#include "PictureWidgets.h"

#include <QMouseEvent>
#include <QPainter>

namespace qm::ui {

// Shows ready-made images and passes mouse and size events to callbacks that the owner may leave
// empty. The setters store a copy and call update, so the drawing happens later in paintEvent.
PictureArea::PictureArea(QWidget *parent)
    : QWidget(parent)
{
    setObjectName("pictureArea");
    // Lets onMove run with no button held down.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Qt no longer clears the background, so paintEvent must cover the whole widget, including
    // where the image does not reach.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureArea::SetImage(const QImage &image)
{
    image_ = image;
    update();
}

void PictureArea::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (!image_.isNull())
        p.drawImage(0, 0, image_);
}

void PictureArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (onResized)
        onResized();
}

void PictureArea::mousePressEvent(QMouseEvent *event)
{
    if (onPress)
        onPress(event);
}

void PictureArea::mouseMoveEvent(QMouseEvent *event)
{
    if (onMove)
        onMove(event);
}

void PictureArea::mouseReleaseEvent(QMouseEvent *event)
{
    if (onRelease)
        onRelease(event);
}

ZoomWindow::ZoomWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool)
{
    setObjectName("zoomWindow");
    setWindowTitle("Bitmap zoom");
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(200, 80);
}

void ZoomWindow::SetImage(const QImage &image, const QColor &background)
{
    image_ = image;
    background_ = background;
    // A null image keeps the window's size, and paintEvent then shows just the background.
    if (!image.isNull() && size() != image.size())
        resize(image.size());
    update();
}

void ZoomWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), background_);
    if (!image_.isNull())
        p.drawImage(0, 0, image_);
}

ColourTile::ColourTile(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(22, 22);
}

void ColourTile::SetColour(const QColor &colour)
{
    colour_ = colour;
    update();
}

void ColourTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), colour_);
    p.setPen(Qt::black);
    // A one-pixel pen draws the right and bottom lines at x + width and y + height. In a 22 by 22
    // tile, the smaller rectangle puts them on pixel 21, the last one visible.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ColourTile::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && onClick)
        onClick();
}

} // namespace qm::ui
