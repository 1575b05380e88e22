// The drawing surfaces of the main window: the picture area, the zoom window and the
// colour tiles. They only show images the window has rendered and report the mouse;
// all painting happens on the interface thread.
#pragma once

#include <functional>

#include <QImage>
#include <QWidget>

namespace qm::ui {

class PictureArea : public QWidget
{
    Q_OBJECT
public:
    explicit PictureArea(QWidget *parent = nullptr);

    // The whole area as it is to be shown (display rectangle, subpicture, border lines).
    void SetImage(const QImage &image);
    const QImage &Image() const { return image_; }

    std::function<void()> onResized;
    std::function<void(QMouseEvent *)> onPress, onMove, onRelease;

    QSize sizeHint() const override { return {720, 480}; }
    QSize minimumSizeHint() const override { return {360, 240}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage image_;
};

// "Bitmap zoom": the subpicture cropped to its useful part at 1x or 2x.
class ZoomWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ZoomWindow(QWidget *parent = nullptr);
    // Resizes the client area to the image.
    void SetImage(const QImage &image, const QColor &background);
    const QImage &Image() const { return image_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage image_;
    QColor background_;
};

// One colour tile framed in black.
class ColourTile : public QWidget
{
    Q_OBJECT
public:
    explicit ColourTile(QWidget *parent = nullptr);
    void SetColour(const QColor &colour);
    QColor Colour() const { return colour_; }
    std::function<void()> onClick;
    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QColor colour_{Qt::black};
};

} // namespace qm::ui
