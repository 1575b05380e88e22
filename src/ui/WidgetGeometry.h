// A widget's position as the settings file keeps it: the frame's top-left corner and
// the widget's own width and height, so that what is read back is what was saved.
#pragma once

#include "app/PreferencesFile.h"

#include <QWidget>

namespace qm::ui {

class WidgetGeometry : public WindowGeometry
{
public:
    explicit WidgetGeometry(QWidget *widget)
        : widget_(widget)
    {}

    bool GetGeometry(int &left, int &top, int &width, int &height) const override
    {
        if (!widget_)
            return false;
        QPoint p = widget_->pos();
        left = p.x();
        top = p.y();
        width = widget_->width();
        height = widget_->height();
        return true;
    }
    void SetGeometry(int left, int top, int width, int height) override
    {
        widget_->move(left, top);
        widget_->resize(width, height);
    }
    void MoveTo(int left, int top) override { widget_->move(left, top); }

private:
    QWidget *widget_;
};

} // namespace qm::ui
